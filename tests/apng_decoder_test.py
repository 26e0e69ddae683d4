#!/usr/bin/python3
"""Animated PNGs through the real pelagor command, seen by a real APNG decoder (Debian's Pillow).

Animations made by Pillow's own APNG writer (the image data as the first frame, a hidden default
image, frames split over several fdAT chunks, frames smaller than the image at an offset), one
spread over many small fdAT chunks and interlaced ones written here must decode after the rewrite
to the same frames: the same pixels, duration, disposal and blend, and the same loop count. Every
frame is recompressed: one fdAT per frame holding a zlib stream framed as the new IDAT's, and every
fcTL and fdAT numbered from 0 in file order. Two files that only look animated (an acTL after the
image data, frames without an acTL) must become the still image they always showed, without their
animation chunks.

Usage: apng_decoder_test.py PELAGOR
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from PIL import Image

PELAGOR = None
ANIMATION_CHUNKS = {b"acTL", b"fcTL", b"fdAT"}


def noise(width, height, seed):
    rng = random.Random(seed)
    return Image.frombytes("RGB", (width, height), rng.randbytes(width * height * 3))


def pattern(width, height, seed):
    image = Image.new("RGB", (width, height))
    image.putdata([((x * seed) % 256, (y * 7) % 256, (x ^ y) % 256)
                   for y in range(height) for x in range(width)])
    return image


def read_chunks(path):
    with open(path, "rb") as file:
        data = file.read()
    chunks, at = [], 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        chunks.append((data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return data[:8], chunks


def write_chunks(path, signature, chunks):
    with open(path, "wb") as file:
        file.write(signature)
        for kind, body in chunks:
            file.write(struct.pack(">I", len(body)) + kind + body)
            file.write(struct.pack(">I", zlib.crc32(kind + body)))


def chunk_types(path):
    return [kind for kind, _ in read_chunks(path)[1]]


def spread_over_fdats(path, piece):
    """Cuts every frame's data into fdAT chunks of at most `piece` bytes, numbered anew."""
    signature, chunks = read_chunks(path)
    spread, sequence = [], 0
    for kind, body in chunks:
        if kind == b"fcTL":
            spread.append((kind, struct.pack(">I", sequence) + body[4:]))
            sequence += 1
        elif kind == b"fdAT":
            data = body[4:]
            for at in range(0, len(data), piece):
                spread.append((kind, struct.pack(">I", sequence) + data[at:at + piece]))
                sequence += 1
        else:
            spread.append((kind, body))
    write_chunks(path, signature, spread)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def interlaced_data(image):
    """The Adam7 scanlines of an RGBA image, each with the Sub filter, deflated by zlib."""
    width, height = image.size
    pixels = image.tobytes()
    raw = bytearray()
    for x0, y0, dx, dy in ADAM7:
        columns = range(x0, width, dx)
        if not columns:
            continue
        for y in range(y0, height, dy):
            row = b"".join(pixels[4 * (y * width + x):4 * (y * width + x) + 4] for x in columns)
            raw.append(1)  # Sub: each byte less the one four bytes before it
            raw += bytes((row[i] - (row[i - 4] if i >= 4 else 0)) % 256 for i in range(len(row)))
    return zlib.compress(bytes(raw), 6)


def write_interlaced_animation(path, frames, size):
    """An interlaced RGBA APNG: frames of (image, (x, y), delay ms, dispose, blend), the first the
    image data."""
    chunks = [(b"IHDR", struct.pack(">IIBBBBB", size[0], size[1], 8, 6, 0, 0, 1)),
              (b"acTL", struct.pack(">II", len(frames), 0))]
    sequence = 0
    for index, (image, (x, y), delay, dispose, blend) in enumerate(frames):
        chunks.append((b"fcTL", struct.pack(">IIIIIHHBB", sequence, image.size[0], image.size[1],
                                            x, y, delay, 1000, dispose, blend)))
        sequence += 1
        data = interlaced_data(image)
        if index == 0:
            chunks.append((b"IDAT", data))
            continue
        for at in range(0, len(data), 500):
            chunks.append((b"fdAT", struct.pack(">I", sequence) + data[at:at + 500]))
            sequence += 1
    chunks.append((b"IEND", b""))
    write_chunks(path, b"\x89PNG\r\n\x1a\n", chunks)


