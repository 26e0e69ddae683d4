#!/usr/bin/env bash
# The test suite again under the sanitizers, each build in its own folder:
#   build-asan : every Linux test with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer
#   build-tsan : every Linux test, the batch and thread-pool tests among them, with ThreadSanitizer
#   build-fuzz : the fuzz targets for a short, fixed number of runs over their seed corpora
# Any sanitizer report fails the run, even one from a child process whose exit status a test
# inspects: reports also go to files, and any such file is a failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing "${NATIVE_PACKAGES[@]}" "${CLANG_PACKAGES[@]}"

FUZZ_RUNS="${PELAGOR_FUZZ_RUNS:-20000}"
failed=0

# Configures and builds the product and its tests in `folder` with clang and `flags`.
build_with() {
  local folder="$1" flags="$2"
  cmake -S "$PELAGOR_ROOT" -B "$PELAGOR_ROOT/$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$PELAGOR_ROOT/$folder" --parallel "$PELAGOR_JOBS"
}

# Fails the run when `folder`/sanitizer-reports holds a report.
check_reports() {
  local reports="$1"
  if compgen -G "$reports/*" >/dev/null; then
    echo "Sanitizer reports in $reports:"
    cat "$reports"/*
    failed=1
  fi
}

# Runs `command...` with the sanitizers' options set so that reports land in `reports`.
with_sanitizer_options() {
  local reports="$1"
  shift
  rm -rf "$reports" && mkdir -p "$reports"
  chmod 1777 "$reports"  # tests run the command as other users too
  local common="halt_on_error=1:exitcode=86:log_path=$reports/report"
  ASAN_OPTIONS="$common:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="$common:print_stacktrace=1" \
    TSAN_OPTIONS="$common:second_deadlock_stack=1" \
    "$@" || failed=1
}

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
build_with build-asan "$flags"
with_sanitizer_options "$PELAGOR_ROOT/build-asan/sanitizer-reports" \
  ctest --test-dir "$PELAGOR_ROOT/build-asan" --output-on-failure -j "$PELAGOR_JOBS"
check_reports "$PELAGOR_ROOT/build-asan/sanitizer-reports"

echo "== ThreadSanitizer (build-tsan)"
build_with build-tsan "-fsanitize=thread -fno-omit-frame-pointer"
with_sanitizer_options "$PELAGOR_ROOT/build-tsan/sanitizer-reports" \
  ctest --test-dir "$PELAGOR_ROOT/build-tsan" --output-on-failure -j "$PELAGOR_JOBS"
check_reports "$PELAGOR_ROOT/build-tsan/sanitizer-reports"

echo "== Fuzz targets over their seeds (build-fuzz)"
build_fuzz
fuzz="$PELAGOR_ROOT/build-fuzz"
"$fuzz/make_seeds" "$fuzz/seeds-png_rewrite" "$fuzz/seeds-deflate"
# Runs fuzz target NAME for RUNS runs over its seeds in a scratch corpus, with OPTIONS.
short_fuzz() {
  local name="$1" runs="$2"
  shift 2
  local scratch
  scratch="$(mktemp -d "$fuzz/short-run.XXXXXX")"
  with_sanitizer_options "$fuzz/sanitizer-reports-$name" \
    "$fuzz/${name}_fuzzer" -runs="$runs" -seed=1 -timeout=60 "$@" \
    -artifact_prefix="$fuzz/short-run-$name-" "$scratch" "$fuzz/seeds-$name" \
    2> >(grep -E '^#[0-9]+[[:space:]]+DONE|^Done|ERROR|SUMMARY|differs' >&2)
  rm -rf "$scratch"
  check_reports "$fuzz/sanitizer-reports-$name"
}
short_fuzz png_rewrite "$FUZZ_RUNS" -max_len=16384 -dict="$PELAGOR_ROOT/fuzz/png.dict"
# Short inputs only: each run compresses twice, at 15 iterations.
short_fuzz deflate "${PELAGOR_DEFLATE_FUZZ_RUNS:-200}" -max_len=512

if [ "$failed" -ne 0 ]; then
  echo "Sanitizer run FAILED"
  exit 1
fi
echo "Sanitizer run passed"
