#!/usr/bin/env bash
# Every test: installs what is missing, builds, and runs CTest; then builds the Debian package and
# tests it with apt (as root); then the Windows checks under Wine
# (scripts/windows-test.sh), which build the Qt for Windows first when there is none yet. The tests
# start their own stand-in servers on loopback, so nothing else needs to be running.
#   bash scripts/test.sh               everything
#   bash scripts/test.sh --linux-only  the Linux tests alone; says that the Windows checks were skipped
set -euo pipefail
cd "$(dirname "$0")/.."
windows=yes
case ${1:-} in
  "") ;;
  --linux-only) windows=no ;;
  *) echo "usage: bash scripts/test.sh [--linux-only]" >&2; exit 2 ;;
esac
bash scripts/setup-debian.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --timeout 300 -j"$(nproc)"
cd - >/dev/null
# The Debian package, built and then installed, used and purged with apt (as root; skipped otherwise).
echo "== Debian package"
deb=$(bash scripts/package-debian.sh)
bash tests/e2e/deb-package-test.sh "$deb" "${BUILD_DIR:-build}/bin/tds-standin" || [ $? -eq 77 ]
if [ "$windows" = no ]; then
  echo "=================================================================================="
  echo "WINDOWS CHECKS SKIPPED (--linux-only): the Windows build, its tests under Wine, the zip"
  echo "and the whole cycle from it were not run. Run bash scripts/test.sh to run them too."
  echo "=================================================================================="
  exit 0
fi
bash scripts/windows-test.sh
