#!/bin/sh
# budget.sh PELAGOR [TRIALS]: two copies of one valid 1024x1024 PNG under an address-space limit of
# 512 MiB at -t 2 (a dry run: nothing on disk changes). Each fits the budget alone; counts the
# trials in which one was refused as malformed anyway.
set -u
pelagor=$1 trials=${2:-28}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_png.py" "$work/a.png" 1024 1024 1 smooth
cp "$work/a.png" "$work/b.png"
refused=0 t=0
while [ $t -lt "$trials" ]; do
  prlimit --as=536870912 "$pelagor" -n -t 2 "$work/a.png" "$work/b.png" > "$work/log" 2>&1
  grep -q '异常的PNG文件。' "$work/log" && refused=$((refused + 1))
  t=$((t + 1))
done
echo "two fitting files under --as=512M at -t 2: one refused in $refused of $trials trials"
