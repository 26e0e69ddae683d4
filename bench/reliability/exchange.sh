#!/bin/sh
# exchange.sh PELAGOR [TRIALS]: another program renames its own new image over a.png a random
# moment (0-60 us without backups, 0-3 ms with: the span of pelagor's last checks and move) after
# pelagor has closed its temporary file. Counts the trials in which that program's version was
# lost while pelagor reported success (a.png ends as pelagor's rewrite of the old image).
set -u
pelagor=$1 trials=${2:-500}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/racer" "$here/racer.c" || exit 1
python3 "$here/make_png.py" "$work/A.png" 32 32 1
python3 "$here/make_png.py" "$work/B.png" 32 32 2
mkdir "$work/ref" && cp "$work/A.png" "$work/ref/a.png"
"$pelagor" --no-backup "$work/ref/a.png" > /dev/null
for mode in --no-backup --threads=1; do
  [ "$mode" = --no-backup ] && spread=60 || spread=3000
  lost=0 failed=0 t=0
  while [ $t -lt "$trials" ]; do
    rm -rf "$work/t" && mkdir "$work/t"
    cp "$work/A.png" "$work/t/a.png" && cp "$work/B.png" "$work/t/b.new"
    "$work/racer" "$work/t" "$work/t/b.new" $spread $t > "$work/racer.out" &
    racer=$!
    while ! grep -q ready "$work/racer.out" 2>/dev/null; do :; done
    "$pelagor" -t 1 $mode "$work/t/a.png" > /dev/null 2>&1
    status=$?
    wait $racer
    if grep -q renamed "$work/racer.out"; then
      if [ $status -eq 0 ] && cmp -s "$work/t/a.png" "$work/ref/a.png"; then lost=$((lost + 1)); fi
      [ $status -ne 0 ] && failed=$((failed + 1))
    fi
    t=$((t + 1))
  done
  echo "$trials trials ($mode): the other program's version lost while pelagor succeeded in $lost; pelagor failed the file (its version kept) in $failed"
done
