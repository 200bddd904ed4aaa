#!/usr/bin/env python3
"""Runs info, verify and unpack of the archives of make_hostile.py (a 4 GiB and a 16 GiB
decompression bomb, an archive of 4,000,000 entries, paths of 256 MiB, 64 x 64 MiB and 700 MiB,
windows of 144 MiB and of 128 MiB over 1 GiB, a payload over two frames of different windows,
and a frame of one-byte blocks) in memory cgroups (1 GiB and 64 MiB by default), one new group
for each command, and prints how each ended (its exit code or the signal that killed it, with
the first line of its error), its time and its peak resident memory; with --baseline, an older
zembrix_cli in turn with it. --only runs the archives whose names begin with one of the words
given. Needs root.

Usage: bench/hostile.py [--cli PATH] [--baseline PATH] [--cgroup-mib MIB]... [--work DIR]
                        [--scale S] [--only NAME...]"""
import argparse
import os
import shutil
import subprocess
import tempfile

import make_hostile
import timed

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20
BLOCK = 4096  # what the file system takes at least for a file with data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli", "zembrix_cli"))
    ap.add_argument("--baseline", default=None, help="an older zembrix_cli to run in turn")
    ap.add_argument("--cgroup-mib", type=int, action="append",
                    help="a cgroup's size; more than once for several (default: 1024 and 64)")
    ap.add_argument("--work", default=None)
    ap.add_argument("--scale", type=float, default=1.0, help="of the archives' sizes and entry count")
    ap.add_argument("--only", nargs="+", default=None, help="the archives whose names begin so")
    args = ap.parse_args()
    sizes = args.cgroup_mib or [1024, 64]
    controller, why = timed.MemoryCgroup.find()
    if not controller:
        print(f"{why}; the runs on hostile archives are skipped")
        return
    builds = [("zembrix", os.path.abspath(args.cli))]
    if args.baseline:
        builds.append(("before", os.path.abspath(args.baseline)))
    work = args.work or tempfile.mkdtemp(prefix="zembrix-hostile-")
    os.makedirs(work, exist_ok=True)
    archives = make_hostile.make(work, args.scale, args.only)
    out = os.path.join(work, "out")
    # What each archive decodes to, as the zstd program reads it (it may refuse a window).
    decoded = {}
    for path, _, _ in archives:
        r = subprocess.run(f"tail -c +7 {path} | zstd -dc | wc -c", shell=True,
                           capture_output=True, text=True)
        decoded[path] = f"{int(r.stdout):,}" if r.returncode == 0 else "refused"
    for size in sizes:
        print(f"in a memory cgroup of {size} MiB ({controller.describe()}; a new group for each "
              f"command, the archive dropped from the page cache before it)")
        print(f"{'archive':20} {'size':>11} {'decodes to':>15} {'entries':>10}  {'build':8} "
              f"{'op':7} {'time s':>8} {'peak MiB':>9}  result")
        for path, data, entries in archives:
            first = (f"{os.path.basename(path):20} {os.path.getsize(path):>11,} "
                     f"{decoded[path]:>15} {entries:>10,}")
            for label, cli in builds:
                for op, cmd in (("info", f"{cli} info {path}"), ("verify", f"{cli} verify {path}"),
                                ("unpack", f"{cli} unpack {path} {out}")):
                    # An unpack may write all of the data before it refuses it.
                    need = data + entries * BLOCK + (1 << 30)
                    if op == "unpack" and shutil.disk_usage(work).free < need:
                        print(f"{first}  {label:8} {op:7} {'':>8} {'':>9}  skipped: it may write "
                              f"{need / (1 << 30):.1f} GiB, more than is free in {work}")
                    else:
                        r = timed.run_timed(cmd, (controller, size * MIB), [path])
                        print(f"{first}  {label:8} {op:7} {r.wall:8.2f} {r.peak_kib / 1024:9.0f}  "
                              f"{r.status or 'exit 0'}", flush=True)
                    subprocess.run(["rm", "-rf", out], check=True)
                    first = f"{'':20} {'':>11} {'':>15} {'':>10}"
        print()
    if args.work:
        for path, _, _ in archives:
            os.remove(path)
    else:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
