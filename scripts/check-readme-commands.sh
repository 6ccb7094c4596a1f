#!/usr/bin/env bash
# The README's commands that the tests do not run themselves, run as written (CI runs this after
# the tests and the benchmarks' quick form): the demo's --help, and the Linux build and install for a
# real SQL Server, in a clone of this checkout with a home folder of its own (the install without
# sudo, into "$HOME/.local"), checking that the commands it installs answer and that the uninstall
# from the manifest removes every file. (The Debian package's commands run in scripts/test.sh.)
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== README: bash scripts/demo.sh --help"
bash scripts/demo.sh --help | grep -q '^usage: scripts/demo.sh'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q . "$work/clone"
# What is not committed yet is part of what is checked: the changes and the new files.
git diff HEAD | (cd "$work/clone" && git apply --allow-empty)
git ls-files -z --others --exclude-standard | tar -c --null -T - -f - | tar -x -C "$work/clone" -f -
echo "== README: the build and install for a real SQL Server, in a clone"
(
  cd "$work/clone"
  export HOME=$work/home
  mkdir -p "$HOME"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build -j"$(nproc)" >/dev/null
  cmake --install build --prefix "$HOME/.local" --strip >/dev/null
  "$HOME/.local/bin/changeyeartoval" --version
  "$HOME/.local/bin/update-toval" --version
  xargs rm < build/install_manifest.txt
  left=$(find "$HOME/.local" -not -type d)
  [ -z "$left" ] || { echo "README: the uninstall from the manifest left $left" >&2; exit 1; }
)
echo "== README: its commands work as written"
