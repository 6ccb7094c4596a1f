#!/usr/bin/env bash
# Makes dist/ChangeYearToval-VERSION-windows-x64.zip from the Windows build: the tool, update-toval,
# UpdateToval.bat, the Qt DLLs and plugins the tool needs, the MinGW runtime DLLs, the project's
# LICENSE, the licence texts of the parts it holds, the steps that build its Qt, and the operator's
# note. The set of DLLs is the smallest with which the tool starts, draws its
# icons in the Windows style and changes a year under Wine (tests/windows/whole-cycle.sh runs it from
# the unpacked zip).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-common.sh

bash scripts/windows-build.sh >/dev/null
qt=$(qt_mingw_folder)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build_dir/CMakeCache.txt")
name=ChangeYearToval-$version-windows-x64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name

cmake --install "$windows_build_dir" --prefix "$dir" >/dev/null
x86_64-w64-mingw32-strip --strip-unneeded "$dir/ChangeYearToval.exe" "$dir/update-toval.exe"

# Qt: the three modules the tool links (its glyphs are PNG pictures that Qt GUI draws itself), the
# Windows platform plugin, and the Windows style.
mkdir -p "$dir/platforms" "$dir/styles"
cp "$qt"/bin/Qt6Core.dll "$qt"/bin/Qt6Gui.dll "$qt"/bin/Qt6Widgets.dll "$dir/"
cp "$qt/plugins/platforms/qwindows.dll" "$dir/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"

# The MinGW runtime, from the compiler that built the programs.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  x86_64-w64-mingw32-strip --strip-unneeded -o "$dir/$dll" "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)"
done

# Licence texts of what the zip holds, and no others: Qt's (the LGPL v3 it is used under and the GPL v3
# that builds on), Debian's copyright files of its source packages, the third-party code compiled into
# the three Qt DLLs and two plugins above (Qt Core: zlib, PCRE2, double-conversion, TinyCBOR, the
# easing curves and the hash functions; Qt GUI: HarfBuzz, FreeType, libpng, md4c and the sRGB
# profile); and the MinGW runtime's copyright files. Left out: the parts of plugins and platforms not
# shipped (libjpeg, xcb, Android, WebAssembly, Vulkan, pixman for ARM, forkfd for Unix, libpsl for
# the network module).
qt_licences=$dir/licenses/qt
mkdir -p "$qt_licences/3rdparty" "$dir/licenses/mingw-w64"
cp "$qt/licenses/qtbase/LGPL-3.0-only.txt" "$qt/licenses/qtbase/GPL-3.0-only.txt" "$qt_licences/"
cp "$qt/licenses/qtbase/debian-copyright" "$qt_licences/qt6-base.copyright"
for part in zlib pcre2 double-conversion tinycbor easing blake2 md4 md5 sha1 sha3 rfc6234 \
  harfbuzz-ng freetype libpng md4c icc; do
  cp -r "$qt/licenses/qtbase-3rdparty/$part" "$qt_licences/3rdparty/"
done
for package in gcc-mingw-w64-base mingw-w64-common; do
  cp "/usr/share/doc/$package/copyright" "$dir/licenses/mingw-w64/$package.copyright"
done
# What the LGPL asks for the Qt DLLs to be rebuilt and replaced: the script that builds them from
# Debian's source packages, with its toolchain file (LICENSES.txt names the packages).
mkdir -p "$dir/qt-build"
cp scripts/build-qt-windows.sh cmake/mingw-w64-posix.cmake "$dir/qt-build/"
# Text files for Windows: CRLF line ends; the note with a byte-order mark, so Notepad shows it as UTF-8.
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' packaging/windows/README.txt; } >"$dir/README.txt"
sed 's/$/\r/' packaging/windows/LICENSES.txt >"$dir/LICENSES.txt"
sed -i 's/$/\r/' "$dir/LICENSE"

mkdir -p dist
rm -f "dist/$name.zip"
(cd "$stage" && zip -qr -X - "$name") >"dist/$name.zip"
echo "dist/$name.zip"
