#!/usr/bin/env bash
# Installs what is missing, builds pelagor.exe, and opens its window under Wine on the given
# files and folders, exactly as if they were dropped on it (no paths: an empty window to drop
# onto). Needs an X display ($DISPLAY). The Wine prefix build-win/wineprefix-run is kept between
# runs. Ends when the window is closed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
source "$PELAGOR_ROOT/scripts/windows/wine_session.sh"

if [ -z "${DISPLAY:-}" ]; then
  echo "run_windows.sh: no X display (DISPLAY is not set)." >&2
  echo "scripts/test.sh runs the window headless and saves build-win/pelagor-window.png" \
    "(96 DPI) and build-win/pelagor-window-144dpi.png." >&2
  exit 2
fi
build_windows >/dev/null
paths=()
for path in "$@"; do paths+=("$(windows_path "$path")"); done
USE_DISPLAY="$DISPLAY"
trap stop_wine_session EXIT
start_wine_session "$PELAGOR_ROOT/build-win/wineprefix-run" reuse
"$WINE" "$PELAGOR_ROOT/build-win/bin/pelagor.exe" "${paths[@]}"
