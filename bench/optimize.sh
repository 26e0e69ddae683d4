#!/usr/bin/env bash
# The -O benchmark (bench/optimize.py): pelagor -O against zopflipng and optipng on PNGs Debian
# packages ship and on clip art. Installs what is missing, builds, prints one table per set.
#   OPTIMIZE_SETS   mixed, clipart or both (default mixed,clipart)
#   OPTIMIZE_TOOLS  which tools (default zopflipng,pelagor,zopflipng-m-0me,optipng-o2)
#   BENCH_BUILD     build folder (default build-bench in the repository)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"

install_missing "${NATIVE_PACKAGES[@]}" python3 zopfli optipng openclipart-png
build="${BENCH_BUILD:-$PELAGOR_ROOT/build-bench}"
cmake -S "$PELAGOR_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELAGOR_TESTS=OFF \
  >/dev/null
cmake --build "$build" --target pelagor >/dev/null

corpus="$build/corpus"
stamp="$(sha1sum "$PELAGOR_ROOT/bench/make_corpus.py" | cut -c1-12)"
if [ "$(cat "$corpus/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$corpus"
  /usr/bin/python3 "$PELAGOR_ROOT/bench/make_corpus.py" "$corpus"
  echo "$stamp" >"$corpus/.stamp"
fi
/usr/bin/python3 "$PELAGOR_ROOT/bench/optimize.py" --pelagor "$build/src/shell/pelagor" \
  --corpus "$corpus" --work "$build/optimize" --sets "${OPTIMIZE_SETS:-mixed,clipart}" \
  --tools "${OPTIMIZE_TOOLS:-zopflipng,pelagor,zopflipng-m-0me,optipng-o2}"
