#!/usr/bin/env python3
"""Writes archives that cost a reader far more than their size, byte for byte in the .zorv
layout: two decompression bombs, whose one entry of zeros is a few hundred KiB of zstd blocks
that each repeat one byte 128 KiB times, an archive of 4,000,000 tiny entries, paths of hundreds
of MiB, frames whose windows are wide or change from frame to frame, and a frame of blocks of
one byte each.

- bomb-4gib.zorv: 4 GiB of zeros; the frame declares its content size; the entry's digest is
  right, so the archive is sound (verify passes, unpack writes the file).
- bomb-16gib.zorv: 16 GiB of zeros; the frame leaves its content size unknown; the stored digest
  is all zeros, so verify and unpack refuse the entry once its data has been read.
- entries-4m.zorv: 4,000,000 entries with distinct 7-byte paths (62 folders of up to 65,536
  files, "3d/08ff") and the same 4 bytes of data, no times; the payload (496 MB) is compressed
  by the zstd program at level 3 without a checksum, as the engine writes it (7.5 MB).

- path-256mib.zorv: one entry "x" whose path is one name of 256 MiB.
- paths-64x64mib.zorv: 64 entries, each with a path of 64 MiB (one name each).
- files-700mib.zorv: one entry a.txt, whose files-list record has a path of 700 MiB.
- window-144mib.zorv: one entry a.txt = "x" in a frame whose window is 144 MiB, its content
  size declared (182 bytes).
- window-128mib.zorv: 1 GiB of zeros in a frame whose window is 128 MiB, its size declared; a
  sound archive.
- two-frames.zorv: 2,000 small entries and one of 3 MiB over two frames, the first (the head
  and 20 entries) with a 1 KiB window, the second with an 8 MiB one, a skippable frame between;
  a sound archive.
- blocks-1b.zorv: one entry of 16 MiB in a frame of blocks of one byte each (64 MB).

The paths and the zeros are RLE blocks, so each archive is a few KiB. Each stores 0 as its
compressed size, as a hand-made archive may. SCALE multiplies the sizes and the entry count
(for a quick try of the generator).

`make_hostile.py --seeds FOLDER` writes instead the small hand-made archives of every hostile
kind that seed the streaming fuzzer (fuzz/corpus/streaming).

Usage: make_hostile.py FOLDER [SCALE] | make_hostile.py --seeds FOLDER"""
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


class Run:
    """`count` times the byte `byte`: laid out as RLE blocks, so it costs the archive nothing."""

    def __init__(self, byte, count):
        self.byte, self.count = byte, count


def length(parts):
    return sum(p.count if isinstance(p, Run) else len(p) for p in parts)


def digest_of(parts):
    digest = hashlib.sha256()
    for p in parts:
        if isinstance(p, Run):
            chunk = p.byte * min(p.count, 16 << 20)
            for done in range(0, p.count, len(chunk)):
                digest.update(chunk[:min(len(chunk), p.count - done)])
        else:
            digest.update(p)
    return digest.digest()


def as_parts(value):
    return [value] if isinstance(value, (bytes, Run)) else list(value)


class Entry:
    """An entry's record: its path and data as parts (bytes, or Runs), its digest right unless
    given, its size field the data's length unless given, its time absent unless given."""

    def __init__(self, path, data=b"", digest=None, size=None, time=None):
        self.path, self.data = as_parts(path), as_parts(data)
        self.digest = digest if digest is not None else digest_of(self.data)
        self.size = size if size is not None else length(self.data)
        self.time = time

    def metadata(self):
        time = b"\x00" if self.time is None else b"\x01" + struct.pack("<q", self.time)
        return [u64(length(self.path))] + self.path + [u64(self.size), time, self.digest]


def payload(entries, files=None, algorithm=b"ZSTD", version=1):
    """The parts of a payload of `entries`, its files list theirs unless `files` is given."""
    files = entries if files is None else files
    parts = [u16(version), u64(len(algorithm)), algorithm,
             u64(sum(length(e.data) for e in entries)), u64(0), u64(len(files))]
    for f in files:
        parts += f.metadata()
    parts.append(u64(len(entries)))
    for e in entries:
        parts += e.metadata() + [u64(length(e.data))] + e.data
    return parts


def window_descriptor(log, eighths=0):
    return bytes([(log - 10) << 3 | eighths])


