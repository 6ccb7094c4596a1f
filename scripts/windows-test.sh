#!/usr/bin/env bash
# The Windows checks, run by scripts/test.sh after the Linux tests: cross-builds the tool and its
# tests for Windows, runs the tests under Wine (each against a native stand-in), makes the zip, and
# runs the whole year change from the unpacked zip under Wine. Everything runs on an X server of its
# own (xvfb-run) and a Wine prefix of its own in a temporary folder, whose server is ended at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine's desktop process keeps the display it was started with, so the display comes first.
if [ -z "${CHANGEYEAR_WINDOWS_CHECKS_DISPLAY:-}" ]; then
  export CHANGEYEAR_WINDOWS_CHECKS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
source scripts/windows-common.sh
trap wine_end EXIT
trap 'exit 130' INT TERM

# The tests under Wine mostly wait (on Wine, on timers of the window tests): twice as many as there
# are cores, at most 8.
jobs=$(($(nproc) * 2))
[ "$jobs" -le 8 ] || jobs=8

# The Qt first, in the open: building it is the one long step of a first run.
mkdir -p "$windows_build_dir"
CHANGEYEAR_QT_MINGW=$(qt_mingw_folder)
export CHANGEYEAR_QT_MINGW
echo "== Windows: Qt for Windows in $CHANGEYEAR_QT_MINGW"
echo "== Windows: cross-build with MinGW-w64 into $windows_build_dir"
bash scripts/windows-build.sh >"$windows_build_dir/windows-build.log" 2>&1 || { cat "$windows_build_dir/windows-build.log"; exit 1; }
wine_begin
echo "== Windows: tests under $(wine --version)"
(cd "$windows_build_dir" && ctest --output-on-failure --timeout 300 -j"$jobs")
echo "== Windows: the zip"
zip=$(bash scripts/package-windows.sh)
echo "$zip"
echo "== Windows: the whole cycle from the unpacked zip, under Wine"
bash tests/windows/whole-cycle.sh "$zip" "${BUILD_DIR:-build}/bin/tds-standin" "${BUILD_DIR:-build}/tests/e2e/hold-database"
