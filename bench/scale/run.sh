#!/usr/bin/env bash
# Builds the scale benchmark (build-scale) and runs it: the work list over a tree of 100,000 tiny
# PNGs, a batch of 2,000 small PNGs end to end, and the peak memory for hostile images. The trees
# go under FOLDER (default: build-scale/data; about 500 MB of disk for the 100,000 files, kept for
# the next run). Run it when the machine is otherwise idle: the figures are wall-clock times.
#   bench/scale/run.sh [FOLDER]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/setup.sh"
install_missing "${NATIVE_PACKAGES[@]}"

build="$PELAGOR_ROOT/build-scale"
data="${1:-$build/data}"
cmake -S "$PELAGOR_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELAGOR_TESTS=OFF \
  -DPELAGOR_BENCH=ON >/dev/null
cmake --build "$build" --parallel "$PELAGOR_JOBS" --target scale_bench >/dev/null
mkdir -p "$data"
"$build/scale_bench" worklist "$data/tree"
"$build/scale_bench" batch "$data/batch"
"$build/scale_bench" hostile "$data/hostile"
