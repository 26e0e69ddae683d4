#!/usr/bin/python3
"""Animated PNGs through the real pelagor command, seen by a real APNG decoder (Debian's Pillow).

Animations made by Pillow's own APNG writer (the image data as the first frame, a hidden default
image, frames split over several fdAT chunks) must decode after the rewrite to the same frames:
the same pixels, duration, disposal and blend, and the same loop count. Two files that only look
animated (an acTL after the image data, frames without an acTL) must become the still image they
always showed, without their animation chunks.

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


def decoded_frames(path):
    """Everything a viewer shows: per frame its pixels and timing, and the loop count."""
    with Image.open(path) as image:
        frames = []
        for index in range(getattr(image, "n_frames", 1)):
            image.seek(index)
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
