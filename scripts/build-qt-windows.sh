#!/usr/bin/env bash
# Builds the Qt for Windows that the Windows build of ChangeYearToval uses: Qt 6.4.2, qtbase alone,
# shared (DLLs), release, for 64-bit Windows, with Debian 12's MinGW-w64 (posix threads), from
# Debian's own source package:
#
#   qt6-base 6.4.2+dfsg-10   (Qt's qtbase with Debian's patches)
#
# Only the modules the tool and its tests use are built (Core, Gui, Widgets, Test), with the Windows
# platform and style plugins; the tool's glyphs are pictures qtbase draws itself, so no other Qt
# module is needed.
#
#   bash build-qt-windows.sh [FOLDER]
#
# FOLDER (default ${XDG_CACHE_HOME:-$HOME/.cache}/changeyeartoval/qt-6.4.2-mingw-w64) receives the
# Qt; when it already holds one, nothing is done. The tree made is relocatable: it can be moved or
# packed, and no file in it names the folders it was built in. The sources come with apt-get source
# from a deb-src entry in a sources file of this script's own (apt checks the archive's signatures
# with Debian's keyring, as for any package); the system's apt set-up is not changed, and no root is
# needed. The build works in FOLDER.work/, removed once the Qt is in place; each step's output goes
# to a log there, and each step is printed with the time since the start. Qt is configured for the
# neutral prefix /opt/qt-6.4.2-mingw-w64 (nothing depends on it), installed into a staging folder,
# made relocatable, checked, and only then moved to FOLDER.
#
# Needs (Debian 12): g++-mingw-w64-x86-64-posix cmake ninja-build qt6-base-dev qt6-base-dev-tools
# (the host's Qt 6.4.2, whose moc, rcc and uic the cross-build uses) dpkg-dev (apt-get source
# unpacks with dpkg-source) debian-archive-keyring. QT_BUILD_JOBS sets the compile jobs (default: the
# cores). The sources come from the Debian archive that the machine's apt already uses for
# bookworm main; DEBIAN_MIRROR names another (a Debian mirror, or Debian's snapshot archive once
# these versions have left the mirrors).
# The toolchain file is cmake/mingw-w64-posix.cmake of the repository, or mingw-w64-posix.cmake
# beside this script.
set -euo pipefail

qtbase_package=qt6-base
qtbase_version=6.4.2+dfsg-10
qt_version=6.4.2

here=$(cd "$(dirname "$0")" && pwd)
dest=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/changeyeartoval/qt-$qt_version-mingw-w64}
mkdir -p "$(dirname "$dest")"
dest=$(cd "$(dirname "$dest")" && pwd)/$(basename "$dest")
if [ -f "$dest/.complete" ]; then
  echo "Qt for Windows: already built in $dest"
  exit 0
fi

toolchain=$here/../cmake/mingw-w64-posix.cmake
[ -f "$toolchain" ] || toolchain=$here/mingw-w64-posix.cmake
toolchain=$(cd "$(dirname "$toolchain")" && pwd)/$(basename "$toolchain")
host=/usr
host_cmake=$host/lib/$(gcc -print-multiarch)/cmake
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
jobs=${QT_BUILD_JOBS:-$(nproc)}

