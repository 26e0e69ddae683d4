#!/usr/bin/env bash
# Installs what is missing, builds the pelagor command, and runs it with the given arguments.
# With none it optimises copies of the bundled sample images in a fresh temporary folder and says
# where they are; the repository's own files are never touched.
# What the script itself says goes to standard error, so standard output is pelagor's log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

pelagor="$PELAGOR_ROOT/build/src/shell/pelagor"
if [ ! -x "$pelagor" ]; then
  echo "First run: installing what is missing and building pelagor in $PELAGOR_ROOT/build" \
       "(a few minutes; later runs only rebuild what changed)." >&2
else
  echo "Bringing pelagor up to date in $PELAGOR_ROOT/build..." >&2
fi
build_native pelagor >&2
echo "Built: $pelagor" >&2
if [ $# -gt 0 ]; then
  exec "$pelagor" "$@"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/pelagor-samples.XXXXXX")"
cp "$PELAGOR_ROOT"/samples/*.png "$work/"
echo "Optimising copies of the sample images in $work..." >&2
status=0
"$pelagor" "$work" || status=$?
echo "The optimised samples are in $work (the originals beside them as _NAME.png)." >&2
exit $status
