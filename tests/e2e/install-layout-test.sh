#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the tool, its companion and the batch
# file stand side by side, so the script the tool writes beside itself is the one the batch file reads;
# that bin/ has a command for each program, and that the menu entry and the manual page are there.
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
grep -q '^Name\[fa\]=' "$entry" || { echo "the desktop entry has no Persian name"; exit 1; }
for command in changeyeartoval:ChangeYearToval update-toval:update-toval; do
  link=$prefix/bin/${command%%:*}
  [ "$(readlink -f "$link")" = "$(readlink -f "$folder/${command#*:}")" ] || { echo "$link does not lead to ${command#*:}"; exit 1; }
done
"$prefix/bin/update-toval" --version | grep -q '^update-toval [0-9]' || { echo "bin/update-toval --version failed"; exit 1; }
for page in changeyeartoval update-toval; do
  [ -f "$prefix/share/man/man1/$page.1" ] || { echo "no manual page for $page"; exit 1; }
done
[ -f "$prefix/share/doc/changeyeartoval/LICENSE" ] || { echo "no LICENSE in share/doc/changeyeartoval"; exit 1; }
echo "installed side by side in ${folder#$prefix/}"
