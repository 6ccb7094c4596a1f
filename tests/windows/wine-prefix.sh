#!/usr/bin/env bash
# Makes the Wine prefix named by WINEPREFIX ready for the Windows checks, once (under a lock, so
# test programs started at the same time wait for the first):
# - Wine's server and services are started detached: a wineserver started by a later wine call
#   would inherit that call's output and hold its reader's pipe (CTest's) open after the program ends;
# - the X11 driver does not hand windows to a window manager (Managed=N): the X servers of the checks
#   have none, and a managed window's hiding waits two seconds for a manager's answer, at every box
#   and window a test closes.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  setsid wineserver -p </dev/null >/dev/null 2>&1 9>&-
  setsid wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
  if [ ! -f "$WINEPREFIX/.changeyear-ready" ]; then
    setsid wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1 9>&-
    touch "$WINEPREFIX/.changeyear-ready"
  fi
) 9>"$WINEPREFIX.lock"
