#!/usr/bin/env python3
"""Writes archives that cost a reader far more than their size, byte for byte in the .zorv
layout: two decompression bombs, whose one entry of zeros is a few hundred KiB of zstd blocks
that each repeat one byte 128 KiB times, and an archive of 4,000,000 tiny entries.

- bomb-4gib.zorv: 4 GiB of zeros; the frame declares its content size; the entry's digest is
  right, so the archive is sound (verify passes, unpack writes the file).
- bomb-16gib.zorv: 16 GiB of zeros; the frame leaves its content size unknown; the stored digest
  is all zeros, so verify and unpack refuse the entry once its data has been read.
- entries-4m.zorv: 4,000,000 entries with distinct 7-byte paths (62 folders of up to 65,536
  files, "3d/08ff") and the same 4 bytes of data, no times; the payload (496 MB) is compressed
  by the zstd program at level 3 without a checksum, as the engine writes it (7.5 MB).

Each stores 0 as its compressed size, as a hand-made archive may. SCALE multiplies the sizes
and the entry count (for a quick try of the generator).

Usage: make_hostile.py FOLDER [SCALE]"""
import hashlib
import os
import struct
import subprocess
import sys

HEADER = b"ZORV\x01\x00"
BLOCK = 128 * 1024  # the largest block a frame of a 2 MiB window may have
ZSTD_MAGIC = 0xFD2FB528
WINDOW_2MIB = 0x58  # window descriptor: exponent 11, 2^(10 + 11) bytes


def u16(v):
    return struct.pack("<H", v)


def u64(v):
    return struct.pack("<Q", v)


def file_metadata(path, size, digest):
    return u64(len(path)) + path + u64(size) + b"\x00" + digest


def head(original_size, files):
    """The payload's opening fields: version, algorithm, original and compressed size."""
    return u16(1) + u64(4) + b"ZSTD" + u64(original_size) + u64(0) + u64(files)


def zeros_digest(size):
    digest, zeros = hashlib.sha256(), bytes(16 << 20)
    for done in range(0, size, len(zeros)):
        digest.update(zeros[:min(len(zeros), size - done)])
    return digest.digest()


def block_header(size, kind, last):
    return struct.pack("<I", (size << 3) | (kind << 1) | int(last))[:3]


def bomb(path, size, declared, digest):
    """One entry, bomb.bin, of `size` zero bytes: the payload's bytes before the data in one raw
    block, then the data as RLE blocks."""
    meta = file_metadata(b"bomb.bin", size, digest)
    before = head(size, 1) + meta + u64(1) + meta + u64(size)
    frame = struct.pack("<I", ZSTD_MAGIC)
    # Frame header: an 8-byte content size when declared, then the window descriptor.
    frame += bytes([0xC0 if declared else 0x00, WINDOW_2MIB])
    if declared:
        frame += u64(len(before) + size)
    frame += block_header(len(before), 0, False) + before
    full, rest = divmod(size, BLOCK)
    if rest == 0:
        full, rest = full - 1, BLOCK
    rle = block_header(BLOCK, 1, False) + b"\x00"
    with open(path, "wb") as f:
        f.write(HEADER + frame)
        for done in range(0, full, 1 << 16):
            f.write(rle * min(1 << 16, full - done))
        f.write(block_header(rest, 1, True) + b"\x00")


def many_entries(path, count):
    """`count` entries with paths of 7 bytes and 4 bytes of data each: 124 payload bytes an
    entry, its metadata written twice (the files list, then the entry)."""
    if count > 1 << 24:
        sys.exit("at most 16,777,216 entries keep the paths at 7 bytes")
    data = b"tiny"
    meta = lambda i: file_metadata(f"{i >> 16:02x}/{i & 0xFFFF:04x}".encode(), len(data),
                                   hashlib.sha256(data).digest())
    with open(path, "wb") as f:
        f.write(HEADER)
        f.flush()
        zstd = subprocess.Popen(["zstd", "-3", "-T0", "-q", "--no-check", "-c"],
                                stdin=subprocess.PIPE, stdout=f)
        zstd.stdin.write(head(count * len(data), count))
        step = 1 << 16
        for start in range(0, count, step):
            zstd.stdin.write(b"".join(meta(i) for i in range(start, min(count, start + step))))
        zstd.stdin.write(u64(count))
        record = u64(len(data)) + data
        for start in range(0, count, step):
            zstd.stdin.write(b"".join(meta(i) + record for i in range(start, min(count, start + step))))
        zstd.stdin.close()
        if zstd.wait() != 0:
            sys.exit("zstd failed")


def make(folder, scale=1.0):
    """Writes the three archives into `folder`; returns (path, decoded data in bytes, entries)
    for each."""
    os.makedirs(folder, exist_ok=True)
    small, large, count = int(scale * (4 << 30)), int(scale * (16 << 30)), int(scale * 4_000_000)
    made = [(os.path.join(folder, "bomb-4gib.zorv"), small, 1),
            (os.path.join(folder, "bomb-16gib.zorv"), large, 1),
            (os.path.join(folder, "entries-4m.zorv"), count * 4, count)]
    bomb(made[0][0], small, True, zeros_digest(small))
    bomb(made[1][0], large, False, bytes(32))
    many_entries(made[2][0], count)
    return made


def main():
    folder = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    for path, data, entries in make(folder, scale):
        print(f"{os.path.basename(path)}: {os.path.getsize(path):,} bytes, "
              f"{entries:,} entries, {data:,} bytes of data")


if __name__ == "__main__":
    main()
