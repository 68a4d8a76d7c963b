#!/usr/bin/env python3
"""Writes the benchmark inputs into a data folder (the same bytes every time):

  mixed/           a tree of mixed files: many small ones, some large ones,
                   compressible text-like bytes and incompressible ones; files
                   lie at the top level or one folder deep
  mixed.7z         that tree as a 7z archive (made by 7zz)
  mixed.zip        that tree as a ZIP archive (made by zip)
  www/big.bin      256 MiB of incompressible bytes, for the download
  package/         the payload of the whole-run package besides the downloader:
                   QLGridData.bin, incompressible, sized so that the package
                   is about 64 MiB

Usage: make_inputs.py DATA_FOLDER

Writes DATA_FOLDER/inputs.done last; bench/run makes the inputs again only
when that file is missing.
"""
import os
import random
import shutil
import subprocess
import sys

MIB = 1 << 20

# Text-like bytes: each random byte is mapped onto a small skewed alphabet,
# about 3.9 bits of information per byte, so that LZMA and deflate shrink it
# to about half.
_ALPHABET = (b" " * 48 + b"e" * 28 + b"t" * 20 + b"a" * 18 + b"o" * 17 + b"i" * 16 + b"n" * 15 +
             b"s" * 14 + b"r" * 13 + b"h" * 12 + b"l" * 10 + b"d" * 9 + b"\n" * 8 + b"c" * 8 +
             b"u" * 7 + b"m" * 6 + b"." * 4 + b"," * 3)
_TEXT_TABLE = bytes(_ALPHABET[i % len(_ALPHABET)] for i in range(256))


def random_bytes(rng, size):
    # randbytes takes at most 2**31 bits at a time.
    return b"".join(rng.randbytes(min(16 * MIB, size - at)) for at in range(0, size, 16 * MIB))


def text_bytes(rng, size):
    return rng.randbytes(size).translate(_TEXT_TABLE)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def make_tree(root, rng):
    for i in range(4):
        write(os.path.join(root, f"archive{i}.pak"), random_bytes(rng, 10 * MIB))
    for i in range(2):
        write(os.path.join(root, f"strings{i}.txt"), text_bytes(rng, 32 * MIB))
    for i in range(20):
        size = rng.randint(256 * 1024, 1 * MIB)
        maker = text_bytes if i % 2 else random_bytes
        write(os.path.join(root, "medium", f"module{i:02}.dll"), maker(rng, size))
    for i in range(2000):
        size = rng.randint(512, 24 * 1024)
        maker = text_bytes if i % 2 else random_bytes
        write(os.path.join(root, "small", f"item{i:04}.dat"), maker(rng, size))


def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    data = sys.argv[1]
    os.makedirs(data, exist_ok=True)

    tree = os.path.join(data, "mixed")
    shutil.rmtree(tree, ignore_errors=True)
    make_tree(tree, random.Random(20240101))
    for name in ("mixed.7z", "mixed.zip"):
        if os.path.exists(os.path.join(data, name)):
            os.remove(os.path.join(data, name))
    run(["7zz", "a", "-t7z", "-bd", "-y", "../mixed.7z", "."], tree)
    run(["zip", "-q", "-r", "../mixed.zip", "."], tree)

    write(os.path.join(data, "www", "big.bin"), random_bytes(random.Random(7), 256 * MIB))
    write(os.path.join(data, "package", "QLGridData.bin"), random_bytes(random.Random(64), 64 * MIB - 512 * 1024))
    write(os.path.join(data, "inputs.done"), b"")


if __name__ == "__main__":
    main()