def check_frames_recompressed(test, path):
    """One fdAT per frame after the image's, each holding a zlib stream framed as the new IDAT's,
    and every fcTL and fdAT numbered 0, 1, 2... in file order."""
    _, chunks = read_chunks(path)
    numbered = [(kind, struct.unpack(">I", body[:4])[0], body[4:]) for kind, body in chunks
                if kind in (b"fcTL", b"fdAT")]
    test.assertEqual([number for _, number, _ in numbered], list(range(len(numbered))))
    idat = next(body for kind, body in chunks if kind == b"IDAT")
    for previous, current in zip(numbered, numbered[1:]):
        if current[0] == b"fdAT":
            test.assertEqual(previous[0], b"fcTL", "a frame written as more than one fdAT")
            test.assertEqual(current[2][:2], idat[:2])
            test.assertEqual(current[2][:2], b"\x78\x01")


def decoded_frames(path):
    """Everything a viewer shows: per frame its pixels and timing, and the loop count."""
    with Image.open(path) as image:
        frames = []
        for index in range(getattr(image, "n_frames", 1)):
            image.seek(index)
            # Pillow 9.4's reader adds the interlace flag to its decoder's settings once more for
            # every frame it loads, so a second interlaced frame fails to decode; each frame is
            # loaded from the settings the first one had.
            image.decoderconfig = ()
            frames.append((image.convert("RGBA").tobytes(), image.size,
                           image.info.get("duration"), image.info.get("disposal"),
                           image.info.get("blend")))
        return {"loop": image.info.get("loop"), "default_image": image.info.get("default_image"),
                "frames": frames}


def still_pixels(path):
    """The image the file shows to a decoder that knows no animation."""
    signature, chunks = read_chunks(path)
    still = path + ".still.png"
    write_chunks(still, signature, [c for c in chunks if c[0] not in ANIMATION_CHUNKS])
    with Image.open(still) as image:
        return image.convert("RGBA").tobytes()


