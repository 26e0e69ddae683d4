#!/usr/bin/python3
"""Animated PNGs through pelagor: size before and after, time per run and per frame.

Makes three animations as a program would write them (Pillow's APNG writer, zlib level 6, frames
cropped to what changed): a moving gradient (every frame the whole image), a sprite walking over a
background (small frames at offsets), and a screen recording (a desktop with text, a window that
scrolls and a pointer that moves). Each is rewritten on copies with 1 and 2 threads; the output
must be the same bytes on both. Wall times are only as good as the machine is quiet; the CPU time
per frame (1 thread, user and system) is what a frame costs.

Usage: bench/animations.py PELAGOR [FOLDER]
"""
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from PIL import Image, ImageDraw


def moving_gradient(path):
    frames = []
    for step in range(24):
        image = Image.new("RGB", (256, 192))
        image.putdata([((x + 8 * step) % 256, (y * 4 + 3 * step) % 256, (x + y + 5 * step) % 256)
                       for y in range(192) for x in range(256)])
        frames.append(image)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=40, loop=0)


def sprite(path):
    rng = random.Random(1)
    background = Image.new("RGBA", (320, 200), (40, 90, 50, 255))
    draw = ImageDraw.Draw(background)
    for _ in range(60):  # grass and stones
        x, y = rng.randrange(320), rng.randrange(200)
        draw.ellipse((x, y, x + rng.randrange(4, 16), y + rng.randrange(3, 9)),
                     fill=(rng.randrange(60, 120), rng.randrange(100, 160), 60, 255))
    figure = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    frames = []
    for step in range(32):
        d = ImageDraw.Draw(figure)
        d.rectangle((0, 0, 31, 31), fill=(0, 0, 0, 0))
        d.ellipse((8, 0, 23, 14), fill=(230, 190, 150, 255))
        d.rectangle((10, 14, 21, 25), fill=(40, 60, 200, 255))
        leg = 4 if step % 2 else -4
        d.line((13, 25, 13 + leg, 31), fill=(30, 30, 30, 255), width=3)
        d.line((18, 25, 18 - leg, 31), fill=(30, 30, 30, 255), width=3)
        frame = background.copy()
        frame.alpha_composite(figure, (8 + step * 9, 120 - abs(16 - step) * 2))
        frames.append(frame)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=80, loop=0)


def screen_recording(path):
    rng = random.Random(2)
    desktop = Image.new("RGB", (640, 400), (235, 235, 238))
    draw = ImageDraw.Draw(desktop)
    draw.rectangle((0, 0, 639, 22), fill=(50, 50, 60))
    lines = [" ".join("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in
                              range(rng.randrange(2, 9))) for _ in range(rng.randrange(4, 11)))
             for _ in range(80)]
    frames = []
    for step in range(30):
        frame = desktop.copy()
        d = ImageDraw.Draw(frame)
        d.rectangle((60, 50, 580, 370), fill=(255, 255, 255), outline=(120, 120, 130))
        d.rectangle((60, 50, 580, 70), fill=(200, 205, 215))
        first = step // 2  # the window scrolls a line every other frame
        for row, text in enumerate(lines[first:first + 24]):
            d.text((70, 76 + row * 12), text, fill=(20, 20, 20))
        x, y = 300 + step * 6, 200 + (step % 7) * 5  # the pointer
        d.polygon([(x, y), (x, y + 14), (x + 4, y + 10), (x + 10, y + 10)], fill=(0, 0, 0))
        frames.append(frame)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=100, loop=0)


def frame_count(path):
    with open(path, "rb") as file:
        data = file.read()
    count, at = 0, 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        count += data[at + 4:at + 8] == b"fcTL"
        at += 12 + length
    return count


def raw_size(path):
    """The inflated image data and frame data, in bytes."""
    with open(path, "rb") as file:
        data = file.read()
    total, at, pieces = 0, 8, {}
    frame = -1
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IDAT":
            pieces.setdefault("idat", bytearray()).extend(body)
        elif kind == b"fcTL":
            frame += 1
        elif kind == b"fdAT":
            pieces.setdefault(frame, bytearray()).extend(body[4:])
        at += 12 + length
    for piece in pieces.values():
        total += len(zlib.decompress(bytes(piece)))
    return total


def main():
    pelagor = sys.argv[1]
    folder = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="pelagor-apng-bench-")
    os.makedirs(folder, exist_ok=True)
    makers = {"moving_gradient.png": moving_gradient, "sprite.png": sprite,
              "screen_recording.png": screen_recording}
    print(f"{'file':22} {'frames':>6} {'raw KB':>8} {'before':>9} {'after':>9} {'saved':>7}"
          f" {'1 thread':>9} {'2 threads':>9} {'CPU ms/frame':>12}")
    for name, make in makers.items():
        original = os.path.join(folder, name)
        make(original)
        outputs, seconds, cpu = [], [], []
        for threads in (1, 2):
            copy = os.path.join(folder, f"t{threads}-{name}")
            shutil.copy(original, copy)
            used = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run([pelagor, "--no-backup", "-t", str(threads), copy], check=True,
                           stdout=subprocess.DEVNULL)
            seconds.append(time.perf_counter() - start)
            now = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu.append(now.ru_utime - used.ru_utime + now.ru_stime - used.ru_stime)
            with open(copy, "rb") as file:
                outputs.append(file.read())
        assert outputs[0] == outputs[1], "different bytes on 1 and 2 threads"
        before, after, frames = os.path.getsize(original), len(outputs[0]), frame_count(original)
        print(f"{name:22} {frames:6} {raw_size(original) / 1024:8.0f} {before:9} {after:9}"
              f" {100 * (before - after) / before:6.1f}% {seconds[0]:8.2f}s {seconds[1]:8.2f}s"
              f" {1000 * cpu[0] / frames:12.0f}")


if __name__ == "__main__":
    main()
