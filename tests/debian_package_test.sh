#!/usr/bin/env bash
# The Debian package for real: cpack -G DEB in the build makes pelagor_VERSION_ARCH.deb with the
# files in their Debian places; dpkg -i installs it on this machine, the installed pelagor -V and
# man -w pelagor answer, dpkg -r removes it again, and lintian finds no error in it.
#   tests/debian_package_test.sh BUILD_DIR VERSION
# Needs root (dpkg -i); exit status 77 (skipped) without it. A pelagor package already installed
# on the machine is neither replaced nor removed: the install steps are skipped then.
set -euo pipefail

build="$(realpath "$1")"
version="$2"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: dpkg -i needs root"
  exit 77
fi
for tool in cpack dpkg dpkg-deb lintian man; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/test.sh installs it)"; exit 1; }
done

work="$(mktemp -d)"
# The installed pelagor keeps its result store here, never in the real home.
export XDG_CACHE_HOME="$work/cache"
installed=0
finish() {
  if [ "$installed" -eq 1 ]; then dpkg -r pelagor >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap finish EXIT

arch="$(dpkg --print-architecture)"
deb="$work/pelagor_${version}_${arch}.deb"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
[ -f "$deb" ] || { echo "cpack made no $(basename "$deb"):"; ls "$work"; exit 1; }
echo "== dpkg -c $(basename "$deb")"
dpkg -c "$deb"
contents="$(dpkg-deb --fsys-tarfile "$deb" | tar -t)"
for file in ./usr/bin/pelagor ./usr/share/man/man1/pelagor.1.gz ./usr/share/doc/pelagor/copyright \
  ./usr/share/doc/pelagor/changelog.gz; do
  grep -qxF "$file" <<<"$contents" || { echo "not in the package: $file"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = pelagor ] && [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
# dpkg-shlibdeps found the result store's libraries: SQLite and OpenSSL's libcrypto.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for library in libsqlite3-0 libssl3; do
  grep -q "$library" <<<"$depends" || { echo "the package does not depend on $library"; exit 1; }
done

if dpkg-query -W -f='${Status}' pelagor 2>/dev/null | grep -q "install ok installed"; then
  echo "== a pelagor package is already installed here: not replaced, install steps skipped"
else
  echo "== dpkg -i"
  installed=1
  # Minimal images may tell dpkg to leave out manual pages and documents; this package's own
  # are asked for explicitly.
  dpkg --path-include='/usr/share/man/man1/pelagor.1.gz' --path-include='/usr/share/doc/pelagor/*' \
    -i "$deb"
  echo "\$ pelagor -V"
  answer="$(/usr/bin/pelagor -V)"
  echo "$answer"
  [ "$(printf '%s\n' "$answer" | head -n 1)" = "Pelagor v$version" ] ||
    { echo "expected Pelagor v$version"; exit 1; }
  printf '%s\n' "$answer" | sed -n 2p | grep -q '^Zopfli .*, logarithm pinned to ' ||
    { echo "expected the deflate's pinned reference on the second line"; exit 1; }
  echo "\$ man -w pelagor"
  man -w pelagor
  man -w -a pelagor | grep -qxF /usr/share/man/man1/pelagor.1.gz ||
    { echo "man does not find /usr/share/man/man1/pelagor.1.gz"; exit 1; }
  page="$(MANWIDTH=80 man -P cat pelagor 2>&1)"
  grep -q "files-from" <<<"$page" ||
    { echo "the installed manual page does not render with --files-from"; exit 1; }
  echo "== dpkg -r"
  dpkg -r pelagor
  installed=0
  if [ -e /usr/bin/pelagor ] || [ -e /usr/share/man/man1/pelagor.1.gz ]; then
    echo "dpkg -r left files behind"
    exit 1
  fi
fi

echo "== lintian"
# Errors fail the test; warnings and notes are shown.
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v "^running with root privileges" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "lintian found errors"; exit 1; }
echo "debian package: built, installed, run, removed and linted"
