#!/usr/bin/env bash
# A system-wide install used by an ordinary user: installs the build (stripped) into a prefix that
# only root may write, then, as the user nobody with a home of its own, changes the year in the
# installed window (started through bin/changeyeartoval, driven by keys on an X server of its own)
# and renames the database with UpdateToval.sh run through a symlink. The script goes to the user's
# state folder, nothing is written into the prefix, and no process of the user's outlives the tool.
#   system-install-test.sh BUILD-DIR        (as root; exits 77, skipped, otherwise)
set -euo pipefail
# shellcheck source=../support/window-keys.sh
source "$(dirname "$0")/../support/window-keys.sh"
if [ "${1:-}" = --as-operator ]; then
  # The operator's part, as nobody, on the X server that xvfb-run started.
  prefix=$2
  fail() { echo "$*"; exit 1; }
  "$prefix/bin/changeyeartoval" >"$HOME/tool.log" 2>&1 &
  tool=$!
  main=$(window_other_than changeyeartoval none "$tool") || fail "the window did not appear: $(cat "$HOME/tool.log")"
  sleep 1
  change_year_to_1391b
  window_other_than changeyeartoval "$main" "$tool" >/dev/null || fail "no closing message: $(cat "$HOME/tool.log")"
  keys Return
  wait "$tool"
  exit 0
fi

build_dir=$1
if [ "$(id -u)" != 0 ] || ! command -v runuser >/dev/null || ! command -v xvfb-run >/dev/null \
  || ! command -v xdotool >/dev/null; then
  echo "skipped: needs root, runuser, xvfb-run and xdotool"
  exit 77
fi
work=$(mktemp -d)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "system-wide install: FAILED: $*" >&2; exit 1; }

prefix=$work/prefix
home=$work/home
mkdir -p "$prefix" "$home" "$work/data" "$work/links"
chmod 755 "$work" "$work/links"
chown nobody "$home"
cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null
before=$(find "$prefix" | sort)

write_year_1390 "$work/data/Toval1390.sqlite"
password=p$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
"$build_dir/bin/tds-standin" --data "$work/data" --login "operator:$password" >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
port=$(standin_port "$work/standin.out") || fail "the stand-in did not start: $(cat "$work/standin.log")"

as_operator() {
  runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$home" \
    CHANGEYEAR_ODBC="Driver=FreeTDS;Port=$port;UID=operator;PWD=$password;TDS_Version=7.4" "$@"
}

as_operator "$prefix/bin/update-toval" --help >/dev/null || fail "update-toval --help did not exit 0"
as_operator xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --as-operator "$prefix" \
  || fail "the year change in the installed window"
# Nothing that the tool or the toolkit started outlives it, for a user with no session bus (the
# toolkit's D-Bus library would start one through dbus-launch). The tests that run as nobody hold
# one lock, so any living process of nobody's now is one left behind (a zombie has ended: only its
# exit status waits for a parent that is slow to reap it).
sleep 0.5
left=$(ps -u nobody -o pid=,stat=,args= | awk '$2 !~ /^Z/' || true)
[ -z "$left" ] || fail "processes of the operator outlived the tool: $left"
check_dates_reset "$work/data/Toval1390.sqlite"
script=$home/.local/state/changeyeartoval/UpdateToval.sql
[ "$(cat "$script")" = "$(printf 'EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391b\r')" ] \
  || fail "no script in the state folder: $(ls -R "$home/.local" 2>&1)"
[ "$(find "$prefix" | sort)" = "$before" ] || fail "something was written into the prefix"

ln -s "$prefix/lib/changeyeartoval/UpdateToval.sh" "$work/links/UpdateToval.sh"
output=$(as_operator "$work/links/UpdateToval.sh" 127.0.0.1 2>&1) || fail "UpdateToval.sh: $output"
[ "$output" = "The database name 'Toval1391b' has been set." ] || fail "UpdateToval.sh said: $output"
[ -f "$work/data/Toval1391b.sqlite" ] || fail "the database was not renamed: $(ls "$work/data")"
echo "system-wide install: the year changed as nobody, the script in the state folder, the database renamed"
