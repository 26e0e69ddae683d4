#!/usr/bin/env python3
# make_png.py OUT WIDTH HEIGHT [SEED] [smooth]: a valid RGB PNG of noisy rows (Zopfli takes a while
# on it), or of a smooth gradient (quick), for the reliability stress scripts beside this file.
import random, struct, sys, zlib

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
smooth = len(sys.argv) > 5 and sys.argv[5] == "smooth"
rows = bytearray()
for y in range(height):
    rows.append(0)
    if smooth:
        rows += bytes(((x + y) // 4) & 0xFF for x in range(width * 3))
    else:
        rows += bytes(rng.randrange(0, 64) for _ in range(width * 3))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 1)) + chunk(b"IEND", b"")
open(out, "wb").write(png)
