#!/usr/bin/env bash
# The result store's benchmark (bench/store_bench.py): first run, second run, --check and a run
# after 5 of 200 files changed, over held-out clip art from Debian's openclipart-png; peak memory
# and the store's size per 1,000 files. Installs what is missing and builds the command.
#   BENCH_BUILD  build folder (default build in the repository)
# Run it on an otherwise idle machine: wall times are what it measures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"

install_missing "${NATIVE_PACKAGES[@]}" python3 time openclipart-png
build="${BENCH_BUILD:-$PELAGOR_ROOT/build}"
cmake -S "$PELAGOR_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target pelagor >/dev/null
python3 "$PELAGOR_ROOT/bench/store_bench.py" --pelagor "$build/src/shell/pelagor" \
  --work "$build/store-bench" "$@"
