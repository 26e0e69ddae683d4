#!/usr/bin/env bash
# Installs what is missing, builds, and runs pelagor on the given paths (options pass through).
# Without paths it optimises copies of the bundled sample images in a fresh temporary folder and
# says where they are; the repository's own files are never touched.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

build_native >/dev/null
pelagor="$PELAGOR_ROOT/build/shell/pelagor"
if [ $# -gt 0 ]; then
  exec "$pelagor" "$@"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/pelagor-samples.XXXXXX")"
cp "$PELAGOR_ROOT"/samples/*.png "$work/"
status=0
"$pelagor" "$work" || status=$?
echo "The optimised samples are in $work (the originals beside them as _NAME.png)."
exit $status
