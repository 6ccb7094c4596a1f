#!/usr/bin/env bash
# Runs test programs under strace and fails when any of them, or anything they start (the
# stand-ins, update-toval, tsql, the driver's name lookups), addresses anything beyond loopback
# (127.0.0.0/8): every connect, sendto and sendmsg of an IP socket is looked at, so a DNS lookup
# of a name the tests should never ask for shows as well. Exit 77 (skipped) without strace.
set -euo pipefail
command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
trace() { strace -f -qq -e trace=connect,sendto,sendmsg,sendmmsg -e signal=none -o "$log" "$@"; }
trace true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }

status=0
for program in "$@"; do
  trace "$program" >/dev/null 2>&1 || { echo "FAILED: $program"; status=1; }
  beyond=$(grep -oE 'sin_addr=inet_addr\("[^"]*"\)|inet_pton\(AF_INET6, "[^"]*"' "$log" |
           grep -vE '^sin_addr=inet_addr\("127\.' | sort | uniq -c || true)
  addressed=$(grep -cE 'sin_addr=inet_addr\("127\.' "$log" || true)
  echo "$program: $addressed calls to loopback addresses"
  if [ -n "$beyond" ]; then
    echo "beyond loopback:"
    echo "$beyond"
    grep -E 'sin_addr=inet_addr\("|AF_INET6' "$log" | grep -vE 'inet_addr\("127\.' | head -20
    status=1
  fi
done
exit $status
