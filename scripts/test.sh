#!/usr/bin/env bash
# Every test: installs what is missing, builds, and runs CTest; then the Windows checks under Wine
# (scripts/windows-test.sh). The tests start their own stand-in servers on loopback, so nothing else
# needs to be running.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --timeout 300 -j"$(nproc)"
cd - >/dev/null
bash scripts/windows-test.sh
