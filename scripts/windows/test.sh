#!/usr/bin/env bash
# Builds pelagor.exe and its tests with MinGW-w64 and runs them under Wine on a virtual display,
# in a Wine prefix of their own (build-win/wineprefix, made afresh on every run). The build also
# packs the release zip build-win/pelagor-VERSION-win64.zip, which the tests unpack and run. Leaves
# screenshots of the window after a batch at 96 and at 144 DPI in build-win/pelagor-window*.png.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../setup.sh"
source "$PELAGOR_ROOT/scripts/windows/wine_session.sh"

build_windows
trap stop_wine_session EXIT
start_wine_session "$PELAGOR_ROOT/build-win/wineprefix"
ctest --test-dir "$PELAGOR_ROOT/build-win" --output-on-failure -j "$PELAGOR_JOBS"
grep -h -a "\[ vector codes \]" "$PELAGOR_ROOT/build-win/Testing/Temporary/LastTest.log" | tr -d '\r' || true
echo "Window after a batch: $PELAGOR_ROOT/build-win/pelagor-window.png (96 DPI)," \
  "$PELAGOR_ROOT/build-win/pelagor-window-144dpi.png (144 DPI)"
echo "Release zip: $(ls "$PELAGOR_ROOT"/build-win/pelagor-*-win64.zip)"
