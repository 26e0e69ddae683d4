#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exit status 0 only when all pass.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

build_native
ctest --test-dir "$PELAGOR_ROOT/build" --output-on-failure -j "$(nproc)"
