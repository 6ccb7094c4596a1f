#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on Debian 12, when it is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev
  unixodbc unixodbc-dev tdsodbc freetds-bin
  libsqlite3-dev sqlite3 googletest libgtest-dev
  python3 python3-tds
  fonts-farsiweb fonts-dejavu-core fonts-liberation
  libssl-dev openssl libkrb5-dev python3-tds python3-openssl krb5-kdc krb5-admin-server krb5-user
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth xdotool x11-apps zip unzip
  dbus-x11 lintian strace nodejs
  ninja-build dpkg-dev debian-archive-keyring xz-utils qt6-base-dev-tools
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# A Node.js of another origin may bring npm itself, and Debian's npm package would not go with it.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The FreeTDS package normally registers its ODBC driver; make sure the name "FreeTDS" is known.
if ! odbcinst -q -d -n FreeTDS >/dev/null 2>&1; then
  driver=$(find /usr/lib -name libtdsodbc.so 2>/dev/null | head -n 1)
  printf '[FreeTDS]\nDescription=FreeTDS ODBC driver\nDriver=%s\n' "$driver" > "${TMPDIR:-/tmp}/freetds-driver.ini"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo odbcinst -i -d -f "${TMPDIR:-/tmp}/freetds-driver.ini" >/dev/null
fi

# tedious, a TDS client of npm's that the stand-in's tests use, in a folder of the user's own (never
# globally); the tests find it there and reach nothing beyond loopback themselves.
tedious_version=19.2.2
tedious_dir="${XDG_CACHE_HOME:-$HOME/.cache}/changeyeartoval/tedious"
if [ "$(cat "$tedious_dir/installed" 2>/dev/null)" != "$tedious_version" ]; then
  mkdir -p "$tedious_dir"
  npm install --prefix "$tedious_dir" --no-audit --no-fund --loglevel=error "tedious@$tedious_version" >/dev/null
  echo "$tedious_version" > "$tedious_dir/installed"
fi
