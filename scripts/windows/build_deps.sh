#!/usr/bin/env bash
# Builds the Windows cross build's libraries into a prefix outside the sources, each from Debian
# 12's own packages: GoogleTest from /usr/src/googletest (package `googletest`); SQLite, libpng
# and libdeflate from Debian's source packages (fetched once with scripts/fetch_debian_source.sh,
# Debian's patches applied), static, for the console's result store and -O. Each upstream version
# is pinned to Debian 12's, its upstream tarball checked against the SHA-256 below, and the Debian
# revision built is recorded in PREFIX/share/pelagor/windows-deps.txt. zlib comes ready-made from
# libz-mingw-w64-dev; Zopfli is built by the project's CMake from Debian's source package on every
# platform (src/deflate/zopfli/CMakeLists.txt). Once built, nothing is fetched again.
# Usage: build_deps.sh DEPS_DIR TOOLCHAIN_FILE   (prints nothing on success but progress notes)
set -euo pipefail

DEPS="$1"
TOOLCHAIN="$2"
PREFIX="$DEPS/prefix"
SOURCES="$DEPS/sources"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
JOBS="${PELAGOR_JOBS:-$(nproc)}"
MINGW=x86_64-w64-mingw32
mkdir -p "$DEPS" "$PREFIX/lib" "$PREFIX/include" "$PREFIX/share/pelagor"

# Debian 12's upstream versions and their upstream tarballs' SHA-256 (the same for every Debian
# revision of one upstream version).
SQLITE_VERSION=3.40.1
SQLITE_ORIG_SHA256=aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
LIBPNG_VERSION=1.6.39
LIBPNG_ORIG_SHA256=a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441
LIBDEFLATE_VERSION=1.14
LIBDEFLATE_ORIG_SHA256=89e7df898c37c3427b0f39aadcf733731321a278771d20fc553f92da8d4808ac

# fetch PACKAGE UPSTREAM SHA256: the unpacked source tree, its upstream tarball checked.
fetch() {
  local tree orig
  tree="$("$ROOT/scripts/fetch_debian_source.sh" "$1" "$2" "$SOURCES")"
  orig="$(find "$SOURCES" -maxdepth 1 -name "${1}_${2}.orig.tar.*" ! -name '*.asc' | head -1)"
  if [ -z "$orig" ] || ! echo "$3  $orig" | sha256sum --check --quiet --status; then
    echo "build_deps: ${orig:-the ${1}_${2}.orig tarball} is not Debian's $1 $2" \
         "(SHA-256 $3 expected)" >&2
    exit 1
  fi
  echo "$tree"
}

# record PACKAGE TREE: the Debian revision built, from its changelog.
record() {
  local line
  line="$(head -1 "$2/debian/changelog" | sed -E 's/^([^ ]+) \(([^)]+)\).*/\1 \2/')"
  touch "$PREFIX/share/pelagor/windows-deps.txt"
  grep -v "^$1 " "$PREFIX/share/pelagor/windows-deps.txt" >"$PREFIX/share/pelagor/windows-deps.new" || true
  echo "$line" >>"$PREFIX/share/pelagor/windows-deps.new"
  sort "$PREFIX/share/pelagor/windows-deps.new" >"$PREFIX/share/pelagor/windows-deps.txt"
  rm -f "$PREFIX/share/pelagor/windows-deps.new"
}

# cmake_install NAME SOURCE [OPTION...]: a CMake project built for Windows in $DEPS/NAME-build
# and installed under $PREFIX.
cmake_install() {
  local name="$1" source="$2"
  shift 2
  cmake -S "$source" -B "$DEPS/$name-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@" >/dev/null
  cmake --build "$DEPS/$name-build" --parallel "$JOBS" >/dev/null
  cmake --install "$DEPS/$name-build" >/dev/null
}

build_googletest() {
  [ -f "$PREFIX/lib/libgtest.a" ] && return 0
  echo "Building GoogleTest for Windows from /usr/src/googletest"
  cmake_install googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=OFF
}

# SQLite as its one-file amalgamation, which SQLite's own build makes from the source tree with
# tclsh (package `tcl`), compiled for Windows: thread-safe (the store is used from every worker),
# no extension loading (the store never loads one).
build_sqlite() {
  [ -f "$PREFIX/lib/libsqlite3.a" ] && return 0
  local tree build="$DEPS/sqlite-build"
  tree="$(fetch sqlite3 "$SQLITE_VERSION" "$SQLITE_ORIG_SHA256")"
  echo "Building SQLite $SQLITE_VERSION for Windows from Debian's source package"
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" && "$tree/configure" --disable-tcl --disable-readline >/dev/null &&
   make -j"$JOBS" sqlite3.c >/dev/null)
  "$MINGW-gcc-posix" -O2 -c "$build/sqlite3.c" -I"$build" -o "$build/sqlite3.o" \
    -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION=1 -DSQLITE_DEFAULT_MEMSTATUS=0 \
    -ffile-prefix-map="$build"=sqlite
  rm -f "$build/libsqlite3.a"
  "$MINGW-ar" rcsD "$build/libsqlite3.a" "$build/sqlite3.o"
  install -m 0644 "$build/sqlite3.h" "$build/sqlite3ext.h" "$PREFIX/include/"
  install -m 0644 "$build/libsqlite3.a" "$PREFIX/lib/"
  record sqlite3 "$tree"
}

# libpng, static, with libz-mingw-w64-dev's zlib, through its own CMake build.
build_libpng() {
  [ -f "$PREFIX/lib/libpng16.a" ] && return 0
  local tree
  tree="$(fetch libpng1.6 "$LIBPNG_VERSION" "$LIBPNG_ORIG_SHA256")"
  echo "Building libpng $LIBPNG_VERSION for Windows from Debian's source package"
  cmake_install libpng "$tree" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
  record libpng1.6 "$tree"
}

# libdeflate, static, through its own Makefile (which knows MinGW; it names the archive
# libdeflatestatic.lib), built in a copy so the source tree stays as unpacked.
build_libdeflate() {
  [ -f "$PREFIX/lib/libdeflate.a" ] && return 0
  local tree build="$DEPS/libdeflate-build"
  tree="$(fetch libdeflate "$LIBDEFLATE_VERSION" "$LIBDEFLATE_ORIG_SHA256")"
  echo "Building libdeflate $LIBDEFLATE_VERSION for Windows from Debian's source package"
  rm -rf "$build"
  cp -a "$tree" "$build"
  make -C "$build" -j"$JOBS" CC="$MINGW-gcc-posix" AR="$MINGW-ar" libdeflatestatic.lib >/dev/null
  install -m 0644 "$build/libdeflate.h" "$PREFIX/include/"
  install -m 0644 "$build/libdeflatestatic.lib" "$PREFIX/lib/libdeflate.a"
  record libdeflate "$tree"
}

build_googletest
build_sqlite
build_libpng
build_libdeflate
