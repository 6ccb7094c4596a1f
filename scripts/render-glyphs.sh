#!/usr/bin/env bash
# Makes the buttons' pictures from their SVG sources: ui/icons/NAME.svg into ui/icons/NAME.png,
# NAME@2x.png and NAME@3x.png, rendered by the toolkit's SVG icon engine at the size each button
# draws (the SVG's own). The tool itself needs no SVG module: only this script does, when a glyph
# is drawn anew (apt-get install qt6-svg-dev).
#   bash scripts/render-glyphs.sh [OUT_DIR]      (default ui/icons)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-ui/icons}
if ! pkg-config --exists Qt6Gui || [ ! -e "$(pkg-config --variable=libdir Qt6Gui)/qt6/plugins/iconengines/libqsvgicon.so" ]; then
  echo "render-glyphs: needs Qt 6 with its SVG icon engine: apt-get install qt6-base-dev qt6-svg-dev" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -fPIC -o "$work/render-glyphs" scripts/render-glyphs.cpp $(pkg-config --cflags --libs Qt6Gui)
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen "$work/render-glyphs" "$out" ui/icons/tick.svg ui/icons/tick-spaced.svg \
  ui/icons/cross.svg ui/icons/server.svg
ls "$out"/*.png
