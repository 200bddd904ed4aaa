#!/usr/bin/env python3
"""Writes a reproducible benchmark corpus: many small text-like files in nested folders,
some large compressible files and some incompressible ones; or, with --small-files, a tree
of small files only (100,000 files of about 300 bytes in 5,100 folders at scale 1), where
the cost per file decides; or, with --empty-files, 200,000 empty files in 1,000 folders at
scale 1, where what is held per file decides pack's memory. The kinds larger than memory
budgets: --three-gib-tree (two 1 GiB random files, 1,000 text files of 1 MiB, 20,000 small
files), --six-gib-file (one file of 6 GiB, sparse but for its first and last 8 MiB, which are
random) and --program-folder (40 files of 5 to 100 MB, 1 GB in all, compressible and not, as a
program's folder with its packages). SCALE multiplies the counts, and the sizes of the random
files, the sparse file and the program folder.

Usage: make_corpus.py ROOT [SCALE]
                      [--small-files | --empty-files | --three-gib-tree | --six-gib-file |
                       --program-folder]"""
import math
import os
import random
import subprocess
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


class RandomBytes:
    """Seeded random bytes at disk speed: AES-128 in counter mode over zeros, from openssl, since
    random.randbytes makes about 50 MB/s and the large kinds need gigabytes of them."""

    def __init__(self, rng):
        self.process = subprocess.Popen(
            ["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", rng.randbytes(16).hex(), "-iv",
             "0" * 32, "-in", "/dev/zero"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def read(self, size):
        data = self.process.stdout.read(size)
        if len(data) != size:
            sys.exit("openssl stopped making random bytes")
        return data

    def write(self, f, size):
        for done in range(0, size, CHUNK):
            f.write(self.read(min(CHUNK, size - done)))

    def close(self):
        # openssl ends at its next write into the closed pipe.
        self.process.stdout.close()
        self.process.wait()


CHUNK = 16 << 20


def line_pool(rng, count):
    return [(" ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "\n").encode()
            for _ in range(count)]


def text_of_lines(rng, lines, size):
    """`size` bytes of lines drawn from `lines`: text that compresses like prose, made fast."""
    out = b""
    while len(out) < size:
        out += b"".join(rng.choices(lines, k=size // 40 + 1))
    return out[:size]


def three_gib_tree(root, scale, rng):
    random_bytes = RandomBytes(rng)
    os.makedirs(os.path.join(root, "blobs"))
    for i in range(2):
        with open(os.path.join(root, "blobs", f"random{i}.bin"), "wb") as f:
            random_bytes.write(f, int(scale * (1 << 30)))
    random_bytes.close()
    lines = line_pool(rng, 50000)
    for i in range(int(1000 * scale)):
        folder = os.path.join(root, "text", f"t{i // 100:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"text{i:04d}.txt"), "wb") as f:
            f.write(text_of_lines(rng, lines, 1 << 20))
    pool = text_of_lines(rng, lines, 1 << 20)
    for i in range(int(20000 * scale)):
        folder = os.path.join(root, "small", f"d{i // 100:03d}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(50, 4000)
        at = rng.randrange(len(pool) - size)
        with open(os.path.join(folder, f"f{i:05d}.txt"), "wb") as f:
            f.write(pool[at:at + size])


def six_gib_file(root, scale, rng):
    size = int(scale * (6 << 30))
    ends = min(8 << 20, size // 2)
    random_bytes = RandomBytes(rng)
    os.makedirs(root)
    with open(os.path.join(root, "disk.img"), "wb") as f:
        random_bytes.write(f, ends)
        f.seek(size - ends)
        random_bytes.write(f, ends)
    random_bytes.close()


def program_folder(root, scale, rng):
    # Sizes drawn evenly on a log scale, then brought to 1 GB in all; packages and media are
    # already compressed, libraries and programs compress about 2x, resources are text.
    kinds = [("bin", ".exe", 4, "binary"), ("lib", ".dll", 12, "binary"),
             ("packages", ".pkg", 10, "random"), ("resources", ".dat", 8, "text"),
             ("media", ".bin", 6, "random")]
    sizes = [math.exp(rng.uniform(math.log(5e6), math.log(100e6))) for _ in range(40)]
    sizes = [int(min(100e6, max(5e6, s * 1e9 / sum(sizes))) * scale) for s in sizes]
    random_bytes, lines = RandomBytes(rng), line_pool(rng, 50000)
    for folder, ext, count, content in kinds:
        os.makedirs(os.path.join(root, folder))
        for i in range(count):
            size = sizes.pop()
            with open(os.path.join(root, folder, f"{folder}{i:02d}{ext}"), "wb") as f:
                if content == "random":
                    random_bytes.write(f, size)
                    continue
                for done in range(0, size, 1 << 20):
                    part = min(1 << 20, size - done)
                    if content == "text":
                        f.write(text_of_lines(rng, lines, part))
                        continue
                    # Code and data of a program: random bytes, text and near-empty tables.
                    noise, words = part * 3 // 10, part // 2
                    table = bytearray(part - noise - words)
                    for at in range(0, len(table) - 8, 512):
                        table[at:at + 8] = random_bytes.read(8)
                    f.write(random_bytes.read(noise) + text_of_lines(rng, lines, words) + table)
    random_bytes.close()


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
    kinds = {"--small-files": small_files, "--empty-files": empty_files,
             "--three-gib-tree": three_gib_tree, "--six-gib-file": six_gib_file,
             "--program-folder": program_folder}
    args = [a for a in sys.argv[1:] if a not in kinds]
    root = args[0]
    scale = float(args[1]) if len(args) > 1 else 1.0
    rng = random.Random(20261216)
    kind = next((kinds[a] for a in sys.argv[1:] if a in kinds), mixed)
    kind(root, scale, rng)


if __name__ == "__main__":
    main()