missing=()
for tool in x86_64-w64-mingw32-g++-posix cmake ninja dpkg-source apt-get; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -f "$toolchain" ] || missing+=("$toolchain")
[ -f "$keyring" ] || missing+=("$keyring (debian-archive-keyring)")
[ -d "$host_cmake/Qt6" ] || missing+=("the host's Qt $qt_version (qt6-base-dev, qt6-base-dev-tools)")
if [ ${#missing[@]} -gt 0 ]; then
  printf 'Cannot build the Qt for Windows; missing: %s\n' "${missing[@]}" >&2
  exit 1
fi
host_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$host_cmake/Qt6/Qt6ConfigVersionImpl.cmake" "$host_cmake/Qt6/Qt6ConfigVersion.cmake" 2>/dev/null | head -n 1)
if [ "$host_version" != "$qt_version" ]; then
  echo "Cannot build the Qt for Windows: its build uses the host's Qt tools, which must be Qt $qt_version (found ${host_version:-none})." >&2
  exit 1
fi

# One build at a time for a folder: a second run waits, then finds the Qt in place.
exec 9>"$dest.lock"
flock 9
if [ -f "$dest/.complete" ]; then
  echo "Qt for Windows: already built in $dest"
  exit 0
fi

work=$dest.work
rm -rf "$work" "$dest"
stage=$work/stage/qt-$qt_version-mingw-w64
mkdir -p "$work/apt/sources" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src" \
  "$work/qtbase" "$stage"
start=$(date +%s)
step() {
  local elapsed=$(($(date +%s) - start))
  printf '[%2d:%02d] %s\n' $((elapsed / 60)) $((elapsed % 60)) "$*"
}
# Runs a step's command with its output in the step's log; on failure shows the log's end.
run_logged() {
  local log=$work/$1.log
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Qt for Windows: the step failed; its whole output is in $log" >&2
    exit 1
  fi
}

step "Qt $qt_version for Windows: building into $dest ($jobs jobs; about 5 minutes on 16 cores, 20 to 25 on 2)"

# 1. The source package, from Debian's archive through apt with a sources file and state of our own.
archive=${DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' 'Identifier: Packages' |
  awk '$2 == "bookworm" && $3 == "main" { print $1; exit }')}
if [ -z "$archive" ]; then
  echo "Qt for Windows: apt knows no Debian archive for bookworm main; name one in DEBIAN_MIRROR." >&2
  exit 1
fi
cat >"$work/apt/sources/debian-src.sources" <<EOF
Types: deb-src
URIs: $archive
Suites: bookworm
Components: main
Signed-By: $keyring
EOF
apt_options=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$work/apt/sources"
  -o Dir::State::Lists="$work/apt/lists"
  -o Dir::Cache="$work/apt/cache"
  -o APT::Sandbox::User="$(id -un)"
)
step "fetching Debian's source package $qtbase_package $qtbase_version from $archive"
run_logged apt-update apt-get "${apt_options[@]}" update
source_log=$work/apt-source-$qtbase_package.log
if ! (cd "$work/src" && apt-get "${apt_options[@]}" source "$qtbase_package=$qtbase_version" >"$source_log" 2>&1); then
  grep -E '^(E|W|Err):|  [0-9]{3} ' "$source_log" >&2 || tail -n 20 "$source_log" >&2
  echo "Qt for Windows: the source package $qtbase_package $qtbase_version could not be fetched from $archive" \
    "(above: what apt said; the whole output is in $source_log). Name an archive that holds it in" \
    "DEBIAN_MIRROR, or give a Qt for Windows in CHANGEYEAR_QT_MINGW." >&2
  exit 1
fi
qtbase_src=$work/src/$qtbase_package-${qtbase_version%-*}
[ -f "$qtbase_src/CMakeLists.txt" ] || { echo "Qt for Windows: $qtbase_src was not unpacked" >&2; exit 1; }
step "sources fetched and unpacked (signatures checked by apt)"

# __FILE__ in Qt's own warnings would otherwise carry this machine's source folders into the DLLs.
flags="-fmacro-prefix-map=$qtbase_src/="

# 2. qtbase: what a Widgets program and its tests need on Windows. The third-party libraries are Qt's
# bundled copies (Debian's MinGW-w64 has none of them); tablet events off, since Debian's source
# leaves out wintab.h; no SQL, network, printing, D-Bus, OpenGL, ICU, Concurrent or XML modules and
# no GIF, ICO or JPEG plugins, which neither the tool nor its tests use. (Direct2D stays: the Windows
# platform plugin's DirectWrite fonts are built with it.)
cd "$work/qtbase"
run_logged qtbase-configure "$qtbase_src/configure" -prefix /opt/qt-$qt_version-mingw-w64 -release -shared \
  -qt-host-path "$host" -xplatform win32-g++ \
  -nomake examples -nomake tests \
  -no-dbus -no-opengl -no-icu -no-feature-sql -no-feature-network -no-feature-printsupport \
  -no-feature-tabletevent -no-feature-concurrent -no-feature-xml \
  -no-gif -no-ico -no-libjpeg \
  -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-freetype -no-fontconfig \
  -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
step "qtbase configured"
run_logged qtbase-build cmake --build . --parallel "$jobs"
step "qtbase built"
run_logged qtbase-install cmake --install . --strip --prefix "$stage"
step "qtbase installed"

