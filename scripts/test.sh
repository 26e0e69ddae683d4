#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, then again under the sanitizers (see
# test_sanitizers.sh), then the Windows program under Wine (windows/test.sh). Exit status 0 only
# when all pass.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

build_native
ctest --test-dir "$PELAGOR_ROOT/build" --output-on-failure -j "$PELAGOR_JOBS"
"$PELAGOR_ROOT/scripts/test_sanitizers.sh"
"$PELAGOR_ROOT/scripts/windows/test.sh"
