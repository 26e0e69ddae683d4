#!/usr/bin/env python3
"""Runs pelagor and the PNG optimizers people use instead on the same files and prints, per set
of files, a table: total wall time (median of the repeats), time against zopflipng run one file
after another, peak memory (the largest resident size of any one process of the run), total
output bytes, and pelagor's share of time spent outside Zopfli; then the ratios the speed goals
name, among them pelagor's CPU per core against libdeflate-gzip -12 (libdeflate's slowest,
near-optimal level) on the same raw data: each file's IDAT data, inflated, in a file of its own.

Every run works on a fresh copy of the set; the tools run one after another within a repeat, so
that a change in the machine's load touches all of them alike. The load average is printed before
and after each run: on a shared machine wall times are only as good as it. Called by bench/run.sh.

Usage: bench/bench.py --pelagor PELAGOR_TIMED --corpus FOLDER --work FOLDER [--repeats N]
                      [--sets typical,clipart,large,batch]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import zlib

PELAGOR = "pelagor (default threads)"
PELAGOR_1 = "pelagor --threads=1"
ZOPFLIPNG = "zopflipng --iterations=15 --filters=p"
ZOPFLIPNG_2 = "zopflipng, two at a time (xargs -P2)"
ZOPFLIPNG_ARGS = ["-y", "--iterations=15", "--filters=p"]
LIBDEFLATE = "libdeflate-gzip -12"


def pngs(folder):
    return sorted(os.path.join(root, f) for root, _, names in os.walk(folder)
                  for f in names if f.endswith(".png"))


def tools(pelagor, others):
    """(label, command maker); a maker gets the copied folder and its PNG files."""
    chosen = [
        # Without the result store: every repeat measures the recompression, and nothing is
        # written to the home folder (bench/store_bench.py measures the store).
        (PELAGOR, lambda d, files: [[pelagor, "--no-backup", "--no-cache", d]]),
        (PELAGOR_1, lambda d, files: [[pelagor, "--no-backup", "--no-cache", "--threads=1", d]]),
        (ZOPFLIPNG, lambda d, files: [["zopflipng", *ZOPFLIPNG_ARGS, f, f] for f in files]),
        (ZOPFLIPNG_2, lambda d, files: [
            ["sh", "-c", 'printf "%s\\0" "$@" | xargs -0 -P2 -I{} zopflipng '
             + " ".join(ZOPFLIPNG_ARGS) + " {} {}", "sh", *files]]),
    ]
    if others:
        chosen += [
            ("advpng -z -4", lambda d, files: [["advpng", "-z", "-4", "-q", *files]]),
            ("optipng -o2", lambda d, files: [["optipng", "-o2", "-quiet", *files]]),
        ]
    return chosen


def run_once(commands, folder):
    """Wall seconds for the commands in turn, output bytes, Zopfli seconds (pelagor only), peak
    resident kilobytes of any one process (wait4 reports a child's and its waited descendants'),
    CPU seconds (user and system, the children's and their waited descendants')."""
    zopfli = None
    peak = 0
    cpu = 0.0
    start = time.monotonic()
    for command in commands:
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
        stderr = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            sys.exit(f"failed ({process.returncode}): {' '.join(command)}\n{stderr}")
        peak = max(peak, usage.ru_maxrss)
        cpu += usage.ru_utime + usage.ru_stime
        found = re.search(r"zopfli-seconds: ([0-9.]+)", stderr)
        if found:
            zopfli = (zopfli or 0.0) + float(found.group(1))
    wall = time.monotonic() - start
    return wall, sum(os.path.getsize(f) for f in pngs(folder)), zopfli, peak, cpu


def raw_image_data(path):
    """The file's IDAT chunks joined and inflated: the data the deflate compresses."""
    with open(path, "rb") as f:
        data = f.read()
    joined = bytearray()
    at = 8
    while at + 12 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        if data[at + 4:at + 8] == b"IDAT":
            joined += data[at + 8:at + 8 + length]
        at += 12 + length
    return zlib.decompress(bytes(joined))


