#!/usr/bin/env bash
# How much of the recompression code the fuzz corpus reaches: builds the target with source-based
# coverage in build-fuzz/coverage, replays build-fuzz/corpus-png_rewrite and the seeds once, and prints
# llvm-cov's report for the core (src/deflate/, src/png/, src/file/). Run fuzz/run_fuzz.sh first to grow the corpus.
#   fuzz/coverage.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"
install_missing "${NATIVE_PACKAGES[@]}" "${CLANG_PACKAGES[@]}" llvm-14

fuzz="$PELAGOR_ROOT/build-fuzz"
build="$fuzz/coverage"
cmake -S "$PELAGOR_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DPELAGOR_TESTS=OFF \
  -DPELAGOR_FUZZ=ON -DPELAGOR_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$build" --parallel "$PELAGOR_JOBS" >/dev/null
LLVM_PROFILE_FILE="$build/make_seeds.profraw" "$build/make_seeds" "$fuzz/seeds-png_rewrite" \
  "$fuzz/seeds-deflate"
mkdir -p "$fuzz/corpus-png_rewrite"
rm -f "$build"/replay-*.profraw
LLVM_PROFILE_FILE="$build/replay-%p.profraw" \
  "$build/png_rewrite_fuzzer" -runs=0 "$fuzz/corpus-png_rewrite" "$fuzz/seeds-png_rewrite" 2>&1 | grep -E 'INITED|DONE' || true
llvm-profdata-14 merge -sparse "$build"/replay-*.profraw -o "$build/replay.profdata"
llvm-cov-14 report "$build/png_rewrite_fuzzer" -instr-profile="$build/replay.profdata" \
  "$PELAGOR_ROOT"/src/png/scan.cpp "$PELAGOR_ROOT"/src/png/image_room.cpp "$PELAGOR_ROOT"/src/png/rewrite.cpp \
  "$PELAGOR_ROOT"/src/deflate/zlib_stream.cpp "$PELAGOR_ROOT"/src/deflate/deflate.cpp \
  "$PELAGOR_ROOT"/src/support/big_endian.h
