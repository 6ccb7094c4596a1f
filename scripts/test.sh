#!/usr/bin/env bash
# Every test: installs what is missing, builds, and runs CTest. The tests start their own stand-in
# servers on loopback, so nothing else needs to be running.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --timeout 300 -j"$(nproc)"
