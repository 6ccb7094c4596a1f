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

# Fails unless every date of the three tables in the database FILE is 1391/01/01.
check_dates_reset() {
  local check table column dates
  for check in "SR srdat" "SK skdat" "buy_title datefact"; do
    read -r table column <<<"$check"
    dates=$(sqlite3 "$1" "SELECT DISTINCT $column FROM $table")
    [ "$dates" = "1391/01/01" ] || fail "$table.$column holds '$dates', not 1391/01/01"
  done
}
