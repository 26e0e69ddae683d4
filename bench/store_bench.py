#!/usr/bin/env python3
"""The result store's benchmark: a tree of held-out clip art (Debian's openclipart-png) run four
ways with one store: the first run (everything recompressed and recorded), the second run over the
unchanged tree, --check over it, and a run after 5 files went back to their originals; each
with its wall time (median of the repeats for the fast ones), its share of the first run's, and
the peak resident memory (/usr/bin/time -v). The 5 changed files are also timed alone, without a
store, for what the run after the change should cost. Then the store's size per 1,000 files,
from the clip-art store and from one of 2,000 tiny generated images.

The clip art is a fixed sample of small files (1 to 12 KB, every n-th of the sorted list) so that
the first run stays cheap on a small shared machine; the store's cost per file does not depend on
the file's size beyond reading and hashing its bytes.

Goals: the second run and --check at most 2% of the first; after 5 of 200 files changed, the time
of those 5 plus at most 2% of the first.

Usage: bench/store_bench.py --pelagor PELAGOR --work FOLDER [--files 200] [--repeats 5]
"""
import argparse
import os
import random
import re
import shutil
import sqlite3
import statistics
import struct
import subprocess
import sys
import time
import zlib

CLIPART_FOLDER = "/usr/share/openclipart/png"
SMALLEST, LARGEST = 1_000, 12_000
CHANGED = 5


def clipart_sample(count):
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(CLIPART_FOLDER)
                   for name in names if name.endswith(".png"))
    small = [f for f in files if SMALLEST <= os.path.getsize(f) <= LARGEST]
    if len(small) < count:
        sys.exit(f"only {len(small)} clip-art files of {SMALLEST}-{LARGEST} bytes in {CLIPART_FOLDER}")
    step = len(small) // count
    return small[step // 2::step][:count]


def timed(command):
    """Wall seconds and peak resident kilobytes of one run of `command` (its status must be 0,
    or 1 for --check)."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-v", *command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if result.returncode not in (0, 1) or "result store" in result.stderr:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}):\n{result.stderr}")
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    return wall, peak


def tiny_png(seed):
    rng = random.Random(seed)
    width, height = rng.randrange(1, 9), rng.randrange(1, 9)
    raw = b"".join(b"\0" + rng.randbytes(width * 3) for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def store_entries(store):
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as database:
        return database.execute("SELECT count(*) FROM results").fetchone()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pelagor", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    tree, five, store = (os.path.join(work, n) for n in ("tree", "five", "store/results.sqlite"))
    sample = clipart_sample(args.files)
    placed = []
    for i, source in enumerate(sample):
        folder = os.path.join(tree, f"part{i % 4}")
        os.makedirs(folder, exist_ok=True)
        placed.append(os.path.join(folder, f"{i:03d}-{os.path.basename(source)}"))
        shutil.copyfile(source, placed[-1])
    total = sum(os.path.getsize(f) for f in placed)
    print(f"{len(placed)} clip-art files, {total / len(placed) / 1000:.1f} KB on average, "
          f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.2f}")

    run = [args.pelagor, "--no-backup", "--cache", store]
    rows = []
    first = timed([*run, tree])
    rows.append(("first run (all recompressed, recorded)", first))
    fast = {"second run (unchanged tree)": [*run, tree],
            "--check (unchanged tree)": [*run, "--check", tree]}
    for label, command in fast.items():
        times = [timed(command) for _ in range(args.repeats)]
        rows.append((label, (statistics.median(t[0] for t in times), max(t[1] for t in times))))

    changed = placed[:: len(placed) // CHANGED][:CHANGED]
    os.makedirs(five)
    for path in changed:
        shutil.copyfile(sample[placed.index(path)], path)
        shutil.copyfile(sample[placed.index(path)], os.path.join(five, os.path.basename(path)))
    alone = timed([args.pelagor, "--no-backup", "--no-cache", five])
    after = timed([*run, tree])
    rows.append((f"{CHANGED} changed files alone, no store", alone))
    rows.append((f"after {CHANGED} of {len(placed)} files changed", after))

    print(f"{'run':<42}{'wall s':>9}{'of first':>10}{'peak MB':>9}")
    for label, (wall, peak) in rows:
        print(f"{label:<42}{wall:>9.3f}{100 * wall / first[0]:>9.2f}%{peak / 1024:>9.1f}")
    print(f"after the change minus the {CHANGED} alone: {after[0] - alone[0]:.3f} s "
          f"({100 * (after[0] - alone[0]) / first[0]:.2f}% of the first run)")

    entries = store_entries(store)
    size = os.path.getsize(store)
    print(f"store: {entries} entries, {size} bytes: {size / entries * 1000 / 1024:.1f} KiB per "
          f"1,000 files")
    tiny_folder, tiny_store = os.path.join(work, "tiny"), os.path.join(work, "tiny-store.sqlite")
    os.makedirs(tiny_folder)
    for i in range(2000):
        with open(os.path.join(tiny_folder, f"{i:04d}.png"), "wb") as out:
            out.write(tiny_png(i))
    tiny_first = timed([args.pelagor, "--no-backup", "--cache", tiny_store, tiny_folder])
    tiny_second = timed([args.pelagor, "--no-backup", "--cache", tiny_store, tiny_folder])
    entries, size = store_entries(tiny_store), os.path.getsize(tiny_store)
    print(f"2,000 tiny images: store of {entries} entries, {size} bytes: "
          f"{size / entries * 1000 / 1024:.1f} KiB per 1,000 files; first run {tiny_first[0]:.2f} s, "
          f"second {tiny_second[0]:.3f} s ({1e6 * tiny_second[0] / 2000:.0f} us per file), "
          f"peak {tiny_second[1] / 1024:.1f} MB")
    print(f"load {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
