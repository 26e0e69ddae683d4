#!/usr/bin/env bash
# The benchmark: pelagor (default threads and one thread) against zopflipng --iterations=15
# --filters=p, advpng -z -4 and optipng -o2 on a generated corpus (and a sample of clip art when
# openclipart-png is installed). Installs what is missing, builds, prints one table per set.
#   BENCH_REPEATS  runs per tool, the median is shown (default 3)
#   BENCH_SETS     which sets: large (one 9.6 MB image), batch (25 images) (default large,batch)
#   BENCH_BUILD    build folder (default build-bench in the repository)
# Run it on an otherwise idle machine: wall times are what it measures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"

install_missing "${NATIVE_PACKAGES[@]}" python3 zopfli advancecomp optipng
build="${BENCH_BUILD:-$PELAGOR_ROOT/build-bench}"
cmake -S "$PELAGOR_ROOT/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target pelagor_timed >/dev/null

corpus="$build/corpus"
stamp="$(sha1sum "$PELAGOR_ROOT/bench/make_corpus.py" | cut -c1-12)"
if [ "$(cat "$corpus/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$corpus"
  python3 "$PELAGOR_ROOT/bench/make_corpus.py" "$corpus"
  echo "$stamp" >"$corpus/.stamp"
fi
python3 "$PELAGOR_ROOT/bench/bench.py" --pelagor "$build/pelagor_timed" --corpus "$corpus" \
  --work "$build/work" --repeats "${BENCH_REPEATS:-3}" --sets "${BENCH_SETS:-large,batch}"
