#!/usr/bin/env bash
# The benchmark: pelagor (default threads and one thread) against zopflipng --iterations=15
# --filters=p (one file after another, and two at a time) on real clip art from Debian's
# openclipart-png, and against advpng -z -4 and optipng -o2 too on a generated corpus. Installs
# what is missing, builds, prints one table per set with peak memory and the goal's ratios.
#   BENCH_REPEATS  runs per tool, the median is shown (default 3)
#   BENCH_SETS     which sets: typical (one clip-art file of 0.45 MB raw data), clipart (12
#                  clip-art files), large (one generated 9.6 MB image), batch (25 generated
#                  images) (default typical,clipart)
#   BENCH_BUILD    build folder (default build-bench in the repository)
# Also times libdeflate-gzip -12 on the same raw image data, for the CPU per core.
# Run it on an otherwise idle machine: wall times are what it measures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"

install_missing "${NATIVE_PACKAGES[@]}" python3 zopfli advancecomp optipng openclipart-png libdeflate-tools
build="${BENCH_BUILD:-$PELAGOR_ROOT/build-bench}"
cmake -S "$PELAGOR_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELAGOR_TESTS=OFF \
  -DPELAGOR_BENCH=ON >/dev/null
cmake --build "$build" --target pelagor_timed >/dev/null

corpus="$build/corpus"
stamp="$(sha1sum "$PELAGOR_ROOT/bench/make_corpus.py" | cut -c1-12)"
if [ "$(cat "$corpus/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$corpus"
  python3 "$PELAGOR_ROOT/bench/make_corpus.py" "$corpus"
  echo "$stamp" >"$corpus/.stamp"
fi
python3 "$PELAGOR_ROOT/bench/bench.py" --pelagor "$build/pelagor_timed" --corpus "$corpus" \
  --work "$build/work" --repeats "${BENCH_REPEATS:-3}" --sets "${BENCH_SETS:-typical,clipart}"
