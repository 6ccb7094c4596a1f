# Sourced by the Windows scripts: finding the Qt for Windows, the build folder, and Wine's server.
# shellcheck shell=bash

qt_archive_name=qt-6.4.2-mingw-w64.tar.xz
windows_build_dir=${WINDOWS_BUILD_DIR:-build-windows}

qt_cache_folder=${XDG_CACHE_HOME:-$HOME/.cache}/changeyeartoval/${qt_archive_name%.tar.xz}

# Prints the Qt for Windows to build with. Looked for in this order: CHANGEYEAR_QT_MINGW (an unpacked
# folder, or the archive); the one scripts/build-qt-windows.sh built into the cache folder; the archive
# in shared/toolchains/ beside the repository or beside one of its parent folders (CI has one: it
# saves the build), unpacked into the cache folder once, so that later clones find it there. The
# setting's archive is unpacked into the Windows build folder instead, the first time. Without any
# of them, the Qt is built into the cache folder from Debian's sources, once; its steps are printed
# on the standard error.
# Unpacks a pre-made Qt archive into the cache folder, whole or not at all, one run at a time.
unpack_into_cache() {
  local archive=$1
  mkdir -p "$(dirname "$qt_cache_folder")"
  (
    flock 9
    [ -f "$qt_cache_folder/.complete" ] && exit 0
    local staging=$qt_cache_folder.unpacking
    rm -rf "$staging" "$qt_cache_folder"
    mkdir -p "$staging"
    tar -xJf "$archive" -C "$staging" --strip-components=1
    touch "$staging/.complete"
    mv "$staging" "$qt_cache_folder"
  ) 9>"$qt_cache_folder.lock"
}

qt_mingw_folder() {
  local archive="" setting=${CHANGEYEAR_QT_MINGW:-}
  if [ -n "$setting" ] && [ -d "$setting" ]; then
    (cd "$setting" && pwd)
    return
  elif [ -n "$setting" ]; then
    [ -f "$setting" ] || { echo "CHANGEYEAR_QT_MINGW names neither a folder nor an archive: $setting" >&2; return 1; }
    archive=$setting
  elif [ -f "$qt_cache_folder/.complete" ]; then
    echo "$qt_cache_folder"
    return
  else
    local dir
    dir=$(pwd)
    while [ "$dir" != / ]; do
      dir=$(dirname "$dir")
      if [ -f "$dir/shared/toolchains/$qt_archive_name" ]; then
        unpack_into_cache "$dir/shared/toolchains/$qt_archive_name" || return 1
        echo "$qt_cache_folder"
        return
      fi
    done
  fi
  if [ -z "$archive" ]; then
    echo "== Windows: no Qt for Windows yet; building it from Debian's source package qt6-base into $qt_cache_folder (once: about 5 minutes on 16 cores, 20 to 25 on 2)" >&2
    bash scripts/build-qt-windows.sh "$qt_cache_folder" >&2 || return 1
    echo "$qt_cache_folder"
    return
  fi
  local into=$windows_build_dir/qt-mingw
  local stamp
  stamp="$(stat -c '%s %Y' "$archive")"
  if [ ! -f "$into/.unpacked" ] || [ "$(cat "$into/.unpacked")" != "$stamp" ]; then
    rm -rf "$into"
    mkdir -p "$into"
    tar -xJf "$archive" -C "$into" --strip-components=1
    echo "$stamp" >"$into/.unpacked"
  fi
  (cd "$into" && pwd)
}

# A private Wine prefix in a temporary folder, made ready by tests/windows/wine-prefix.sh (its server
# started detached, windows not handed to a window manager), and ended by wine_end, which the caller
# traps on EXIT.
wine_begin() {
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d)/prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  bash tests/windows/wine-prefix.sh
}

wine_end() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$(dirname "$WINEPREFIX")"
  fi
}
