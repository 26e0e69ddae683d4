#!/usr/bin/env python3
"""Writes the benchmark's corpus: generated PNG images, the same bytes on every run, and held-out
real clip art when Debian's openclipart-png is installed.

  FOLDER/large/    one RGB image of about 9.6 MB of raw (filtered) data
  FOLDER/batch/    every colour type (grey, RGB, palette, grey + alpha, RGBA; 8 bits), plain and
                   Adam7-interlaced, at about 10 KB and 120 KB of raw data, and each colour type
                   once at about 1.2 MB (25 images, 7.4 MB of raw data)
  FOLDER/typical/  one clip-art file of about 0.45 MB raw data (under one Zopfli master block)
  FOLDER/clipart/  12 clip-art files under 1 MB raw data each

The clip art is a fixed sample: every 40th file of the sorted list, from the 20th.
The generated pictures are smooth gradients and waves with shapes, soft edges and a little grain,
filtered with Sub (palette images: None) and deflated with zlib level 6, as a common encoder would.

Usage: bench/make_corpus.py FOLDER
"""
import math
import os
import random
import shutil
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
NAMES = {0: "grey", 2: "rgb", 3: "palette", 4: "grey-alpha", 6: "rgba"}
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2))
CLIPART_FOLDER = "/usr/share/openclipart/png"
CLIPART_SAMPLE = 200
TYPICAL_RAW = 450_000
CLIPART_BATCH = 12


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pixels(width, height, colour, seed):
    """Unfiltered rows of the picture, one bytes object per row."""
    rng = random.Random(seed)
    channels = CHANNELS[colour]
    waves = []
    for c in range(channels):
        fx, fy = rng.uniform(0.01, 0.05), rng.uniform(0.01, 0.05)
        ax, ay = rng.uniform(20, 60), rng.uniform(20, 60)
        waves.append(([int(ax * math.sin(x * fx + c) + x * 96 / max(width, 1)) for x in range(width)],
                      [int(ay * math.cos(y * fy + c) + y * 96 / max(height, 1)) for y in range(height)]))
    # Flat shapes, as in drawings and screenshots: rectangles of one colour.
    shapes = []
    for _ in range(12):
        x0, y0 = rng.randrange(width), rng.randrange(height)
        shapes.append((x0, y0, x0 + rng.randrange(1, width // 3 + 2), y0 + rng.randrange(1, height // 3 + 2),
                       [rng.randrange(256) for _ in range(channels)]))
    grain = bytes(range(4)) * 64  # maps a random byte to 0..3
    rows = []
    for y in range(height):
        noise = rng.randbytes(width * channels).translate(grain)
        row = bytearray(width * channels)
        for c in range(channels):
            wx, wy = waves[c]
            base = wy[y] + 64
            if colour == 3:
                row[c::channels] = bytes(((v + base) // 8) % 64 for v in wx)
            elif colour in (4, 6) and c == channels - 1:  # alpha: opaque with a soft edge
                row[c::channels] = bytes(255 if v + base > 96 else max(0, (v + base) * 2) for v in wx)
            else:
                row[c::channels] = bytes((v + base + n) & 255
                                         for v, n in zip(wx, noise[c::channels]))
        for x0, y0, x1, y1, colours in shapes:
            if y0 <= y < y1:
                x1 = min(x1, width)
                for c in range(channels):
                    value = colours[c] % 64 if colour == 3 else colours[c]
                    row[x0 * channels + c:x1 * channels:channels] = bytes([value]) * (x1 - x0)
        rows.append(bytes(row))
    return rows


def filtered(rows, channels, colour):
    """Filter byte and filtered bytes per row: Sub, or None for palette images."""
    out = []
    for row in rows:
        if colour == 3:
            out.append(b"\x00" + row)
        else:
            prev = bytes(channels) + row[:-channels] if channels <= len(row) else bytes(len(row))
            out.append(b"\x01" + bytes((a - b) & 255 for a, b in zip(row, prev)))
    return out


def raw_data(width, height, colour, interlace, seed):
    channels = CHANNELS[colour]
    rows = pixels(width, height, colour, seed)
    if not interlace:
        return b"".join(filtered(rows, channels, colour))
    parts = []
    for x0, y0, dx, dy in ADAM7:
        if x0 >= width or y0 >= height:
            continue
        sub = []
        for y in range(y0, height, dy):
            row = rows[y]
            sub.append(b"".join(row[x * channels:(x + 1) * channels] for x in range(x0, width, dx)))
        parts.extend(filtered(sub, channels, colour))
    return b"".join(parts)


def write_png(path, width, height, colour, interlace, seed):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, interlace)
    pieces = [chunk(b"IHDR", ihdr)]
    if colour == 3:
        palette = bytes(v for i in range(64) for v in (i * 4, 255 - i * 3, (i * 37) % 256))
        pieces.append(chunk(b"PLTE", palette))
    pieces.append(chunk(b"IDAT", zlib.compress(raw_data(width, height, colour, interlace, seed), 6)))
    pieces.append(chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"".join(pieces))


def side(raw_bytes, colour):
    return max(8, int(math.sqrt(raw_bytes / CHANNELS[colour])))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(os.path.join(folder, "large"), exist_ok=True)
    write_png(os.path.join(folder, "large", "large-rgb.png"), 2000, 1600, 2, 0, 1)
    batch = os.path.join(folder, "batch")
    os.makedirs(batch, exist_ok=True)
    seed = 10
    images = [(label, raw_bytes, colour, interlace)
              for label, raw_bytes in (("10k", 10_000), ("120k", 120_000))
              for colour in sorted(CHANNELS) for interlace in (0, 1)]
    # Above one master block: every colour type once, interlaced every other time.
    images += [("1200k", 1_200_000, colour, i % 2) for i, colour in enumerate(sorted(CHANNELS))]
    for label, raw_bytes, colour, interlace in images:
        seed += 1
        n = side(raw_bytes, colour)
        name = f"{label}-{NAMES[colour]}{'-adam7' if interlace else ''}.png"
        write_png(os.path.join(batch, name), n, n, colour, interlace, seed)
    if os.path.isdir(CLIPART_FOLDER):
        write_clipart(folder)


def raw_size(path):
    """The inflated size of the PNG's joined IDAT data, or None when it does not inflate."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat = 8, b""
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    try:
        return len(zlib.decompress(idat))
    except zlib.error:
        return None


def write_clipart(folder):
    files = sorted(os.path.join(root, f) for root, _, names in os.walk(CLIPART_FOLDER)
                   for f in names if f.endswith(".png"))
    step = max(1, len(files) // CLIPART_SAMPLE)
    sample = [(path, raw_size(path)) for path in files[step // 2::step][:CLIPART_SAMPLE]]
    sample = [(path, size) for path, size in sample if size and size < 1_000_000]
    typical = min(sample, key=lambda item: abs(item[1] - TYPICAL_RAW))
    batch = [item for item in sample if item != typical][:CLIPART_BATCH]
    for name, chosen in (("typical", [typical]), ("clipart", batch)):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
        for i, (path, _) in enumerate(chosen):
            shutil.copyfile(path, os.path.join(folder, name, f"{i:02d}-{os.path.basename(path)}"))

if __name__ == "__main__":
    main()
