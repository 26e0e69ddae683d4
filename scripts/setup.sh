#!/usr/bin/env bash
# Installs the Debian 12 packages the given build needs (only those missing) and configures and
# builds it. Sourced by test.sh and run.sh; needs root (or sudo) when something is missing.
#   native  : the Linux build (pelagor command and its tests)
#   fuzz    : the libFuzzer target and the seed generator (clang), in build-fuzz
#   windows : pelagor.exe and its tests cross-built with MinGW-w64, in build-win (run under Wine)
set -euo pipefail

PELAGOR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# How many jobs the builds and test runs use: every core, unless PELAGOR_JOBS says otherwise.
export PELAGOR_JOBS="${PELAGOR_JOBS:-$(nproc)}"
# Zopfli is built from Debian's source package (dpkg-dev unpacks it); libzopfli-dev stays as the
# tests' oracle. groff-base and mandoc: the install test renders the manual page with both.
# nlohmann-json3-dev: the command's --json records (and the tests that parse them). python3-pil
# decodes animations before and after a rewrite. libdeflate-dev and libpng-dev: the command's -O
# (libdeflate ranks candidates, libpng proves the pixels unchanged). libsqlite3-dev and
# libssl-dev: the command's result store (SQLite, and SHA-256 from OpenSSL's libcrypto).
# libacl1-dev: the access ACL a rewrite keeps.
NATIVE_PACKAGES=(g++ cmake ninja-build zlib1g-dev dpkg-dev libzopfli-dev libgtest-dev groff-base
                 mandoc nlohmann-json3-dev python3-pil libdeflate-dev libpng-dev
                 libsqlite3-dev libssl-dev libacl1-dev)
# What test.sh's package and many-machines tests need besides: lintian and man-db for the Debian
# package (dpkg-dev, in NATIVE_PACKAGES, has dpkg-shlibdeps for cpack); an sshd and its client,
# GNU parallel and rsync (which parallel's --transferfile and --return use) for the parallel run.
PIPELINE_TEST_PACKAGES=(lintian man-db openssh-server openssh-client parallel rsync)
# clang with its sanitizer and libFuzzer runtimes: the sanitizer builds and the fuzz target.
CLANG_PACKAGES=(clang-14 libclang-rt-14-dev)
# The Windows cross build (GoogleTest from /usr/src; SQLite, libpng and libdeflate from Debian's
# source packages, unpacked by dpkg-dev, SQLite's one-file source made with tclsh from tcl), Wine
# with a virtual display and the fonts the dialog needs, and what builds and runs the Linux
# reference tools (reference/) beside it: libzopfli1 for libzopfli_hashes; libdeflate-dev,
# libpng-dev and libacl1-dev for optimize_hashes, which builds -O and the folders below it; and
# nlohmann-json's headers for the console's JSON records.
WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
                  dpkg-dev tcl googletest wine64 libwine fonts-wine xvfb fonts-wqy-microhei
                  g++ zlib1g-dev libzopfli1 libdeflate-dev libpng-dev libacl1-dev
                  nlohmann-json3-dev)

install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# install_missing_quietly PACKAGE...: as install_missing, but no service starts from a package's
# install scripts (openssh-server would start the system's sshd): while they run, a policy-rc.d
# refuses every start, unless the machine already has one of its own, which then decides.
install_missing_quietly() {
  local missing=0
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing=1
  done
  [ "$missing" -eq 1 ] || return 0
  local policy=/usr/sbin/policy-rc.d sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [ -e "$policy" ]; then
    install_missing "$@"
    return
  fi
  printf '%s\n' '#!/bin/sh' '# Made by scripts/setup.sh of Pelagor for one install.' 'exit 101' |
    $sudo tee "$policy" >/dev/null
  $sudo chmod 0755 "$policy"
  local status=0
  install_missing "$@" || status=$?
  $sudo rm -f "$policy"
  return "$status"
}

# build_native [TARGET...]: everything, or only the targets named.
build_native() {
  install_missing "${NATIVE_PACKAGES[@]}"
  cmake -S "$PELAGOR_ROOT" -B "$PELAGOR_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$PELAGOR_ROOT/build" --parallel "$PELAGOR_JOBS" ${1:+--target "$@"}
}

build_fuzz() {
  install_missing "${NATIVE_PACKAGES[@]}" "${CLANG_PACKAGES[@]}"
  cmake -S "$PELAGOR_ROOT" -B "$PELAGOR_ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DPELAGOR_TESTS=OFF \
    -DPELAGOR_FUZZ=ON >/dev/null
  cmake --build "$PELAGOR_ROOT/build-fuzz" --parallel "$PELAGOR_JOBS"
}

build_windows() {
  install_missing "${WINDOWS_PACKAGES[@]}"
  local build="$PELAGOR_ROOT/build-win"
  local toolchain="$PELAGOR_ROOT/cmake/mingw-w64.cmake"
  "$PELAGOR_ROOT/scripts/windows/build_deps.sh" "$build/deps" "$toolchain"
  cmake -S "$PELAGOR_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPELAGOR_WINDOWS_DEPS="$build/deps/prefix" >/dev/null
  cmake --build "$build" --parallel "$PELAGOR_JOBS"
}
