#!/bin/sh
# walk_escape.sh PELAGOR: root walks a tree in which user 12345 owns tree/u, and counts the files
# outside the tree (in root-only folders) that the run changed or gave a backup, in four cases:
#   1 u/pics -> outside/ (a link to a folder)       2 u/b.png -> outside/b.png (a link to a file)
#   3 u/d, a real folder, exchanged with a link to secret/ all through the run (40 files)
#   4 cases 1 and 2 with --no-backup: changed files outside with no copy left
# Needs root (chown, a second user for the exchanges).
set -u
pelagor=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work"

setup() {
  rm -rf outside secret tree && mkdir -p outside secret tree/u/d && chmod 700 outside secret
  python3 "$here/make_png.py" outside/a.png 24 16 1
  python3 "$here/make_png.py" outside/b.png 24 16 2
  for i in $(seq 0 39); do
    python3 "$here/make_png.py" secret/p$i.png 24 16 $((i + 10))
    cp secret/p$i.png tree/u/d/p$i.png
  done
  ln -s "$work/outside" tree/u/pics
  ln -s "$work/outside/b.png" tree/u/b.png
  ln -s "$work/secret" tree/u/e
  chown -R -h 12345:12345 tree/u
  (cd outside && md5sum *) > outside.sums
  (cd secret && md5sum *) > secret.sums
}

# Files outside that changed or gained a name.
changed() {
  folder=$1
  n=$( (cd "$folder" && md5sum -c --quiet "../$folder.sums" 2>/dev/null) | grep -c FAILED)
  extra=$(($(ls "$folder" | wc -l) - $(wc -l < "$folder.sums")))
  echo "$n changed, $extra new names"
}

setup
"$pelagor" -t 2 tree > log 2>&1
echo "case 1 (link to a folder): outside $(changed outside)"
echo "case 2 (link to a file):   outside/b.png $(cd outside && md5sum -c --quiet ../outside.sums 2>/dev/null | grep -c '^b.png') changed"
setup
python3 - "$work/tree/u/d" "$work/tree/u/e" <<'PY' &
import ctypes, os, sys
os.setgid(12345); os.setuid(12345)
libc = ctypes.CDLL(None, use_errno=True)
a, b = sys.argv[1].encode(), sys.argv[2].encode()
while True:
    libc.renameat2(-100, a, -100, b, 2)
PY
swapper=$!
sleep 0.2
"$pelagor" -t 2 tree > log 2>&1
kill $swapper; wait $swapper 2>/dev/null
echo "case 3 (folder swapped for a link, 40 files): secret $(changed secret)"
setup
"$pelagor" -t 2 --no-backup tree > log 2>&1
echo "case 4 (--no-backup): outside $(changed outside)"
