#!/usr/bin/env bash
# Builds the third-party libraries of the Windows cross build into a prefix outside the sources:
#   Zopfli     from Debian's `zopfli` source package (fetched with apt-get source through a private
#              apt configuration whose deb-src entry mirrors the machine's deb entry),
#   GoogleTest from /usr/src/googletest (package `googletest`).
# zlib comes ready-made from libz-mingw-w64-dev. Nothing here is committed or cached between runs.
# Usage: build_deps.sh DEPS_DIR TOOLCHAIN_FILE   (prints nothing on success but progress notes)
set -euo pipefail

DEPS="$1"
TOOLCHAIN="$2"
PREFIX="$DEPS/prefix"
CC=x86_64-w64-mingw32-gcc-posix
AR=x86_64-w64-mingw32-ar
mkdir -p "$DEPS" "$PREFIX/include/zopfli" "$PREFIX/lib"

# The machine's Debian archive URI and suite, from the deb822 file or the one-line format.
debian_archive() {
  local file=/etc/apt/sources.list.d/debian.sources
  if [ -f "$file" ]; then
    awk '
      /^Types:/ { deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
      /^URIs:/ && deb && !uri { uri = $2 }
      /^Suites:/ && deb && !suite { suite = $2 }
      /^Signed-By:/ && deb && !key { key = $2 }
      END { if (uri) print uri, suite, key }' "$file"
  fi
  if [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" && $2 !~ /^\[/ { print $2, $3; exit }
         $1 == "deb" && $2 ~ /^\[/ { print $3, $4; exit }' /etc/apt/sources.list
  fi
}

fetch_zopfli_source() {
  local apt="$DEPS/apt"
  read -r uri suite key < <(debian_archive | head -1)
  [ -n "${uri:-}" ] || { echo "build_deps: no Debian deb entry found in /etc/apt" >&2; return 1; }
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  local options="${key:+[signed-by=$key] }"
  echo "deb-src $options$uri $suite main" >"$apt/sources.list"
  local config=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
                -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
  apt-get "${config[@]}" update -qq
  (cd "$DEPS" && apt-get "${config[@]}" source -qq zopfli >/dev/null)
}

build_zopfli() {
  [ -f "$PREFIX/lib/libzopfli.a" ] && return 0
  local source
  source="$(find "$DEPS" -maxdepth 1 -type d -name 'zopfli-[0-9]*' | head -1)"
  if [ -z "$source" ]; then
    fetch_zopfli_source
    source="$(find "$DEPS" -maxdepth 1 -type d -name 'zopfli-[0-9]*' | head -1)"
  fi
  echo "Building Zopfli for Windows from $(basename "$source")"
  local objects="$DEPS/zopfli-objects"
  rm -rf "$objects" && mkdir -p "$objects"
  local unit
  for unit in blocksplitter cache deflate hash katajainen lz77 squeeze tree util zlib_container \
              gzip_container zopfli_lib; do
    "$CC" -O2 -c "$source/src/zopfli/$unit.c" -o "$objects/$unit.o"
  done
  # All headers, as Debian's libzopfli-dev installs them: the core uses the deflate internals.
  cp "$source"/src/zopfli/*.h "$PREFIX/include/zopfli/"
  "$AR" rcs "$PREFIX/lib/libzopfli.a" "$objects"/*.o
}

build_googletest() {
  [ -f "$PREFIX/lib/libgtest.a" ] && return 0
  echo "Building GoogleTest for Windows from /usr/src/googletest"
  cmake -S /usr/src/googletest -B "$DEPS/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$DEPS/googletest-build" -j 2 >/dev/null
  cmake --install "$DEPS/googletest-build" >/dev/null
}

build_zopfli
build_googletest
