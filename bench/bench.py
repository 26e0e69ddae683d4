#!/usr/bin/env python3
"""Runs pelagor and the PNG optimizers people use instead on the same files and prints, per set
of files, a table: total wall time (median of the repeats), time against zopflipng, total output
bytes, and pelagor's share of time spent outside Zopfli.

Every run works on a fresh copy of the set; the tools run one after another within a repeat, so
that a change in the machine's load touches all of them alike. Called by bench/run.sh.

Usage: bench/bench.py --pelagor PELAGOR_TIMED --corpus FOLDER --work FOLDER [--repeats N]
                      [--sets large,batch]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time


def pngs(folder):
    return sorted(os.path.join(root, f) for root, _, names in os.walk(folder)
                  for f in names if f.endswith(".png"))


def tools(pelagor):
    """(label, command maker); a maker gets the copied folder and its PNG files."""
    return [
        ("pelagor (default threads)", lambda d, files: [[pelagor, "--no-backup", d]]),
        ("pelagor --threads=1", lambda d, files: [[pelagor, "--no-backup", "--threads=1", d]]),
        ("zopflipng --iterations=15 --filters=p",
         lambda d, files: [["zopflipng", "-y", "--iterations=15", "--filters=p", f, f]
                           for f in files]),
        ("advpng -z -4", lambda d, files: [["advpng", "-z", "-4", "-q", *files]]),
        ("optipng -o2", lambda d, files: [["optipng", "-o2", "-quiet", *files]]),
    ]


def run_once(commands, folder):
    """Wall seconds for the commands in turn, output bytes, Zopfli seconds (pelagor only)."""
    zopfli = None
    start = time.monotonic()
    for command in commands:
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        if result.returncode != 0:
            sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stderr}")
        found = re.search(r"zopfli-seconds: ([0-9.]+)", result.stderr)
        if found:
            zopfli = (zopfli or 0.0) + float(found.group(1))
    wall = time.monotonic() - start
    return wall, sum(os.path.getsize(f) for f in pngs(folder)), zopfli


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def bench_set(name, source, work, pelagor, repeats):
    files = pngs(source)
    raw_note = f"{len(files)} files, {sum(os.path.getsize(f) for f in files):,} bytes in"
    print(f"\n== {name}: {raw_note}; load average before: {load()}", flush=True)
    results = {label: [] for label, _ in tools(pelagor)}
    outputs = {}
    for repeat in range(repeats):
        for label, make in tools(pelagor):
            folder = os.path.join(work, name, re.sub(r"[^a-z0-9]+", "-", label.lower()))
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(source, folder)
            wall, size, zopfli = run_once(make(folder, pngs(folder)), folder)
            results[label].append((wall, size, zopfli))
            outputs[label] = {os.path.relpath(f, folder): open(f, "rb").read()
                              for f in pngs(folder)}
            print(f"   repeat {repeat + 1}: {label}: {wall:.2f} s (load average {load()})",
                  flush=True)
    identical = outputs["pelagor (default threads)"] == outputs["pelagor --threads=1"]

    reference = statistics.median(w for w, _, _ in results["zopflipng --iterations=15 --filters=p"])
    print(f"load average after: {load()}")
    print(f"{'tool':40} {'wall s (median)':>16} {'vs zopflipng':>13} {'output bytes':>14}"
          f" {'outside Zopfli':>15}")
    for label, runs in results.items():
        wall = statistics.median(w for w, _, _ in runs)
        size = runs[-1][1]
        outside = "-"
        if label == "pelagor --threads=1":
            # One thread: wall time minus the time inside Zopfli is everything else.
            shares = [(w - z) / w for w, _, z in runs if z is not None]
            outside = f"{100 * statistics.median(shares):.2f} %" if shares else "?"
        print(f"{label:40} {wall:16.2f} {wall / reference:13.2f} {size:14,} {outside:>15}")
    print(f"pelagor's files with default threads and with one thread are byte-identical: "
          f"{'yes' if identical else 'NO'}")
    return identical


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pelagor", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--sets", default="large,batch")
    args = parser.parse_args()
    print(f"{os.cpu_count()} hardware threads; {args.repeats} repeats; "
          f"pelagor_timed is the pelagor command with its Zopfli calls timed")
    ok = True
    for name in args.sets.split(","):
        ok &= bench_set(name, os.path.join(args.corpus, name), args.work, args.pelagor,
                        args.repeats)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
