#!/usr/bin/env bash
# Builds GoogleTest for the Windows cross build from /usr/src/googletest (package `googletest`)
# into a prefix outside the sources. zlib comes ready-made from libz-mingw-w64-dev; Zopfli is
# built by the project's CMake from Debian's source package on every platform
# (src/deflate/zopfli/CMakeLists.txt).
# Usage: build_deps.sh DEPS_DIR TOOLCHAIN_FILE   (prints nothing on success but progress notes)
set -euo pipefail

DEPS="$1"
TOOLCHAIN="$2"
PREFIX="$DEPS/prefix"
mkdir -p "$DEPS" "$PREFIX"

build_googletest() {
  [ -f "$PREFIX/lib/libgtest.a" ] && return 0
  echo "Building GoogleTest for Windows from /usr/src/googletest"
  cmake -S /usr/src/googletest -B "$DEPS/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$DEPS/googletest-build" --parallel "${PELAGOR_JOBS:-$(nproc)}" >/dev/null
  cmake --install "$DEPS/googletest-build" >/dev/null
}

build_googletest
