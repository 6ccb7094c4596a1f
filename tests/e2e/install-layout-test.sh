#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the tool, its companion and the batch
# file stand side by side, so the script the tool writes beside itself is the one the batch file reads.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

program=$(find "$prefix" -name ChangeYearToval -type f)
[ -n "$program" ] || { echo "ChangeYearToval not installed"; exit 1; }
folder=$(dirname "$program")
for file in update-toval UpdateToval.sh; do
  [ -x "$folder/$file" ] || { echo "$file is not beside ChangeYearToval in $folder"; exit 1; }
done
entry="$prefix/share/applications/changeyeartoval.desktop"
grep -qx "Exec=$program" "$entry" || { echo "the desktop entry does not start $program"; exit 1; }
[ -f "$prefix/share/icons/hicolor/scalable/apps/changeyeartoval.svg" ] || { echo "no icon"; exit 1; }
[ -f "$prefix/share/doc/changeyeartoval/LICENSE" ] || { echo "no LICENSE in share/doc/changeyeartoval"; exit 1; }
echo "installed side by side in ${folder#$prefix/}"
