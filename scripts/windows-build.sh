#!/usr/bin/env bash
# Cross-builds the whole tool and its tests for 64-bit Windows into build-windows/ (or
# WINDOWS_BUILD_DIR) with MinGW-w64 and the Qt for Windows (see scripts/windows-common.sh for where
# it is looked for). The tests run under Wine against a stand-in built for this machine: the one of
# the Linux build in build/ (or BUILD_DIR), built first if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-common.sh

qt=$(qt_mingw_folder)
native_build=${BUILD_DIR:-build}
if [ ! -x "$native_build/bin/tds-standin" ]; then
  cmake -S . -B "$native_build" >/dev/null
  cmake --build "$native_build" -j"$(nproc)" --target tds-standin >/dev/null
fi
# The toolchain is chosen once, when the folder is first configured.
toolchain=()
[ -f "$windows_build_dir/CMakeCache.txt" ] || toolchain=(-G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
cmake -S . -B "$windows_build_dir" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCHANGEYEAR_QT_MINGW="$qt" -DCHANGEYEAR_NATIVE_STANDIN="$(cd "$native_build/bin" && pwd)/tds-standin" >/dev/null
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build "$windows_build_dir" -j"$jobs"
