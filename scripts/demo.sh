#!/usr/bin/env bash
# The tool's main job, end to end, against the stand-in server: installs what is missing, builds,
# makes sample databases, starts tds-standin on a free loopback port, and runs ChangeYearToval on it.
# After the operator has changed the year and left, it applies the rename script with UpdateToval.sh
# and shows the server's databases and the dates now held by the three tables.
#   demo.sh                 the stand-in with a login made for this run (UID/PWD in CHANGEYEAR_ODBC)
#   demo.sh --integrated    integrated login, as with no setting at all: a Kerberos realm of the
#                           tests (test-realm), a ticket, CHANGEYEAR_ODBC with no credentials
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: scripts/demo.sh [--integrated | --help]
Installs what is missing, builds into build/ (or BUILD_DIR), makes sample databases (Toval1404,
toval_branch1404, Payroll1404), starts the stand-in server on a free loopback port and runs
ChangeYearToval on it. Once you have changed the year and the tool has ended, it runs
UpdateToval.sh and shows the server's databases and the dates the three tables now hold.
It needs a display (DISPLAY or WAYLAND_DISPLAY).
  --integrated  integrated login (Kerberos) instead of a login made for this run: a realm of the
                tests' own (test-realm) gives a ticket, CHANGEYEAR_ODBC carries no credentials
  --help        prints this text
TEXT
}

integrated=false
case "${1:-}" in
  "") ;;
  --integrated) integrated=true ;;
  --help | -h) usage; exit 0 ;;
  *) echo "demo.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The demo shows a window, but this machine has no display (DISPLAY is not set): run it in a desktop session." >&2
  exit 1
fi

bash scripts/setup-debian.sh
bash scripts/build.sh
build=${BUILD_DIR:-build}
bin=$build/bin
query=$build/devtools/sql-query

work=$(mktemp -d)
standin_pid=""
realm_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  [ -n "$realm_pid" ] && kill "$realm_pid" 2>/dev/null && wait "$realm_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash scripts/make-sample-data.sh "$work/data"

if $integrated; then
  # The realm's files, KDC and ticket live in a folder of its own until the demo ends.
  "$build/devtools/test-realm" >"$work/realm.out" 2>"$work/realm.log" &
  realm_pid=$!
  until grep -qx ready "$work/realm.out"; do
    kill -0 "$realm_pid" 2>/dev/null || { cat "$work/realm.log" >&2; exit 1; }
    sleep 0.1
  done
  while IFS= read -r line; do
    case "$line" in
      KRB5*) export "${line?}" ;;
      port=*) port=${line#port=} ;;
      keytab=*) keytab=${line#keytab=} ;;
      principal=*) principal=${line#principal=} ;;
    esac
  done <"$work/realm.out"
  login=(--port "$port" --keytab "$keytab" --accept "$principal")
  echo "Kerberos realm of the tests: ticket of $principal in $KRB5CCNAME"
else
  # A login made for this run only; it reaches the tool through CHANGEYEAR_ODBC, never the command line.
  user=demo
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  login=(--login "$user:$password")
fi
mkfifo "$work/standin.out"
"$bin/tds-standin" --data "$work/data" "${login[@]}" >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
read -r first_line <"$work/standin.out"
port=${first_line##*:}
cat "$work/standin.out" >/dev/null &
echo "Stand-in server: 127.0.0.1:$port, databases: $(cd "$work/data" && ls | sed 's/\.sqlite$//' | tr '\n' ' ')"

if $integrated; then
  export CHANGEYEAR_ODBC="Driver=FreeTDS;Server=localhost;Port=$port"
else
  export CHANGEYEAR_ODBC="Driver=FreeTDS;Port=$port;UID=$user;PWD=$password;TDS_Version=7.4"
fi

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
