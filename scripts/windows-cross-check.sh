#!/usr/bin/env bash
# Builds rules/, db/ and update-toval for Windows with MinGW-w64 (installed when missing), so a
# change that breaks them there shows on Linux too. The window is not part of it: Debian has no Qt
# for Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! dpkg-query -W -f='${Status}' g++-mingw-w64-x86-64-posix 2>/dev/null | grep -q 'install ok installed'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix >/dev/null
fi
build_dir=${BUILD_DIR:-build-windows}
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCHANGEYEAR_BUILD_UI=OFF \
  -DCHANGEYEAR_BUILD_STANDIN=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
echo "Windows build of rules, db and update-toval: $build_dir/bin/update-toval.exe"
