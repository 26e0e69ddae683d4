#!/usr/bin/env python3
"""Draws Pelagor's icon and writes pelagor.ico: 48, 32 and 16 px images of 32 bits per pixel.

The picture: a rounded sea-blue tile, two white waves across its lower half, and above them a
white wedge pointing down (the file pressed smaller). Every pixel is sampled 8 x 8 times for
smooth edges. Run from anywhere: python3 src/resources/make_icon.py
"""
import math
import os
import struct

SIZES = (48, 32, 16)
SAMPLES = 8


def inside_tile(x, y):
    """Rounded square filling the unit box with a small margin."""
    margin, radius = 0.04, 0.2
    lo, hi = margin + radius, 1 - margin - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return dx * dx + dy * dy <= radius * radius


def on_wave(x, y, centre):
    """A sine wave band of the tile's width around height `centre`."""
    wave = centre + 0.05 * math.sin((x - 0.1) * 2 * math.pi * 1.6)
    return abs(y - wave) <= 0.055 and 0.14 <= x <= 0.86


def in_wedge(x, y):
    """A downward-pointing triangle: top edge at y=0.16, tip at y=0.5."""
    top, tip, half = 0.16, 0.5, 0.24
    if y < top or y > tip:
        return False
    return abs(x - 0.5) <= half * (tip - y) / (tip - top)


def sample(x, y):
    """Colour (r, g, b, a) of one sample point in the unit square, y growing downwards."""
    if not inside_tile(x, y):
        return (0, 0, 0, 0)
    if on_wave(x, y, 0.64) or on_wave(x, y, 0.82) or in_wedge(x, y):
        return (255, 255, 255, 255)
    # Sea gradient: light blue at the top to deep blue at the bottom.
    top, bottom = (38, 166, 222), (10, 56, 112)
    return tuple(round(t + (b - t) * y) for t, b in zip(top, bottom)) + (255,)


def render(size):
    """BGRA rows, bottom row first, with premultiplication undone after averaging."""
    rows = []
    for row in range(size):
        line = bytearray()
        for column in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (column + (sx + 0.5) / SAMPLES) / size
                    y = (row + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = sample(x, y)
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3] / (SAMPLES * SAMPLES)
            if total[3] == 0:
                line += bytes(4)
                continue
            r, g, b = (round(c / total[3]) for c in total[:3])
            line += bytes((b, g, r, round(alpha)))
        rows.append(bytes(line))
    return b"".join(reversed(rows))


def icon_image(size):
    """One icon directory image: BITMAPINFOHEADER (double height), BGRA pixels, AND mask."""
    pixels = render(size)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in range(size):
        bits = bytearray(mask_row)
        for column in range(size):
            if pixels[(row * size + column) * 4 + 3] == 0:
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def main():
    images = [icon_image(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pelagor.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
