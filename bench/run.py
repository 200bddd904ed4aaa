#!/usr/bin/env python3
"""Times zembrix_cli pack, unpack, verify and info against the pipelines a user would pick instead
(tar | zstd -3 -T0, zstd -dc | tar -x, each also with sha256sum over every file, zstd -dc | tar -t),
in the same run on the same tree, and prints the ratios of wall and CPU time, the peak memory of
every command, and the compressed size against zstd -3 -T0 on the very payload of the archive;
with --baseline, a second zembrix_cli (an older build) is timed in the same rounds. With
--cgroup-mib, the same table again with every timed command in a memory cgroup of that size.

It also prints the peak memory of verify, info and unpack on an archive whose payload is one
file of zeros (1 GiB by default, --zeros-gib).

Usage: bench/run.py [--cli PATH] [--baseline PATH] [--scale S]
                    [--small-files | --empty-files | --three-gib-tree | --six-gib-file |
                     --program-folder | --tree DIR] [--repeat N] [--work DIR] [--zeros-gib G]
                    [--cgroup-mib MIB ...]"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from dataclasses import dataclass

import timed

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20
KINDS = ("small-files", "empty-files", "three-gib-tree", "six-gib-file", "program-folder")
# What the engine may hold: fixed buffers, and so much per entry.
BUFFERS, PER_ENTRY = 256 * MIB, 400

TARGETS = {
    "corpus": "pack wall <= 0.65, unpack wall <= 0.65, verify wall <= 1.15 against zstd -dc of "
              "its payload",
    "small-files": "pack wall <= 0.55, unpack wall <= 0.55",
    "three-gib-tree": "pack wall <= 1.0, unpack wall <= 1.0 (cached); in a cgroup of 512 MiB "
                      "every operation succeeds",
    "six-gib-file": "in a cgroup of 512 MiB every operation succeeds; in one of 64 MiB each ends "
                    "in \"out of memory\" (exit 1), never by a signal",
    "program-folder": "unpack wall <= 1.0",
}


@dataclass
class Summary:
    wall: float  # medians over the rounds
    cpu: float
    peak_kib: int  # the largest over the rounds
    walls: tuple  # fastest and slowest
    status: str  # None when every round succeeded, else how the first failure ended


def measure(commands, repeat, run):
    """Runs the (command, cleanup) pairs in turn (None where a table has no such command),
    `repeat` rounds, each round starting with the next command, so that they share the machine's
    ups and downs and what the one before left behind (pages to clear, files being deleted); per
    command its Summary."""
    present = [i for i, c in enumerate(commands) if c]
    runs = {i: [] for i in present}
    for round in range(repeat):
        for k in range(len(present)):
            i = present[(round + k) % len(present)]
            cmd, before = commands[i]
            if before:
                before()
            runs[i].append(run(cmd))
    summaries = [None] * len(commands)
    for i, rs in runs.items():
        failed = [r.status for r in rs if r.status]
        status = None
        if failed:
            status = failed[0] + (f" (in {len(failed)} of {len(rs)} runs)" if len(failed) < len(rs) else "")
        summaries[i] = Summary(statistics.median(r.wall for r in rs), statistics.median(r.cpu for r in rs),
                               max(r.peak_kib for r in rs), (min(r.wall for r in rs), max(r.wall for r in rs)),
                               status)
    return summaries


def tree_size(path):
    total, count = 0, 0
    for folder, _, files in os.walk(path):
        for name in files:
            total += os.lstat(os.path.join(folder, name)).st_size
            count += 1
    return total, count


def limit_mib(entries):
    return (BUFFERS + PER_ENTRY * entries) / MIB


def prepare(cmd):
    """Runs a step that makes what the timed commands need, outside any cgroup; False when it
    fails."""
    res = subprocess.run(["bash", "-o", "pipefail", "-c", cmd], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, errors="replace")
    if res.returncode != 0:
        print(f"failed: {cmd}\n{res.stderr[-2000:]}")
    return res.returncode == 0


def ratio(a, b):
    return f"{a.wall / b.wall:6.2f}" if a and b and not a.status and not b.status else f"{'-':>6}"


def cpu_ratio(a, b):
    return f"{a.cpu / b.cpu:6.2f}" if a and b and not a.status and not b.status and b.cpu else f"{'-':>6}"


def seconds(s, width):
    return f"{s.wall:{width}.2f}" + ("!" if s.status else "") if s else f"{'':>{width}}"


def print_table(rows, base, count):
    """rows: (operation, [zembrix, plain, plain with sha256sum, before, bare zstd -dc]); a time
    marked ! is that of a command that failed, named below the table."""
    print(f"{'op':8} {'zembrix s':>10} {'plain s':>9} {'ratio':>6} {'+sha s':>8} {'ratio':>6} "
          f"{'cpu s':>7} {'plain':>7} {'ratio':>6} {'peak MiB':>9} {'plain MiB':>10} {'limit MiB':>10}")
    limit = f"{limit_mib(count):10.0f}"
    failures = []
    for name, runs in rows:
        ours, plain, sums, before, bare = runs
        print(f"{name:8} {seconds(ours, 10)} {seconds(plain, 9)} {ratio(ours, plain)} "
              f"{seconds(sums, 8)} {ratio(ours, sums)} {ours.cpu:7.2f} {plain.cpu:7.2f} "
              f"{cpu_ratio(ours, plain)} {ours.peak_kib / 1024:9.0f} {plain.peak_kib / 1024:10.0f} {limit}")
        if base:
            versus = f"zembrix/before {ours.wall / before.wall:.2f}" if not ours.status and not before.status else ""
            print(f"{'  before':8} {seconds(before, 10)} {seconds(plain, 9)} {ratio(before, plain)} "
                  f"{seconds(sums, 8)} {ratio(before, sums)} {before.cpu:7.2f} {plain.cpu:7.2f} "
                  f"{cpu_ratio(before, plain)} {before.peak_kib / 1024:9.0f} {'':10} {limit}   {versus}")
        for label, s in zip(("zembrix", "plain", "+sha", "before", "zstd -dc"), runs):
            if s and s.status:
                failures.append(f"  {name} {label}: {s.status}, after {s.wall:.2f} s, peak "
                                f"{s.peak_kib / 1024:.0f} MiB")
    for name, runs in rows:
        ours, before, bare = runs[0], runs[3], runs[4]
        if bare:
            line = f"{name} against zstd -dc of its own payload: {ours.wall:.2f} s / {bare.wall:.2f} s = {ratio(ours, bare).strip()}"
            if before:
                line += f" (before: {ratio(before, bare).strip()})"
            print(line)
    print("wall ranges (fastest-slowest): " + "; ".join(
        f"{name} " + " / ".join(f"{r.walls[0]:.2f}-{r.walls[1]:.2f}" for r in runs if r) for name, runs in rows) +
          " (zembrix / plain / +sha" + (" / before" if base else "") + "; verify also zstd -dc)")
    for line in failures:
        print(line)


def operations(cli, base, corpus, work, run, repeat):
    """Times the four operations and their pipelines with `run`; returns the table's rows, which
    stop after pack when no archive can be made."""
    zorv, tzst, sums_file = os.path.join(work, "c.zorv"), os.path.join(work, "c.tar.zst"), os.path.join(work, "sums")
    out1, out2 = os.path.join(work, "out1"), os.path.join(work, "out2")
    rm = lambda *paths: (lambda: [shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else
                                  os.path.exists(p) and os.remove(p) for p in paths])
    sums = f"(cd {corpus} && find . -type f -print0 | xargs -0 -P{os.cpu_count()} -n64 sha256sum > {sums_file})"
    extract = f"mkdir -p {out2} && zstd -dc {tzst} | tar -C {out2} -xf -"
    check = f"(cd {out2} && sha256sum --quiet -c {sums_file})"
    zorv_base, out3 = os.path.join(work, "base.zorv"), os.path.join(work, "out3")
    b = lambda cmd, before=None: (cmd, before) if base else None

    pack = measure([(f"{cli} pack {corpus} {zorv}", rm(zorv)),
                    (f"tar -C {corpus} -cf - . | zstd -3 -T0 -q -o {tzst} -f", rm(tzst)),
                    (f"tar -C {corpus} -cf - . | zstd -3 -T0 -q -o {tzst} -f && {sums}", rm(tzst)),
                    b(f"{base} pack {corpus} {zorv_base}", rm(zorv_base)), None], repeat, run)
    rows = [("pack", pack)]
    # The other operations need the archives and the sums: where a timed pack failed (in a
    # cgroup), they are made again outside it.
    remade = [(pack[0].status, zorv, f"{cli} pack {corpus} {zorv}"),
              (pack[1].status or pack[2].status, tzst, f"tar -C {corpus} -cf - . | zstd -3 -T0 -q -o {tzst} -f"),
              (pack[2].status, sums_file, sums)]
    for failed, path, cmd in remade:
        if failed or not os.path.exists(path):
            rm(path)()
            if not prepare(cmd):
                print("no archive to time unpack, verify and info on")
                return rows
    rows += [
        ("unpack", measure([(f"{cli} unpack {zorv} {out1}", rm(out1)), (extract, rm(out2)),
                            (f"{extract} && {check}", rm(out2)), b(f"{base} unpack {zorv} {out3}", rm(out3)),
                            None], repeat, run)),
        # A tar user checks an archive by extracting it (tar keeps no digests); the bare
        # decompression of the payload is what verify cannot beat.
        ("verify", measure([(f"{cli} verify {zorv}", None), (extract, rm(out2)), (f"{extract} && {check}", rm(out2)),
                            b(f"{base} verify {zorv}"), (f"tail -c +7 {zorv} | zstd -dc -q > /dev/null", None)],
                           repeat, run)),
        ("info", measure([(f"{cli} info {zorv}", None), (f"zstd -dc {tzst} | tar -tvf -", None), None,
                          b(f"{base} info {zorv}"), None], repeat, run)),
    ]
    rm(out1, out2, out3, zorv_base)()
    return rows


def print_archive(work, rows, base, size, count):
    zorv, tzst = os.path.join(work, "c.zorv"), os.path.join(work, "c.tar.zst")
    archive_size = os.path.getsize(zorv)
    payload = os.path.join(work, "payload")
    subprocess.run(f"tail -c +7 {zorv} | zstd -dc > {payload}", shell=True, check=True)
    peer = int(subprocess.run(f"zstd -3 -T0 -q -c {payload} | wc -c", shell=True, check=True,
                              capture_output=True, text=True).stdout)
    os.remove(payload)
    print(f"archive: {archive_size / MIB:.1f} MiB (.zorv), {os.path.getsize(tzst) / MIB:.1f} MiB (.tar.zst); "
          f"its payload by zstd -3 -T0: {peer / MIB:.1f} MiB, .zorv/zstd = {(archive_size - 6) / peer:.4f}")
    # What pack holds beyond the files' bytes and the archive it writes, in all and per file.
    pack = rows[0][1]
    for label, summary in [("zembrix", pack[0])] + ([("before", pack[3])] if base else []):
        peak = summary.peak_kib * 1024
        beyond = peak - size - archive_size
        if beyond < 0:
            print(f"pack memory ({label}): peak {peak / MIB:.0f} MiB, less than the data and the archive")
            continue
        per_file = (beyond - 64 * MIB) / count if count else 0
        print(f"pack memory ({label}): peak {peak / MIB:.0f} MiB, beyond the data and the archive "
              f"{beyond / MIB:.1f} MiB = 64 MiB + {per_file:.0f} bytes per file")


def zeros_peaks(cli, work, gib, run):
    """Peak memory of verify, info and unpack on an archive of one file of `gib` GiB of zeros."""
    folder = os.path.join(work, "zeros")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "zeros.bin"), "wb") as f:
        f.truncate(int(gib * (1 << 30)))
    archive = os.path.join(work, "zeros.zorv")
    out = os.path.join(work, "zeros-out")
    made = prepare(f"{cli} pack {folder} {archive}")
    shutil.rmtree(folder)
    if not made:
        return
    payload = int(subprocess.run(f"tail -c +7 {archive} | zstd -dc | wc -c", shell=True,
                                 check=True, capture_output=True, text=True).stdout)
    peaks = []
    for name, cmd in (("verify", f"{cli} verify {archive}"), ("info", f"{cli} info {archive}"),
                      ("unpack", f"{cli} unpack {archive} {out}")):
        r = run(cmd)
        peaks.append(f"{name} {r.peak_kib / 1024:.0f} MiB in {r.wall:.2f} s" + (f" ({r.status})" if r.status else ""))
        shutil.rmtree(out, ignore_errors=True)
    os.remove(archive)
    print(f"one {gib:g} GiB file of zeros ({payload / MIB:.0f} MiB payload): peak " +
          ", ".join(peaks) + f"; limit {limit_mib(1):.0f} MiB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli", "zembrix_cli"))
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--small-files", action="store_true",
                    help="generate 100,000 small files in 5,100 folders (times --scale) instead")
    ap.add_argument("--empty-files", action="store_true",
                    help="generate 200,000 empty files in 1,000 folders (times --scale) instead")
    ap.add_argument("--three-gib-tree", action="store_true",
                    help="generate two 1 GiB random files, 1,000 text files of 1 MiB and 20,000 small files")
    ap.add_argument("--six-gib-file", action="store_true",
                    help="generate one 6 GiB file, sparse but for its random first and last 8 MiB")
    ap.add_argument("--program-folder", action="store_true",
                    help="generate 40 files of 5 to 100 MB, 1 GB in all, compressible and not")
    ap.add_argument("--tree", default=None, help="time this folder instead of the generated corpus")
    ap.add_argument("--baseline", default=None,
                    help="another zembrix_cli to time in the same rounds, for a before and after")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default=None)
    ap.add_argument("--zeros-gib", type=float, default=1.0,
                    help="size of the file of zeros whose peaks are measured (0: skip)")
    ap.add_argument("--cgroup-mib", type=int, action="append", default=[],
                    help="time everything again in a memory cgroup of this many MiB (needs root; "
                         "may be given more than once)")
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    base = os.path.abspath(args.baseline) if args.baseline else None
    work = args.work or tempfile.mkdtemp(prefix="zembrix-bench-")
    os.makedirs(work, exist_ok=True)
    generated = next((k for k in KINDS if getattr(args, k.replace("-", "_"))), "corpus")
    corpus = os.path.abspath(args.tree) if args.tree else os.path.join(work, generated)
    if not args.tree and not os.path.isdir(corpus):
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus, str(args.scale)] +
                       ([f"--{generated}"] if generated != "corpus" else []), check=True)
    size, count = tree_size(corpus)
    print(f"tree: {corpus}, {size / MIB:.1f} MiB in {count} files, {os.cpu_count()} cores")

    tables = [(None, "")]
    if args.cgroup_mib:
        controller, why = timed.MemoryCgroup.find()
        if controller:
            tables += [((controller, mib * MIB), f"in a memory cgroup of {mib} MiB") for mib in args.cgroup_mib]
        else:
            print(f"{why}; the runs in a memory cgroup are skipped")
    # In a cgroup, every run starts with an empty group and none of its input cached.
    evict = [corpus] + [os.path.join(work, name) for name in ("c.zorv", "c.tar.zst", "base.zorv", "sums")]
    for cgroup, title in tables:
        if cgroup:
            print(f"\n{title} ({cgroup[0].describe()}; a new group for each command, the tree and the "
                  f"archives written back and dropped from the page cache before it)")
        run = lambda cmd: timed.run_timed(cmd, cgroup, evict)
        rows = operations(cli, base, corpus, work, run, args.repeat)
        print_table(rows, base, count)
        if len(rows) < 4:
            continue
        if not cgroup:
            print_archive(work, rows, base, size, count)
            targets = "" if args.tree else TARGETS.get(generated, "")
            print(f"targets against the plain pipelines: {targets}{'; ' if targets else ''}every peak "
                  f"within the limit (256 MiB + 400 bytes per file), pack CPU <= 1.3, .zorv/zstd <= 1.01")
        if args.zeros_gib > 0:
            zeros_peaks(cli, work, args.zeros_gib, run)
    for name in ("c.zorv", "c.tar.zst", "sums"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            os.remove(path)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
