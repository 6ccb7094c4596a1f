# Sourced by the Windows scripts: finding the Qt for Windows, the build folder, and Wine's server.
# shellcheck shell=bash

qt_archive_name=qt-6.4.2-mingw-w64.tar.xz
windows_build_dir=${WINDOWS_BUILD_DIR:-build-windows}

# Prints the unpacked Qt for Windows, unpacking it into the Windows build folder the first time.
# Looked for in this order: CHANGEYEAR_QT_MINGW (an unpacked folder, or the archive); the archive in
# shared/toolchains/ beside the repository or beside one of its parent folders; a bounded search of
# the file system for the archive's name.
qt_mingw_folder() {
  local archive="" setting=${CHANGEYEAR_QT_MINGW:-}
  if [ -n "$setting" ] && [ -d "$setting" ]; then
    (cd "$setting" && pwd)
    return
  elif [ -n "$setting" ]; then
    archive=$setting
  else
    local dir
    dir=$(pwd)
    while [ "$dir" != / ]; do
      dir=$(dirname "$dir")
      if [ -f "$dir/shared/toolchains/$qt_archive_name" ]; then
        archive=$dir/shared/toolchains/$qt_archive_name
        break
      fi
    done
    if [ -z "$archive" ]; then
      archive=$(timeout 60 find / -maxdepth 6 -name "$qt_archive_name" -type f -not -path '/proc/*' 2>/dev/null | head -n 1 || true)
    fi
  fi
  if [ -z "$archive" ] || [ ! -f "$archive" ]; then
    {
      echo "=================================================================================="
      echo "WINDOWS BUILD NOT POSSIBLE: the Qt for Windows ($qt_archive_name) was not found."
      echo "Set CHANGEYEAR_QT_MINGW to the archive or to an unpacked copy of it."
      echo "=================================================================================="
    } >&2
    return 1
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

# A private Wine prefix in a temporary folder, its server started first and detached (a server
# started by a later wine call would inherit that call's output and hold its pipe open), and ended
# by wine_end, which the caller traps on EXIT.
wine_begin() {
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d)/prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  setsid wineserver -p </dev/null >/dev/null 2>&1
  setsid wine cmd /c exit </dev/null >/dev/null 2>&1
}

wine_end() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$(dirname "$WINEPREFIX")"
  fi
}
