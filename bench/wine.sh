#!/usr/bin/env bash
# The Windows program under Wine against the native command, on the same large image: one batch
# of one file each, backups on (as both start), every hardware thread. Prints each run's seconds,
# the medians and their ratio. The Windows time runs from starting pelagor.exe to the end-of-batch
# line in its log (bench/window_timer.cpp), so it includes starting the program under Wine; the
# image takes well over ten seconds natively, so that this counts for little.
#   BENCH_REPEATS  runs of each (default 3)
#   BENCH_IMAGE    the PNG to use (default: a 3000x2600 RGB image made by the corpus generator)
# Run it on an otherwise idle machine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"
source "$PELAGOR_ROOT/scripts/windows/wine_session.sh"

build_native pelagor
build_windows
work="$PELAGOR_ROOT/build-win/bench-work"
rm -rf "$work"
mkdir -p "$work"
image="${BENCH_IMAGE:-}"
if [ -z "$image" ]; then
  image="$work/large-rgb.png"
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import make_corpus
make_corpus.write_png(sys.argv[2], 3000, 2600, 2, 0, 1)' "$PELAGOR_ROOT/bench" "$image"
fi

trap stop_wine_session EXIT
start_wine_session "$PELAGOR_ROOT/build-win/wineprefix" reuse

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
native=() windows=()
for run in $(seq "${BENCH_REPEATS:-3}"); do
  rm -rf "$work/run" && mkdir "$work/run" && cp "$image" "$work/run/image.png"
  start=$(date +%s.%N)
  "$PELAGOR_ROOT/build/src/shell/pelagor" "$work/run/image.png" >/dev/null
  native+=("$(awk -v start="$start" -v end="$(date +%s.%N)" 'BEGIN { printf "%.3f", end - start }')")
  rm -rf "$work/run" && mkdir "$work/run" && cp "$image" "$work/run/image.png"
  windows+=("$("$WINE" "$PELAGOR_ROOT/build-win/bin/window_timer.exe" \
    "$(windows_path "$PELAGOR_ROOT/build-win/bin/pelagor.exe")" \
    "$(windows_path "$work/run/image.png")" | tr -d '\r')")
  echo "run $run: native ${native[-1]} s, Windows under Wine ${windows[-1]} s"
done
native_median=$(printf '%s\n' "${native[@]}" | median)
windows_median=$(printf '%s\n' "${windows[@]}" | median)
echo "median: native $native_median s, Windows under Wine $windows_median s," \
  "ratio $(awk -v w="$windows_median" -v n="$native_median" 'BEGIN { printf "%.3f", w / n }')"
