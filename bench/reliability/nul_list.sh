#!/bin/sh
# nul_list.sh PELAGOR [TRIALS] [THREADS]: a newline-separated --files-from list whose entries end
# in a NUL byte ("d/fN.png<NUL>"), and an interrupt at a random moment of the run. Counts the trials
# in which an original went missing, then times the same names fed as one find -print0 stream
# without -0 (a run that waits on itself hangs: "hung" after 20 s).
set -u
pelagor=$1 trials=${2:-80} threads=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir seed
for i in $(seq 0 39); do python3 "$here/make_png.py" seed/f$i.png 2 2 $i; done
lost=0 refused=0
t=0
while [ $t -lt "$trials" ]; do
  rm -rf d && cp -r seed d
  for i in $(seq 0 39); do printf 'd/f%s.png\0\n' $i; done > list
  "$pelagor" -t "$threads" --files-from list >/dev/null 2>err &
  pid=$!
  sleep "0.$(shuf -i 02-40 -n 1)"
  kill -INT $pid 2>/dev/null
  wait $pid
  status=$?
  missing=0
  for i in $(seq 0 39); do [ -e d/f$i.png ] || missing=$((missing + 1)); done
  [ $missing -gt 0 ] && lost=$((lost + 1))
  grep -q 'NUL' err && refused=$((refused + 1))
  t=$((t + 1))
done
echo "interrupted runs: $trials at -t $threads; originals lost in $lost; entries refused in $refused"
rm -rf d && cp -r seed d
(cd d && find . -name '*.png' -print0) > list0
(cd d && timeout 20 "$pelagor" --files-from - <../list0 >/dev/null 2>&1)
status=$?
[ $status -eq 124 ] && echo "find -print0 without -0: hung" || echo "find -print0 without -0: exit $status"