# 3. Fix-ups that make the tree relocatable.
# qt.toolchain.cmake loads the toolchain it was configured with by absolute path: put a copy beside it
# and load that.
cp "$toolchain" "$stage/lib/cmake/Qt6/mingw-w64-posix.cmake"
sed -i 's|^set(__qt_initially_configured_toolchain_file ".*")$|set(__qt_initially_configured_toolchain_file "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-posix.cmake")|' \
  "$stage/lib/cmake/Qt6/qt.toolchain.cmake"
# qmake's target_qt.conf reaches the host's Qt by a path relative to this tree's depth: name the host
# absolutely, and this tree relative to bin/.
for key in HostBinaries HostLibraries HostLibraryExecutables; do
  value=$(sed -n "s/^$key=//p" "$stage/bin/target_qt.conf")
  case $value in
    /*) ;;
    *) sed -i "s|^$key=.*|$key=$host/$value|" "$stage/bin/target_qt.conf" ;;
  esac
done
sed -i -e 's|^HostPrefix=.*|HostPrefix=../|' -e 's|^HostData=.*|HostData=.|' "$stage/bin/target_qt.conf"
# qmake calls the cross tools by their prefix (x86_64-w64-mingw32-g++, Debian's alternative, which
# must point at the -posix compiler), as configure's -device-option CROSS_COMPILE would record.
grep -q '^CROSS_COMPILE' "$stage/mkspecs/qdevice.pri" ||
  echo "CROSS_COMPILE = x86_64-w64-mingw32-" >>"$stage/mkspecs/qdevice.pri"
# The .prl files name the build folder, which nothing needs once installed.
find "$stage" -name '*.prl' -exec sed -i '/^QMAKE_PRL_BUILD_DIR *=/d' {} +
# The bundled libraries' qt_ext_*.pri point at headers in the source tree, which is not kept.
sed -i '/^QMAKE_INCDIR_[A-Z0-9_]* *= *\//d' "$stage/mkspecs/modules/"qt_ext_*.pri
# pkg-config files: the prefix relative to the .pc file.
sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$stage/lib/pkgconfig/"*.pc
# Licence texts: Qt's, Debian's copyright files, and those of each bundled third-party part.
mkdir -p "$stage/licenses/qtbase" "$stage/licenses/qtbase-3rdparty"
cp "$qtbase_src"/LICENSES/* "$stage/licenses/qtbase/"
cp "$qtbase_src/debian/copyright" "$stage/licenses/qtbase/debian-copyright"
for part in "$qtbase_src"/src/3rdparty/*/; do
  name=$(basename "$part")
  for file in "$part"*; do
    case ${file##*/} in
      [Ll][Ii][Cc][Ee][Nn][CcSs][Ee]* | COPYING* | *[-_][Ll][Ii][Cc][Ee][Nn][CcSs][Ee]* | qt_attribution.json)
        mkdir -p "$stage/licenses/qtbase-3rdparty/$name"
        cp "$file" "$stage/licenses/qtbase-3rdparty/$name/"
        ;;
    esac
  done
done
cat >"$stage/licenses/SOURCES.txt" <<EOF
Built by build-qt-windows.sh from Debian's source package $qtbase_package $qtbase_version
with $(x86_64-w64-mingw32-g++-posix --version | head -n 1).
EOF
step "fix-ups done"
# No file may name the folders of this build, nor the home folder (mkspecs/devices/ is Qt's own
# text, one of whose files names a sysroot in the home folder of root). Bytes, not characters: in a
# UTF-8 locale grep decodes every binary it reads, many times slower.
leaks=$(LC_ALL=C grep -rlaF --exclude-dir=devices -e "$work/" -e "$dest/" \
  -e "$(dirname "$toolchain")/" -e "$HOME/" "$stage" || true)
if [ -n "$leaks" ]; then
  echo "Qt for Windows: these files still name this machine's folders:" >&2
  echo "$leaks" >&2
  exit 1
fi
touch "$stage/.complete"
mv "$stage" "$dest"
cd "$(dirname "$dest")"
rm -rf "$work"
step "checked: the tree names none of the build's folders. Qt for Windows ready in $dest"
