#!/usr/bin/env bash
# Builds the fuzz target (build-fuzz), writes the seed corpus and fuzzes the in-memory rewrite for
# SECONDS (default 600) on one job at low priority. New inputs collect in build-fuzz/corpus and are
# kept between runs; an input that crashes the target is saved in build-fuzz/artifacts/ and the
# script exits non-zero. Add each such input to the malformed-input table in
# tests/recompress_test.cpp.
#   fuzz/run_fuzz.sh [SECONDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"

seconds="${1:-600}"
build="$PELAGOR_ROOT/build-fuzz"
build_fuzz >/dev/null
"$build/make_seeds" "$build/seeds"
mkdir -p "$build/corpus" "$build/artifacts"
log="$build/fuzz-$(date +%Y%m%d-%H%M%S).log"
echo "Fuzzing for $seconds s; log in $log"
status=0
nice -n 10 "$build/png_rewrite_fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=60 \
  -dict="$PELAGOR_ROOT/fuzz/png.dict" -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" "$build/seeds" >"$log" 2>&1 || status=$?
grep -E '^Done |^#[0-9]+[[:space:]]+DONE|^stat::|^(==[0-9]+==)?ERROR|SUMMARY' "$log" || true
echo "corpus: $(find "$build/corpus" -type f | wc -l) inputs; findings: $(find "$build/artifacts" -type f | wc -l) in $build/artifacts"
exit "$status"
