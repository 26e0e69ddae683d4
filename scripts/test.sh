#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (the Debian package built, installed,
# removed and linted; GNU parallel over an sshd of the test's own among them), then again under the
# sanitizers (see test_sanitizers.sh), then the Windows program under Wine (windows/test.sh). Exit
# status 0 only when all pass.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

build_native
install_missing_quietly "${PIPELINE_TEST_PACKAGES[@]}"
ctest --test-dir "$PELAGOR_ROOT/build" --output-on-failure -j "$PELAGOR_JOBS"
"$PELAGOR_ROOT/scripts/test_sanitizers.sh"
"$PELAGOR_ROOT/scripts/windows/test.sh"
