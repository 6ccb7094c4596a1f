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
  # The operator's part, as nobody, on the X server that own-display.sh started.
  fail() { echo "$*"; exit 1; }
  change_year_in_program "$2/bin/changeyeartoval" "$HOME/tool.log"
  exit 0
fi

build_dir=$1
require_root_and_window_tools
work=$(mktemp -d)
trap 'stop_standin; rm -rf "$work"' EXIT
fail() { echo "system-wide install: FAILED: $*" >&2; exit 1; }

prefix=$work/prefix
home=$work/home
mkdir -p "$prefix" "$home" "$work/links"
chmod 755 "$work" "$work/links"
chown nobody "$home"
cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null
before=$(find "$prefix" | sort)
start_standin_of_1390 "$build_dir/bin/tds-standin" "$work"
as_operator() { as_nobody "$home" "$@"; }

as_operator "$prefix/bin/update-toval" --help >/dev/null || fail "update-toval --help did not exit 0"
as_operator bash "$(dirname "$0")/../support/own-display.sh" 1024x768x24 bash "$0" --as-operator "$prefix" \
  || fail "the year change in the installed window"
check_nothing_outlives nobody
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
