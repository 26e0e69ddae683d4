#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz), writes the seed corpora and fuzzes one target for SECONDS
# (default 600) on one job at low priority:
#   png_rewrite  the in-memory rewrite (the default); add each finding to the malformed-input
#                table in tests/recompress_test.cpp;
#   optimize     the console's -O (our decoder against libpng, results proven by libpng), on the
#                PNG rewrite's seeds; add each finding to the tables in tests/optimize_test.cpp;
#   deflate      the deflate against libzopfli's ZopfliCompress; add each finding to the
#                byte-identity table in tests/deflate_test.cpp.
# New inputs collect in build-fuzz/corpus-TARGET and are kept between runs; an input that crashes
# the target is saved in build-fuzz/artifacts-TARGET/ and the script exits non-zero.
#   fuzz/run_fuzz.sh [SECONDS] [TARGET]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"

seconds="${1:-600}"
target="${2:-png_rewrite}"
build="$PELAGOR_ROOT/build-fuzz"
case "$target" in
  png_rewrite|optimize) options=(-max_len=16384 -dict="$PELAGOR_ROOT/fuzz/png.dict") ;;
  deflate) options=(-max_len=4096) ;;
  *) echo "run_fuzz.sh: unknown target $target (png_rewrite, optimize or deflate)" >&2; exit 2 ;;
esac
build_fuzz >/dev/null
"$build/make_seeds" "$build/seeds-png_rewrite" "$build/seeds-deflate"
seeds="$build/seeds-$target"
[ "$target" = optimize ] && seeds="$build/seeds-png_rewrite"
corpus="$build/corpus-$target"
artifacts="$build/artifacts-$target"
mkdir -p "$corpus" "$artifacts"
log="$build/fuzz-$target-$(date +%Y%m%d-%H%M%S).log"
echo "Fuzzing $target for $seconds s; log in $log"
status=0
nice -n 10 "$build/${target}_fuzzer" -max_total_time="$seconds" -timeout=60 "${options[@]}" \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds" \
  >"$log" 2>&1 || status=$?
grep -E '^Done |^#[0-9]+[[:space:]]+DONE|^stat::|^(==[0-9]+==)?ERROR|SUMMARY|differs' "$log" || true
findings="$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)"
echo "corpus: $(find "$corpus" -type f | wc -l) inputs; findings: $findings in $artifacts (slow-unit-* are only slow)"
exit "$status"
