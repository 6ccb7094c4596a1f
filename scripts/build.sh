#!/usr/bin/env bash
# Configures and builds into build/ (or the folder named by BUILD_DIR), with the given build type,
# with as many jobs as there are cores, at most 8 (the machines are shared).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${1:-RelWithDebInfo}" >/dev/null
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build "$build_dir" -j"$jobs"
