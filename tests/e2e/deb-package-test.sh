#!/usr/bin/env bash
# The Debian package as an administrator and an operator meet it: apt-get installs it; the user
# nobody, with a home of its own and no session bus, changes the year in the window started from
# the PATH (changeyeartoval, driven by keys on an X server of its own) against a stand-in, and
# applies the script with update-toval; nothing of the user's outlives the tool. Then apt-get
# removes it with --purge, and nothing of the package is left on the system.
#   deb-package-test.sh DEB TDS-STANDIN        (as root; exits 77, skipped, otherwise)
set -euo pipefail
# shellcheck source=../support/window-keys.sh
source "$(dirname "$0")/../support/window-keys.sh"
if [ "${1:-}" = --as-operator ]; then
  fail() { echo "$*"; exit 1; }
  change_year_in_program changeyeartoval "$HOME/tool.log"
  exit 0
fi

deb=$(realpath "$1")
standin=$(realpath "$2")
require_root_and_window_tools
package=$(dpkg-deb -f "$deb" Package)
work=$(mktemp -d)
trap 'stop_standin; rm -rf "$work"' EXIT
fail() { echo "the Debian package: FAILED: $*" >&2; exit 1; }
! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
  || fail "$package is installed already; remove it first (apt-get remove --purge $package)"

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 || fail "apt-get install: $(cat "$work/install.log")"
# Everything the package holds, so that its removal can be checked to leave nothing of it.
dpkg -L "$package" >"$work/files"
[ "$(readlink -f "$(command -v changeyeartoval)")" = /usr/lib/changeyeartoval/ChangeYearToval ] \
  || fail "changeyeartoval on the PATH is not the package's"
for page in changeyeartoval update-toval; do
  man -w "$page" >/dev/null 2>&1 || fail "no manual page $page(1)"
done

home=$work/home
mkdir -p "$home"
chmod 755 "$work"
chown nobody "$home"
start_standin_of_1390 "$standin" "$work"
as_operator() { as_nobody "$home" "$@"; }
as_operator bash "$(dirname "$0")/../support/own-display.sh" 1024x768x24 bash "$0" --as-operator || fail "the year change in the installed window"
check_nothing_outlives nobody
check_dates_reset "$work/data/Toval1390.sqlite"
output=$(as_operator update-toval 127.0.0.1 2>&1) || fail "update-toval: $output"
[ "$output" = "The database name 'Toval1391b' has been set." ] || fail "update-toval said: $output"
[ -f "$work/data/Toval1391b.sqlite" ] || fail "the database was not renamed: $(ls "$work/data")"

DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq "$package" >"$work/remove.log" 2>&1 || fail "apt-get remove: $(cat "$work/remove.log")"
status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
case $status in "" | *not-installed) ;; *) fail "dpkg still knows $package: $status" ;; esac
while IFS= read -r path; do
  # The folders the package shares with others (/usr, /usr/bin, ...) stay; its own go.
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    case $path in /usr/lib/changeyeartoval | /usr/share/doc/changeyeartoval) [ ! -e "$path" ] || fail "$path is left" ;; esac
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path is left after the purge"
  fi
done <"$work/files"
ls /var/lib/dpkg/info/"$package".* >/dev/null 2>&1 && fail "dpkg still keeps files of $package"
echo "the Debian package: installed, the year changed as nobody from the PATH, the database renamed, purged without a trace"