def frame(parts, window_log=21, eighths=0, declared=True):
    """One zstd frame of raw and RLE blocks holding `parts`, as large as its window allows."""
    block = min(BLOCK, 1 << window_log)
    size = length(parts)
    out = [struct.pack("<I", ZSTD_MAGIC), bytes([0xC0 if declared else 0x00]),
           window_descriptor(window_log, eighths)]
    if declared:
        out.append(u64(size))
    # Bytes are gathered into raw blocks; runs become RLE blocks.
    pending = bytearray()
    blocks = []

    def flush():
        for at in range(0, len(pending), block):
            blocks.append((0, bytes(pending[at:at + block]), min(block, len(pending) - at)))
        pending.clear()

    for p in parts:
        if isinstance(p, Run):
            flush()
            full, rest = divmod(p.count, block)
            blocks.extend([(1, p.byte, block)] * full)
            if rest:
                blocks.append((1, p.byte, rest))
        else:
            pending += p
    flush()
    if not blocks:
        blocks.append((0, b"", 0))
    for i, (kind, content, n) in enumerate(blocks):
        out.append(block_header(n, kind, i + 1 == len(blocks)) + content)
    return b"".join(out)


def skippable(content):
    return struct.pack("<II", 0x184D2A50, len(content)) + content


def split_parts(parts, at):
    """`parts` cut into what lies before payload position `at` and what follows."""
    before, after, done = [], [], 0
    for p in parts:
        n = p.count if isinstance(p, Run) else len(p)
        if done + n <= at:
            before.append(p)
        elif done >= at:
            after.append(p)
        elif isinstance(p, Run):
            before.append(Run(p.byte, at - done))
            after.append(Run(p.byte, done + n - at))
        else:
            before.append(p[:at - done])
            after.append(p[at - done:])
        done += n
    return before, after


def entry_at(entries, k, files=None):
    """The payload position where entry `k` of payload(entries, files) begins."""
    record = lambda e: length(e.metadata()) + 8 + length(e.data)
    return length(payload(entries, files)) - sum(record(e) for e in entries[k:])


def two_frames(parts, at):
    """The payload in two frames cut at `at`: a window of 1 KiB, a skippable frame, then a
    window of 8 MiB."""
    before, after = split_parts(parts, at)
    return frame(before, 10) + skippable(b"pad") + frame(after, 23)


def write(path, *frames):
    with open(path, "wb") as f:
        f.write(HEADER)
        for fr in frames:
            f.write(fr)


def one_byte_blocks(path, size):
    """One entry of `size` bytes of "x" in a frame of raw blocks of one byte each."""
    entry = Entry(b"tiny.bin", Run(b"x", size))
    before = b"".join(p for p in payload([entry])[:-1] if not isinstance(p, Run))
    with open(path, "wb") as f:
        f.write(HEADER + struct.pack("<I", ZSTD_MAGIC) + b"\x00" + window_descriptor(21))
        f.write(block_header(len(before), 0, False) + before)
        step = 1 << 20
        for done in range(0, size, step):
            n = min(step, size - done)
            f.write((block_header(1, 0, False) + b"x") * (n - 1))
            f.write(block_header(1, 0, done + n == size) + b"x")


def small_entries(count, seed=b""):
    return [Entry(f"d{i % 7}/f{i}".encode(), hashlib.sha256(seed + bytes([i % 251])).digest() * (1 + i % 9))
            for i in range(count)]


