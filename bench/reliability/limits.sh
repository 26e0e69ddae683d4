#!/bin/sh
# limits.sh PELAGOR: a run started under nohup and sent SIGHUP mid-file, and a run under ulimit -f
# smaller than the first result. Prints each run's exit status and what it left.
set -u
pelagor=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/make_png.py" big.png 300 300 1
python3 "$here/make_png.py" slow.png 600 600 3
python3 "$here/make_png.py" small.png 4 4 2
cp slow.png hup.png
nohup "$pelagor" -t 1 --no-backup hup.png > hup.log 2>/dev/null &
pid=$!
while ! grep -q '准备重新压缩。' hup.log 2>/dev/null; do sleep 0.01; done
kill -HUP $pid
wait $pid
echo "nohup, SIGHUP mid-file: exit $?, $(grep -c '压缩文件完毕' hup.log) file rewritten"
(ulimit -f 16; "$pelagor" -t 1 --no-backup big.png small.png > fsize.log 2>&1)
echo "ulimit -f 16 (8 KiB): exit $?, $(grep -c '保存文件失败' fsize.log) save failed, $(grep -c '压缩文件完毕' fsize.log) rewritten, $(ls | grep -c '\.tmp$') .tmp left"
