#!/usr/bin/env python3
"""Writes the bundled sample images: small PNGs of different kinds, deflated the quick way (zlib
level 1) and carrying the usual extra chunks, so that a run shows what Pelagor gains.

Usage: samples/make_samples.py [FOLDER]   (default: the folder of this script)
"""
import math
import os
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, colour, rows, extra_before=(), extra_after=(), interlace=0):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    data = zlib.compress(b"".join(rows), 1)
    parts = [chunk(b"IHDR", ihdr), *extra_before]
    # Split the image data over several IDAT chunks, as many encoders do.
    step = max(1, len(data) // 3)
    parts += [chunk(b"IDAT", data[i:i + step]) for i in range(0, len(data), step)]
    parts += [*extra_after, chunk(b"IEND", b"")]
    return b"\x89PNG\r\n\x1a\n" + b"".join(parts)


def gradient_rgb(w, h):
    return [b"\x00" + bytes(v for x in range(w) for v in ((x * 255) // w, (y * 255) // h, 128))
            for y in range(h)]


def disc_rgba(w, h):
    rows = []
    for y in range(h):
        row = bytearray(b"\x00")
        for x in range(w):
            d = math.hypot(x - w / 2, y - h / 2) / (w / 2)
            alpha = 0 if d > 1 else int(255 * (1 - d * d))
            row += bytes((200, 60 + x % 64, 40, alpha))
        rows.append(bytes(row))
    return rows


def grey16(w, h):
    return [b"\x00" + b"".join(struct.pack(">H", (x * y * 37) & 0xFFFF) for x in range(w))
            for y in range(h)]


def palette_rows(w, h):
    return [b"\x00" + bytes(((x // 8) + (y // 8)) % 16 for x in range(w)) for y in range(h)]


def adam7_rgb(w, h):
    rows = []
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
                           (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        for y in range(y0, h, dy):
            xs = range(x0, w, dx)
            if len(xs):
                rows.append(b"\x00" + bytes(v for x in xs for v in (x * 2 % 256, y * 3 % 256, 90)))
    return rows


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    text = chunk(b"tEXt", b"Software\x00sample generator")
    gamma = chunk(b"gAMA", struct.pack(">I", 45455))
    palette = bytes(v for i in range(16) for v in (i * 16, 255 - i * 16, 128))
    transparency = chunk(b"tRNS", bytes(255 if i else 0 for i in range(16)))
    samples = {
        "gradient-rgb.png": png(160, 120, 8, 2, gradient_rgb(160, 120), [gamma], [text]),
        "disc-rgba.png": png(96, 96, 8, 6, disc_rgba(96, 96), [text]),
        "checks-palette.png": png(128, 64, 8, 3, palette_rows(128, 64),
                                  [chunk(b"PLTE", palette), transparency]),
        "pattern-grey16.png": png(64, 64, 16, 0, grey16(64, 64), [gamma]),
        "interlaced-rgb.png": png(80, 60, 8, 2, adam7_rgb(80, 60), [], [text], interlace=1),
    }
    for name, data in samples.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
