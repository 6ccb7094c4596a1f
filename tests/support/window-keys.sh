# shellcheck shell=bash
# What the scripts that change a year in the tool's real window share (tests/e2e/system-install-test.sh,
# tests/e2e/demo-keys-test.sh and tests/windows/whole-cycle.sh): the sample database, the stand-in's port, finding the window
# and the operator's keys (xdotool, on an X server of the test's own), and the check of the dates.
# Sourced; the sourcing script defines fail MESSAGE.

window_keys_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Writes the product database of 1390 into FILE: the product's tables with rows in each.
write_year_1390() {
  cat "$window_keys_support/product-tables.sql" - <<'SQL' | sqlite3 "$1"
INSERT INTO SR (id, srdat) VALUES (1, '1390/02/11'), (2, '1390/12/29');
INSERT INTO SK (id, skdat) VALUES (1, '1390/05/05');
INSERT INTO buy_title (id, datefact) VALUES (1, '1390/07/07'), (2, '1390/08/08');
SQL
}

# The port of a started stand-in, from the first line it writes to FILE (its standard output);
# nothing when it has not said it is listening within ten seconds.
standin_port() {
  local line
  for _ in $(seq 200); do
    line=$(head -n 1 "$1")
    case $line in "listening on 127.0.0.1:"*) echo "${line##*:}"; return 0 ;; esac
    sleep 0.05
  done
  return 1
}

# Waits for a visible window of the X class CLASS whose id is not NOT ("none" for the first one)
# and says its id; with --focus, first gives it the focus (a bare X server has no window manager to
# do that). Gives up after a minute, or at once when the tool's process PID has ended.
visible_window_other_than() {
  local focus=false
  if [ "$1" = --focus ]; then
    focus=true
    shift
  fi
  local class=$1 not=$2 pid=$3 id
  for _ in $(seq 600); do
    for id in $(xdotool search --onlyvisible --class "$class" 2>/dev/null); do
      if [ "$id" != "$not" ]; then
        if $focus; then
          timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null || continue
        fi
        echo "$id"
        return 0
      fi
    done
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The same, focused.
window_other_than() { visible_window_other_than --focus "$@"; }

# Presses the keys as an operator would, and leaves the window time to answer.
keys() { xdotool key --delay 150 "$@"; sleep 0.5; }

# The operator's year change in the focused window: the first database of the list, the year 1391,
# the suffix b, then Tab to the confirm button and Enter. The closing message follows.
change_year_to_1391b() {
  keys Down Return
  keys 1 3 9 1 Return
  keys b
  keys Tab Tab Tab Return
}

# For a test that installs as root and changes the year as the user nobody in a window on an X
# server of its own: exits 77 (skipped) unless it can.
require_root_and_window_tools() {
  if [ "$(id -u)" != 0 ] || ! command -v runuser >/dev/null || ! command -v Xvfb >/dev/null \
    || ! command -v xdotool >/dev/null; then
    echo "skipped: needs root, runuser, Xvfb and xdotool"
    exit 77
  fi
}

# Starts the stand-in STANDIN on WORK/data, which gets the product database of 1390, with a login
# made for this run; sets standin_pid, and operator_odbc to the setting that reaches it. The caller
# traps EXIT with stop_standin.
standin_pid=""
start_standin_of_1390() {
  local standin=$1 work=$2 password port
  mkdir -p "$work/data"
  write_year_1390 "$work/data/Toval1390.sqlite"
  password=p$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  "$standin" --data "$work/data" --login "operator:$password" >"$work/standin.out" 2>"$work/standin.log" &
  standin_pid=$!
  port=$(standin_port "$work/standin.out") || fail "the stand-in did not start: $(cat "$work/standin.log")"
  operator_odbc="Driver=FreeTDS;Port=$port;UID=operator;PWD=$password;TDS_Version=7.4"
}
stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  fi
  return 0
}

# Runs a command as the user nobody with the home HOME, with nothing of the caller's environment but
# the setting that reaches the stand-in: no session bus, no display of the caller's.
as_nobody() {
  local home=$1
  shift
  runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$home" CHANGEYEAR_ODBC="$operator_odbc" "$@"
}

# The operator's whole year change in the window of PROGRAM, started here with its output in LOG, on
# the caller's X server: the window appears, the year changes to 1391b, the closing message is closed
# with Enter and the tool ends.
change_year_in_program() {
  local program=$1 log=$2 tool main
  "$program" >"$log" 2>&1 &
  tool=$!
  main=$(window_other_than changeyeartoval none "$tool") || fail "the window did not appear: $(cat "$log")"
  sleep 1
  change_year_to_1391b
  window_other_than changeyeartoval "$main" "$tool" >/dev/null || fail "no closing message: $(cat "$log")"
  keys Return
  wait "$tool"
}

# Fails when a living process of USER remains: for a test that runs as a user of its own (under a
# lock of that user's), once the tool has ended, nothing it or the toolkit started may outlive it,
# such as a session bus of the toolkit's D-Bus library, which dbus-launch starts for a user with none.
# A zombie has ended already: only its exit status waits for a parent that is slow to reap it. What
# ends on its own has five seconds to go.
check_nothing_outlives() {
  local user=$1 left
  for _ in $(seq 50); do
    left=$(ps -u "$user" -o pid=,stat=,args= | awk '$2 !~ /^Z/' || true)
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  fail "processes of $user outlived the tool: $left"
}

# Fails unless every date of the three tables in the database FILE is 1391/01/01.
check_dates_reset() {
  local check table column dates
  for check in "SR srdat" "SK skdat" "buy_title datefact"; do
    read -r table column <<<"$check"
    dates=$(sqlite3 "$1" "SELECT DISTINCT $column FROM $table")
    [ "$dates" = "1391/01/01" ] || fail "$table.$column holds '$dates', not 1391/01/01"
  done
}
