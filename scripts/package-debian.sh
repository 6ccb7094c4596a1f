#!/usr/bin/env bash
# Makes dist/changeyeartoval_VERSION_ARCH.deb from a Release build of what is installed (build-deb/, or
# BUILD_DIR): the programs in /usr/lib/changeyeartoval/, the commands changeyeartoval and update-toval
# in /usr/bin, the desktop entry and its icon, both manual pages, the copyright in Debian's
# machine-readable form (from LICENSE), and the dependencies dpkg-shlibdeps computes from the
# binaries, plus an ODBC driver for SQL Server (FreeTDS's or Microsoft's). Then lintian checks it:
# any error or warning of its fails the package. DEBFULLNAME and DEBEMAIL name the
# maintainer, as for Debian's own tools.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
build=${BUILD_DIR:-build-deb}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
name=changeyeartoval_${version}_$arch

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >/dev/null

doc=$root/usr/share/doc/changeyeartoval
# Debian's copyright file holds the licence; the licence on its own would be a second copy.
rm -f "$doc/LICENSE"
mkdir -p "$doc"
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: ChangeYearToval"
  echo
  echo "Files: *"
  echo "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE | head -n 1)"
  echo "License: Expat"
  echo
  echo "License: Expat"
  # The licence's text after its title and copyright, each line indented, blank lines as " .".
  sed -n '/^Permission/,$p' LICENSE | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"
changes=$(git log -1 --format=%cD 2>/dev/null || date -R)
{
  echo "changeyeartoval ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- ${DEBFULLNAME:-The ChangeYearToval developers} <${DEBEMAIL:-changeyeartoval@example.org}>  $changes"
} | gzip -9n >"$doc/changelog.gz"
gzip -9n "$root/usr/share/man/man1/"*.1
# Files root owns and others may read; programs and folders that others may run and enter.
find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
chmod 755 "$root/usr/lib/changeyeartoval/"*

# The shared libraries the programs need, as package dependencies; dpkg-shlibdeps reads them from a
# source tree's debian/control, which only this step sees.
mkdir -p "$work/source/debian"
printf 'Source: changeyeartoval\n\nPackage: changeyeartoval\nArchitecture: any\n' >"$work/source/debian/control"
shlibs=$(cd "$work/source" && dpkg-shlibdeps -O "$root/usr/lib/changeyeartoval/ChangeYearToval" \
  "$root/usr/lib/changeyeartoval/update-toval" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package-debian: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k 2) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/md5sums"
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" \
  -e "s|@MAINTAINER@|${DEBFULLNAME:-The ChangeYearToval developers} <${DEBEMAIL:-changeyeartoval@example.org}>|" \
  -e "s|@INSTALLED_SIZE@|$(du -sk --exclude=DEBIAN "$root" | cut -f1)|" -e "s|@SHLIBS@|$shlibs|" \
  packaging/debian/control.in >"$root/DEBIAN/control"
chmod 644 "$root/DEBIAN/control"

mkdir -p dist
dpkg-deb --root-owner-group -Zxz --build "$root" "dist/$name.deb" >/dev/null
# lintian's errors and warnings fail the package; the README explains the experimental tag it shows
# only when asked (-E). Reading a package is all it does here, so root (as in CI) is no risk.
root_allowed=()
[ "$(id -u)" -ne 0 ] || root_allowed=(--allow-root)
tags=$(lintian "${root_allowed[@]}" --tag-display-limit 0 "dist/$name.deb" 2>&1 || true)
if [ -n "$tags" ]; then
  echo "package-debian: lintian found what the package must not have:" >&2
  echo "$tags" >&2
  exit 1
fi
echo "dist/$name.deb"
