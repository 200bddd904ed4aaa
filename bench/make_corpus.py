#!/usr/bin/env python3
"""Writes a reproducible benchmark corpus: many small text-like files in nested folders,
some large compressible files and some incompressible ones."""
import os
import random
import sys

WORDS = ("archive zembrix folder compress stream digest entry header payload record block "
         "frame window buffer thread report verify unpack pack total bytes files path "
         "the of and to in is for on with as by at from").split()


def text(rng, size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out)[:size].encode()


def main():
    root = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    rng = random.Random(20261216)
    small_count = int(12000 * scale)
    for i in range(small_count):
        folder = os.path.join(root, "src", f"m{i % 40:02d}", f"sub{i % 7}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"file{i:05d}.txt"), "wb") as f:
            f.write(text(rng, rng.randint(200, 16000)))
    big = os.path.join(root, "data")
    os.makedirs(big, exist_ok=True)
    chunk = text(rng, 1 << 20)
    for i in range(int(4 * scale) or 1):
        with open(os.path.join(big, f"log{i}.txt"), "wb") as f:
            for j in range(48):
                f.write(chunk[j * 97:] + chunk[: j * 97])
    for i in range(int(2 * scale) or 1):
        with open(os.path.join(big, f"blob{i}.bin"), "wb") as f:
            f.write(rng.randbytes(40 << 20))
    os.makedirs(os.path.join(root, "empty", "deeper"), exist_ok=True)


if __name__ == "__main__":
    main()
