#!/usr/bin/env bash
# The tool's main job, end to end, against the stand-in server: installs what is missing, builds,
# makes sample databases, starts tds-standin on a free loopback port, and runs ChangeYearToval on it.
# After the operator has changed the year and left, it applies the rename script with UpdateToval.sh
# and shows the server's databases and the dates now held by the three tables.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The demo shows a window, but this machine has no display (DISPLAY is not set): run it in a desktop session." >&2
  exit 1
fi

bash scripts/setup-debian.sh
bash scripts/build.sh
build=${BUILD_DIR:-build}
bin=$build/bin
query=$build/tests/e2e/sql-query

work=$(mktemp -d)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash scripts/make-sample-data.sh "$work/data"

# A login made for this run only; it reaches the tool through CHANGEYEAR_ODBC, never the command line.
user=demo
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
mkfifo "$work/standin.out"
"$bin/tds-standin" --data "$work/data" --login "$user:$password" >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
read -r first_line <"$work/standin.out"
port=${first_line##*:}
cat "$work/standin.out" >/dev/null &
echo "Stand-in server: 127.0.0.1:$port, databases: $(cd "$work/data" && ls | sed 's/\.sqlite$//' | tr '\n' ' ')"

export CHANGEYEAR_ODBC="Driver=FreeTDS;Port=$port;UID=$user;PWD=$password;TDS_Version=7.4"

script=$bin/UpdateToval.sql
rm -f "$script"
"$bin/ChangeYearToval"

if [ ! -s "$script" ]; then
  echo "No year was changed: $script was not written."
  exit 0
fi
new_name=$(sed -n 's/.*@newname = \([A-Za-z0-9_]*\).*/\1/p' "$script")
echo "The tool wrote: $(tr -d '\r' <"$script")"
echo "Running UpdateToval.sh:"
"$bin/UpdateToval.sh" .

echo "The server's databases now:"
"$query" master name "SELECT name FROM master.dbo.sysdatabases" | sed 's/^/  /'
for table in "SR srdat" "SK skdat" "buy_title datefact"; do
  set -- $table
  echo "$new_name.$1, rows by $2:"
  "$query" "$new_name" "d,n" "SELECT $2 AS d, COUNT(*) AS n FROM $1 GROUP BY $2" | sed 's/^/  /'
done