class AnimationThroughPelagor(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pelagor-apng-")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def rewrite(self, *paths):
        # A result store of the test's own, beside its files: no test sees another's, nothing
        # goes to the real home.
        cache = os.path.join(self.folder, "results.sqlite")
        result = subprocess.run([PELAGOR, "--no-backup", "--cache", cache, *paths],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def make_animations(self):
        big = [noise(300, 200, 1), pattern(300, 200, 3), noise(300, 200, 2)]
        small = [pattern(60, 40, 5), pattern(60, 40, 9), noise(60, 40, 4)]
        big[0].save(self.path("first_frame.png"), save_all=True, append_images=big[1:],
                    duration=[100, 250, 40], loop=3, disposal=[0, 1, 2], blend=[0, 1, 0])
        small[0].save(self.path("hidden_default.png"), save_all=True, append_images=small[1:],
                      duration=[70, 90], loop=0, default_image=True)
        return [self.path("first_frame.png"), self.path("hidden_default.png")]

    def make_sprite_animation(self):
        """A sprite moving over a gradient: Pillow writes each frame as the small rectangle that
        changed, at its offset."""
        background = Image.new("RGB", (120, 80))
        background.putdata([(x * 2, y * 3, 128) for y in range(80) for x in range(120)])
        frames = []
        for step in range(8):
            frame = background.copy()
            frame.paste(pattern(12, 12, step + 2), (6 + step * 12, 10 + step * 6))
            frames.append(frame)
        path = self.path("sprite.png")
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=60, loop=0,
                       disposal=0, blend=1)
        return path

    def make_interlaced_animation(self):
        size = (37, 29)
        base = pattern(*size, 11).convert("RGBA")
        frames = [(base, (0, 0), 100, 0, 0),
                  (pattern(37, 29, 13).convert("RGBA"), (0, 0), 80, 1, 0),
                  (noise(9, 7, 5).convert("RGBA"), (20, 15), 40, 0, 1),
                  (pattern(5, 11, 17).convert("RGBA"), (3, 2), 120, 2, 0)]
        path = self.path("interlaced.png")
        write_interlaced_animation(path, frames, size)
        return path

    def test_animations_decode_to_the_same_frames(self):
        paths = self.make_animations()
        # Pillow writes the compressed frames in pieces: the noisy frames span several fdAT.
        self.assertGreater(chunk_types(paths[0]).count(b"fdAT"), 2)
        before = {path: decoded_frames(path) for path in paths}
        sizes = {path: os.path.getsize(path) for path in paths}
        self.rewrite(*paths)
        for path in paths:
            with self.subTest(os.path.basename(path)):
                after = decoded_frames(path)
                self.assertGreater(len(after["frames"]), 1)
                self.assertEqual(after, before[path])
                self.assertEqual(chunk_types(path).count(b"IDAT"), 1)
                self.assertLess(os.path.getsize(path), sizes[path])
        self.assertTrue(before[paths[1]]["default_image"])

    def test_every_frame_is_recompressed_in_every_layout(self):
        paths = self.make_animations()
        paths.append(self.make_sprite_animation())
        paths.append(self.make_interlaced_animation())
        spread = self.path("many_fdats.png")
        shutil.copy(paths[0], spread)
        spread_over_fdats(spread, 1000)
        paths.append(spread)
        # The layouts are what they are meant to be before the rewrite.
        sprite_sizes = [struct.unpack(">II", body[4:12]) for kind, body in read_chunks(paths[2])[1]
                        if kind == b"fcTL"]
        self.assertTrue(any(size != (120, 80) for size in sprite_sizes), sprite_sizes)
        self.assertEqual(read_chunks(paths[3])[1][0][1][12], 1)  # interlaced
        self.assertGreater(chunk_types(spread).count(b"fdAT"), 100)
        before = {path: decoded_frames(path) for path in paths}
        sizes = {path: os.path.getsize(path) for path in paths}
        self.assertEqual(before[spread], before[paths[0]])
        self.rewrite(*paths)
        for path in paths:
            with self.subTest(os.path.basename(path)):
                after = decoded_frames(path)
                self.assertGreater(len(after["frames"]), 1)
                self.assertEqual(after, before[path])
                types = chunk_types(path)
                self.assertEqual(types.count(b"IDAT"), 1)
                # One fdAT for each frame after the image data.
                self.assertEqual(types.count(b"fdAT"), types[types.index(b"IDAT"):].count(b"fcTL"))
                check_frames_recompressed(self, path)
                self.assertLess(os.path.getsize(path), sizes[path])

    def test_an_animation_pelagor_wrote_is_done_the_next_time(self):
        # The result store calls a file done because pelagor writes the same bytes again from
        # its own output: so it must for animations too, and a second run must change nothing.
        paths = self.make_animations()
        self.rewrite(*paths)
        written = {path: open(path, "rb").read() for path in paths}
        check = subprocess.run([PELAGOR, "--check", "--no-cache", *paths], capture_output=True,
                               text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        again = subprocess.run([PELAGOR, "--json", "--cache", os.path.join(self.folder, "results.sqlite"),
                                *paths], capture_output=True, text=True)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual([json.loads(line)["outcome"] for line in again.stdout.splitlines()],
                         ["already-done"] * len(paths))
        for path in paths:
            self.assertEqual(open(path, "rb").read(), written[path])

    def test_files_that_only_look_animated_become_their_still_image(self):
        self.make_animations()
        signature, chunks = read_chunks(self.path("first_frame.png"))
        actl = next(c for c in chunks if c[0] == b"acTL")
        without_actl = [c for c in chunks if c[0] != b"acTL"]
        last_idat = max(i for i, c in enumerate(without_actl) if c[0] == b"IDAT")
        cases = {
            "actl_after_image.png": without_actl[:last_idat + 1] + [actl]
            + without_actl[last_idat + 1:],
            "frames_without_actl.png": without_actl,
        }
        for name, case in cases.items():
            write_chunks(self.path(name), signature, case)
        before = {name: still_pixels(self.path(name)) for name in cases}
        self.rewrite(*[self.path(name) for name in cases])
        for name in cases:
            with self.subTest(name):
                types = chunk_types(self.path(name))
                self.assertFalse(ANIMATION_CHUNKS & set(types), types)
                after = decoded_frames(self.path(name))
                self.assertEqual(len(after["frames"]), 1)
                self.assertEqual(after["frames"][0][0], before[name])


if __name__ == "__main__":
    PELAGOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
