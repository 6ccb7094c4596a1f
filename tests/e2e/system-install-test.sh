#!/usr/bin/env bash
# A system-wide install used by an ordinary user: installs the build (stripped) into a prefix that
# only root may write, then, as the user nobody with a home of its own, changes the year in the
# installed window (started through bin/changeyeartoval, driven by keys on an X server of its own)
# and renames the database with UpdateToval.sh run through a symlink. The script goes to the user's
# state folder, and nothing is written into the prefix.
#   system-install-test.sh BUILD-DIR        (as root; exits 77, skipped, otherwise)
set -euo pipefail
if [ "${1:-}" = --as-operator ]; then
  # The operator's part, as nobody, on the X server that xvfb-run started.
  prefix=$2
  keys() { xdotool key --delay 150 "$@"; sleep 0.5; }
  window() {
    local not=$1 id
    for _ in $(seq 300); do
      for id in $(xdotool search --onlyvisible --class changeyeartoval 2>/dev/null); do
        [ "$id" != "$not" ] && timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null && { echo "$id"; return 0; }
      done
      sleep 0.1
    done
    return 1
  }
  "$prefix/bin/changeyeartoval" >"$HOME/tool.log" 2>&1 &
  tool=$!
  main=$(window none) || { echo "the window did not appear: $(cat "$HOME/tool.log")"; exit 1; }
  sleep 1
  keys Down Return
  keys 1 3 9 1 Return
  keys b
  keys Tab Tab Tab Return
  window "$main" >/dev/null || { echo "no closing message: $(cat "$HOME/tool.log")"; exit 1; }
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

cat "$(dirname "$0")/../support/product-tables.sql" - <<'SQL' | sqlite3 "$work/data/Toval1390.sqlite"
INSERT INTO SR (id, srdat) VALUES (1, '1390/02/11');
INSERT INTO SK (id, skdat) VALUES (1, '1390/05/05');
INSERT INTO buy_title (id, datefact) VALUES (1, '1390/07/07');
SQL
password=p$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
"$build_dir/bin/tds-standin" --data "$work/data" --login "operator:$password" >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
port=""
for _ in $(seq 200); do
  line=$(head -n 1 "$work/standin.out")
  case $line in "listening on 127.0.0.1:"*) port=${line##*:}; break ;; esac
  sleep 0.05
done
[ -n "$port" ] || fail "the stand-in did not start: $(cat "$work/standin.log")"

as_operator() {
  runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$home" \
    CHANGEYEAR_ODBC="Driver=FreeTDS;Port=$port;UID=operator;PWD=$password;TDS_Version=7.4" "$@"
}

as_operator "$prefix/bin/update-toval" --help >/dev/null || fail "update-toval --help did not exit 0"
as_operator xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --as-operator "$prefix" \
  || fail "the year change in the installed window"
for check in "SR srdat" "SK skdat" "buy_title datefact"; do
  set -- $check
  dates=$(sqlite3 "$work/data/Toval1390.sqlite" "SELECT DISTINCT $2 FROM $1")
  [ "$dates" = "1391/01/01" ] || fail "$1.$2 holds '$dates', not 1391/01/01"
done
script=$home/.local/state/changeyeartoval/UpdateToval.sql
[ "$(cat "$script")" = "$(printf 'EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391b\r')" ] \
  || fail "no script in the state folder: $(ls -R "$home/.local" 2>&1)"
[ "$(find "$prefix" | sort)" = "$before" ] || fail "something was written into the prefix"

ln -s "$prefix/lib/changeyeartoval/UpdateToval.sh" "$work/links/UpdateToval.sh"
output=$(as_operator "$work/links/UpdateToval.sh" 127.0.0.1 2>&1) || fail "UpdateToval.sh: $output"
[ "$output" = "The database name 'Toval1391b' has been set." ] || fail "UpdateToval.sh said: $output"
[ -f "$work/data/Toval1391b.sqlite" ] || fail "the database was not renamed: $(ls "$work/data")"
echo "system-wide install: the year changed as nobody, the script in the state folder, the database renamed"