def make(folder, scale=1.0, only=None):
    """Writes the archives into `folder` (those whose names begin with a word of `only`, when
    given); returns (path, decoded data in bytes, entries) for each."""
    os.makedirs(folder, exist_ok=True)
    small, large, count = int(scale * (4 << 30)), int(scale * (16 << 30)), int(scale * 4_000_000)
    mib = lambda n: int(scale * n) << 20
    entry = Entry(b"a.txt", b"x")

    def two_frames_archive(path):
        # The first frame ends 20 entries in: fewer than a run, so they are still gathered
        # when the second frame's larger window needs a ring of its own.
        entries = small_entries(2000) + [Entry(b"big.bin", os.urandom(3 << 20))]
        write(path, two_frames(payload(entries), entry_at(entries, 20)))

    # Each archive: its name, how it is written, its data in bytes and its entries.
    kinds = [
        ("bomb-4gib.zorv", lambda p: bomb(p, small, True, zeros_digest(small)), small, 1),
        ("bomb-16gib.zorv", lambda p: bomb(p, large, False, bytes(32)), large, 1),
        ("entries-4m.zorv", lambda p: many_entries(p, count), count * 4, count),
        ("path-256mib.zorv",
         lambda p: write(p, frame(payload([Entry(Run(b"a", mib(256)), b"x")]))), 1, 1),
        ("paths-64x64mib.zorv", lambda p: write(p, frame(payload(
            [Entry([b"%02d" % i, Run(b"a", mib(64) - 2)], b"x") for i in range(64)]))), 64, 64),
        ("files-700mib.zorv", lambda p: write(p, frame(payload(
            [entry], [Entry(Run(b"f", mib(700)), b"x")]))), 1, 1),
        ("window-144mib.zorv", lambda p: write(p, frame(payload([entry]), 27, 1)), 1, 1),
        ("window-128mib.zorv", lambda p: write(p, frame(payload(
            [Entry(b"zeros.bin", Run(b"\x00", mib(1024)))]), 27)), mib(1024), 1),
        ("two-frames.zorv", two_frames_archive, 2000 * 160 + (3 << 20), 2001),
        ("blocks-1b.zorv", lambda p: one_byte_blocks(p, mib(16)), mib(16), 1),
    ]
    made = []
    for name, writer, data, entries in kinds:
        if only and not name.startswith(tuple(only)):
            continue
        path = os.path.join(folder, name)
        writer(path)
        made.append((path, data, entries))
    return made


def seeds(folder):
    """The streaming fuzzer's seeds: each kind of hostile archive, each read in milliseconds in
    the fuzzer's budget of 48 MiB (the long paths span more than its ring, or more than it)."""
    os.makedirs(folder, exist_ok=True)
    entries = [Entry(b"d/a.txt", b"alpha", time=1700000000), Entry(b"b", b"bravo" * 40)]
    parts = payload(entries)
    kinds = {
        "sound": frame(parts),
        "window-1kib": frame(parts, 10),
        "window-1kib-size-unknown": frame(parts, 10, declared=False),
        "window-128mib": frame(parts, 27),
        "window-128mib-size-unknown": frame(parts, 27, declared=False),
        "window-144mib": frame(parts, 27, 1),
        "window-144mib-size-unknown": frame(parts, 27, 1, declared=False),
        "two-frames": two_frames(payload(small_entries(40)), entry_at(small_entries(40), 20)),
        "skippable-first": skippable(b"x" * 20) + frame(parts),
        "long-path": frame(payload([Entry([b"p/", Run(b"a", 1 << 20)], b"x"), entries[1]])),
        "long-paths-between-small": frame(payload(
            [Entry([b"%d/" % i, Run(b"a", 2 << 20)], b"z" * 100) for i in range(10)])),
        "path-beyond-budget": frame(payload([Entry(Run(b"a", 40 << 20), b"x")])),
        "files-list-path-beyond-budget": frame(payload(entries, [Entry(Run(b"f", 40 << 20))])),
        "files-list-other-paths": frame(payload(entries, [Entry(b"x"), Entry(b"y")])),
        "files-list-shorter": frame(payload(entries, entries[:1])),
        "files-list-empty": frame(payload(entries, [])),
        "size-field-999": frame(payload([Entry(b"a.txt", b"sixby!", size=999)])),
        "wrong-digest": frame(payload([Entry(b"a.txt", b"x", digest=bytes(32))])),
        "duplicate-paths": frame(payload([Entry(b"a", b"1"), Entry(b"./a", b"2")])),
        "file-and-folder": frame(payload([Entry(b"a", b"1"), Entry(b"a/b", b"2")])),
    }
    for i, path in enumerate([b"../evil.txt", b"/tmp/x", b"a\\..\\..\\x", b"C:", b"C:x",
                              b"\\\\srv\\share", b"a\x00b", b".", b""]):
        kinds[f"traversal-{i}"] = frame(payload([Entry(path, b"evil")]))
    for name, content in kinds.items():
        write(os.path.join(folder, name + ".zorv"), content)


def main():
    if sys.argv[1] == "--seeds":
        seeds(sys.argv[2])
        return
    folder = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    for path, data, entries in make(folder, scale):
        print(f"{os.path.basename(path)}: {os.path.getsize(path):,} bytes, "
              f"{entries:,} entries, {data:,} bytes of data")


if __name__ == "__main__":
    main()
