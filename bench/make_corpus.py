#!/usr/bin/env python3
"""Writes a reproducible benchmark corpus: many small text-like files in nested folders,
some large compressible files and some incompressible ones; or, with --small-files, a tree
of small files only (100,000 files of about 300 bytes in 5,100 folders at scale 1), where
the cost per file decides; or, with --empty-files, 200,000 empty files in 1,000 folders at
scale 1, where what is held per file decides pack's memory.

Usage: make_corpus.py ROOT [SCALE] [--small-files | --empty-files]"""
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


def mixed(root, scale, rng):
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


def small_files(root, scale, rng):
    # 100 top folders of 50 subfolders each, 20 files in every subfolder; the sizes are cut
    # from one long text so that the files differ without costing minutes to generate.
    tops, subs, per_folder = max(1, int(100 * scale)), 50, 20
    pool = text(rng, 1 << 20)
    for t in range(tops):
        for s in range(subs):
            folder = os.path.join(root, f"pkg{t:03d}", f"mod{s:02d}")
            os.makedirs(folder)
            for k in range(per_folder):
                size = rng.randint(50, 550)
                at = rng.randrange(len(pool) - size)
                with open(os.path.join(folder, f"f{k:02d}.txt"), "wb") as f:
                    f.write(pool[at:at + size])


def empty_files(root, scale, rng):
    # 1,000 folders of 200 empty files each.
    folders, per_folder = max(1, int(1000 * scale)), 200
    for t in range(folders):
        folder = os.path.join(root, f"set{t:03d}")
        os.makedirs(folder)
        for k in range(per_folder):
            open(os.path.join(folder, f"empty{k:03d}.txt"), "wb").close()


def main():
    kinds = {"--small-files": small_files, "--empty-files": empty_files}
    args = [a for a in sys.argv[1:] if a not in kinds]
    root = args[0]
    scale = float(args[1]) if len(args) > 1 else 1.0
    rng = random.Random(20261216)
    kind = next((kinds[a] for a in sys.argv[1:] if a in kinds), mixed)
    kind(root, scale, rng)


if __name__ == "__main__":
    main()