def libdeflate_cpu(files, work, repeats):
    """The median over the repeats of libdeflate-gzip -12's CPU seconds over every file's raw
    image data, one file after another."""
    folder = os.path.join(work, "raw")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    raws = []
    for i, f in enumerate(files):
        raws.append(os.path.join(folder, f"{i:04}.raw"))
        with open(raws[-1], "wb") as out:
            out.write(raw_image_data(f))
    runs = []
    for _ in range(repeats):
        cpu = 0.0
        for raw in raws:
            process = subprocess.Popen(["libdeflate-gzip", "-12", "-c", raw],
                                       stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(process.pid, 0)
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit(f"failed: libdeflate-gzip -12 -c {raw}")
            cpu += usage.ru_utime + usage.ru_stime
        runs.append(cpu)
    return statistics.median(runs), sum(os.path.getsize(r) for r in raws)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def bench_set(name, source, work, pelagor, repeats):
    files = pngs(source)
    if not files:
        print(f"\n== {name}: no files (the clip-art sets need openclipart-png)")
        return True
    raw_note = f"{len(files)} files, {sum(os.path.getsize(f) for f in files):,} bytes in"
    print(f"\n== {name}: {raw_note}; load average before: {load()}", flush=True)
    chosen = tools(pelagor, others=name in ("large", "batch"))
    results = {label: [] for label, _ in chosen}
    outputs = {}
    for repeat in range(repeats):
        for label, make in chosen:
            folder = os.path.join(work, name, re.sub(r"[^a-z0-9]+", "-", label.lower()))
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(source, folder)
            result = run_once(make(folder, pngs(folder)), folder)
            results[label].append(result)
            outputs[label] = {os.path.relpath(f, folder): open(f, "rb").read()
                              for f in pngs(folder)}
            print(f"   repeat {repeat + 1}: {label}: {result[0]:.2f} s (load average {load()})",
                  flush=True)
    identical = outputs[PELAGOR] == outputs[PELAGOR_1]

    wall = {label: statistics.median(r[0] for r in runs) for label, runs in results.items()}
    print(f"load average after: {load()}")
    print(f"{'tool':40} {'wall s (median)':>16} {'vs zopflipng':>13} {'peak MB':>8}"
          f" {'output bytes':>14} {'outside Zopfli':>15}")
    for label, runs in results.items():
        peak = max(r[3] for r in runs) / 1024
        outside = "-"
        if label == PELAGOR_1:
            # One thread: wall time minus the time inside the deflate is everything else.
            shares = [(w - z) / w for w, _, z, *_ in runs if z is not None]
            outside = f"{100 * statistics.median(shares):.2f} %" if shares else "?"
        print(f"{label:40} {wall[label]:16.2f} {wall[label] / wall[ZOPFLIPNG]:13.2f} {peak:8.1f}"
              f" {runs[-1][1]:14,} {outside:>15}")
    print(f"ratios: pelagor --threads=1 / zopflipng {wall[PELAGOR_1] / wall[ZOPFLIPNG]:.2f}; "
          f"pelagor / zopflipng {wall[PELAGOR] / wall[ZOPFLIPNG]:.2f}; "
          f"pelagor / zopflipng two at a time {wall[PELAGOR] / wall[ZOPFLIPNG_2]:.2f}")
    deflate_cpu, raw_bytes = libdeflate_cpu(files, os.path.join(work, name), repeats)
    one_thread_cpu = statistics.median(r[4] for r in results[PELAGOR_1])
    in_zopfli = statistics.median(r[2] for r in results[PELAGOR_1])
    print(f"per core, on the same {raw_bytes:,} bytes of raw data: {LIBDEFLATE} {deflate_cpu:.2f} s "
          f"of CPU; pelagor --threads=1 {one_thread_cpu:.2f} s ({one_thread_cpu / deflate_cpu:.2f}x), "
          f"in its deflate {in_zopfli:.2f} s ({in_zopfli / deflate_cpu:.2f}x)")
    print(f"pelagor's files with default threads and with one thread are byte-identical: "
          f"{'yes' if identical else 'NO'}")
    return identical


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pelagor", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--sets", default="typical,clipart")
    args = parser.parse_args()
    print(f"{os.cpu_count()} hardware threads; {args.repeats} repeats; "
          f"pelagor_timed is the pelagor command with its deflate calls timed")
    ok = True
    for name in args.sets.split(","):
        ok &= bench_set(name, os.path.join(args.corpus, name), args.work, args.pelagor,
                        args.repeats)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
