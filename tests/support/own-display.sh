#!/usr/bin/env bash
# Runs a command on an X server of its own, as xvfb-run -a does, with two differences that tests
# run side by side need: the server finds a free display number itself (-displayfd) instead of
# taking the first without a lock file, and the server has ended when this script does. xvfb-run
# stops its server without waiting for it, so a server still ending could leave its number
# looking free to the next test, and take the next test's socket with it as it went.
#   own-display.sh SCREEN COMMAND...     SCREEN as Xvfb's -screen takes it, e.g. 1280x800x24
set -euo pipefail
screen=$1
shift
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
stop_server() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap stop_server EXIT
number=""
for _ in $(seq 200); do
  # The number comes with a line's end once the server accepts connections.
  if [ "$(tail -c 1 "$work/display" 2>/dev/null)" = "" ] && [ -s "$work/display" ]; then
    number=$(head -n 1 "$work/display")
    break
  fi
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
[ -n "$number" ] || { echo "own-display.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
