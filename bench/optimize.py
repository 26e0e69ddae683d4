#!/usr/bin/python3
"""The -O benchmark: total bytes and CPU seconds of `pelagor -O -t 1` against zopflipng (default),
`zopflipng -m --filters=0me` and `optipng -o2` on two sets, and a check that every output shows
its input's pixels.

  mixed    PNGs that Debian packages ship: documentation screenshots, diagrams and plots
           (/usr/share/doc, /usr/share/info; at most 1.3 million pixels each) and icons
           (/usr/share/icons, every 12th of the sorted list), the same files on every machine
           with the same packages
  clipart  the clip art bench/make_corpus.py picks from Debian's openclipart-png

CPU is user + system time of the tool's processes (wait4). Each tool works on a fresh copy of
the set, one file after another, one thread. Pixels are compared with Pillow (python3-pil) as
RGBA, or as 16-bit samples where the input has them.

Usage: bench/optimize.py --pelagor PELAGOR --work FOLDER [--sets mixed,clipart]
                         [--corpus CORPUS_FOLDER] [--tools pelagor,zopflipng,...]
"""
import argparse
import os
import shutil
import subprocess
import sys

from PIL import Image

MOST_PIXELS = 1_300_000
ICON_STEP = 12


def pngs(folder):
    return sorted(os.path.join(root, f) for root, _, names in os.walk(folder)
                  for f in names if f.endswith(".png"))


def is_png(path):
    with open(path, "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


def mixed_set(folder):
    """Copies the mixed set into `folder` (flat, numbered names keep the order)."""
    chosen = []
    for root in ("/usr/share/doc", "/usr/share/info"):
        for path in pngs(root):
            if os.path.islink(path) or not is_png(path) or os.path.getsize(path) < 2048:
                continue
            with Image.open(path) as image:
                if image.width * image.height <= MOST_PIXELS:
                    chosen.append(path)
    icons = [p for p in pngs("/usr/share/icons")
             if not os.path.islink(p) and is_png(p) and os.path.getsize(p) >= 2048]
    chosen += icons[::ICON_STEP]
    os.makedirs(folder)
    for i, path in enumerate(chosen):
        shutil.copyfile(path, os.path.join(folder, f"{i:03d}-{os.path.basename(path)}"))


TOOLS = {
    "pelagor": lambda pelagor, files: [[pelagor, "-O", "-t", "1", "--no-backup", *files]],
    "zopflipng": lambda pelagor, files: [["zopflipng", "-y", f, f] for f in files],
    "zopflipng-m-0me": lambda pelagor, files: [["zopflipng", "-y", "-m", "--filters=0me", f, f]
                                               for f in files],
    "optipng-o2": lambda pelagor, files: [["optipng", "-o2", "-quiet", *files]],
}


def run(commands):
    cpu = 0.0
    for command in commands:
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        stderr = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"failed ({code}): {' '.join(command)}\n{stderr.decode(errors='replace')}")
        cpu += usage.ru_utime + usage.ru_stime
    return cpu


def pixels(path):
    with Image.open(path) as image:
        if image.mode in ("I;16", "I;16B", "I"):
            return image.mode, image.size, image.tobytes()
        if image.mode == "RGBA" or image.mode == "RGB" or image.mode == "P" or image.mode == "L" \
                or image.mode == "LA" or image.mode == "1":
            return "RGBA", image.size, image.convert("RGBA").tobytes()
        return image.mode, image.size, image.tobytes()


def bench(name, source, work, pelagor, chosen):
    files = pngs(source)
    before = sum(os.path.getsize(f) for f in files)
    print(f"\n== {name}: {len(files)} files, {before:,} bytes", flush=True)
    print(f"{'tool':<18} {'bytes':>12} {'vs zopflipng':>13} {'CPU s':>9} {'vs zopflipng':>13}"
          f"  pixels")
    rows = {}
    for label in chosen:
        folder = os.path.join(work, name, label)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(source, folder)
        copies = pngs(folder)
        cpu = run(TOOLS[label](pelagor, copies))
        size = sum(os.path.getsize(f) for f in copies)
        same = sum(pixels(a) == pixels(b) for a, b in zip(files, copies))
        rows[label] = (size, cpu, same)
        ref = rows.get("zopflipng")
        ratio = lambda a, b: f"{a / b:13.3f}" if b else f"{'':13}"
        print(f"{label:<18} {size:>12,} {ratio(size, ref[0]) if ref else '':>13} {cpu:9.1f} "
              f"{ratio(cpu, ref[1]) if ref else '':>13}  {same}/{len(files)} equal", flush=True)
    if "pelagor" in rows and "zopflipng" in rows:
        p, z = rows["pelagor"], rows["zopflipng"]
        print(f"pelagor -O against zopflipng: bytes {p[0] / z[0]:.4f} (goal <= 1), "
              f"CPU {p[1] / z[1]:.3f} (goal <= 0.333)")
    return all(r[2] == len(files) for r in rows.values())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pelagor", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--corpus", help="bench/make_corpus.py's folder, for the clip art")
    parser.add_argument("--sets", default="mixed,clipart")
    parser.add_argument("--tools", default="zopflipng,pelagor,zopflipng-m-0me,optipng-o2")
    args = parser.parse_args()
    chosen = args.tools.split(",")
    ok = True
    for name in args.sets.split(","):
        source = os.path.join(args.work, "sets", name)
        if name == "mixed" and not os.path.isdir(source):
            mixed_set(source)
        elif name == "clipart":
            source = os.path.join(args.corpus or "", "clipart")
            if not args.corpus or not pngs(source):
                print("\n== clipart: no files (needs --corpus and openclipart-png)")
                continue
        ok &= bench(name, source, args.work, args.pelagor, chosen)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
