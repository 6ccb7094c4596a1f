#!/usr/bin/env bash
# The README's demo keys, typed exactly as written into the tool's real window on an X server with no
# window manager (Xvfb), with nobody giving the window the focus: the keys go where the X server
# sends them, as on a bare X server a user types into. Against the demo's sample databases on a
# stand-in, the keys must change Toval1404's dates to 1405/01/01 and write the script that renames
# it to Toval1405b.
#   demo-keys-test.sh BUILD-DIR        (exits 77, skipped, without Xvfb and xdotool)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/window-keys.sh
source "$here/../support/window-keys.sh"
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "skipped: needs Xvfb and xdotool"
  exit 77
fi
if [ "${1:-}" != --on-display ]; then
  exec bash "$here/../support/own-display.sh" 1280x800x24 bash "$0" --on-display "$@"
fi
build_dir=$(cd "$2" && pwd)
fail() { echo "the demo's keys: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d)
standin_pid=""
tool_pid=""
cleanup() {
  [ -z "$tool_pid" ] || kill "$tool_pid" 2>/dev/null || true
  [ -z "$standin_pid" ] || { kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null; } || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$here/../../scripts/make-sample-data.sh" "$work/data" 50 >/dev/null
password=p$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
"$build_dir/bin/tds-standin" --data "$work/data" --login "demo:$password" >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
port=$(standin_port "$work/standin.out") || fail "the stand-in did not start: $(cat "$work/standin.log")"
mkdir "$work/script"
CHANGEYEAR_ODBC="Driver=FreeTDS;Port=$port;UID=demo;PWD=$password;TDS_Version=7.4" CHANGEYEAR_SCRIPT_DIR=$work/script \
  QT_QPA_PLATFORM=xcb "$build_dir/bin/ChangeYearToval" >"$work/tool.log" 2>&1 &
tool_pid=$!
main=$(visible_window_other_than ChangeYearToval none "$tool_pid") || fail "the window did not appear: $(cat "$work/tool.log")"
sleep 1

# The README's steps 1 to 5.
keys Down Return
keys 1 4 0 5 Return
keys b
keys Tab Tab Tab
keys Return
visible_window_other_than ChangeYearToval "$main" "$tool_pid" >/dev/null || fail "no closing message: $(cat "$work/tool.log")"
sleep 0.5
# Step 6: the message closes and the tool ends.
keys Return
for _ in $(seq 100); do
  kill -0 "$tool_pid" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$tool_pid" 2>/dev/null || fail "the tool did not end after the closing message"
wait "$tool_pid" || fail "the tool ended with status $?: $(cat "$work/tool.log")"
tool_pid=""

for check in "SR srdat" "SK skdat" "buy_title datefact"; do
  read -r table column <<<"$check"
  dates=$(sqlite3 "$work/data/Toval1404.sqlite" "SELECT DISTINCT $column FROM $table")
  [ "$dates" = "1405/01/01" ] || fail "Toval1404's $table.$column holds '$dates', not 1405/01/01"
done
expected=$(printf 'EXEC sp_renamedb @dbname =Toval1404,@newname = Toval1405b\r')
[ -f "$work/script/UpdateToval.sql" ] || fail "no UpdateToval.sql was written"
[ "$(cat "$work/script/UpdateToval.sql")" = "$expected" ] || fail "the script says: $(cat "$work/script/UpdateToval.sql")"
echo "the demo's keys: Toval1404's dates reset to 1405/01/01 and the script renames it to Toval1405b"
