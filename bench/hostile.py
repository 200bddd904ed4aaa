#!/usr/bin/env python3
"""Runs info, verify and unpack of the archives of make_hostile.py (a 4 GiB and a 16 GiB
decompression bomb, an archive of 4,000,000 entries) in a memory cgroup (1 GiB by default), one
new group for each command, and prints how each ended (its exit code or the signal that killed
it, with the first line of its error), its time and its peak resident memory; with --baseline,
an older zembrix_cli in turn with it. Needs root.

Usage: bench/hostile.py [--cli PATH] [--baseline PATH] [--cgroup-mib MIB] [--work DIR] [--scale S]"""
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
    ap.add_argument("--cgroup-mib", type=int, default=1024)
    ap.add_argument("--work", default=None)
    ap.add_argument("--scale", type=float, default=1.0, help="of the archives' sizes and entry count")
    args = ap.parse_args()
    controller, why = timed.MemoryCgroup.find()
    if not controller:
        print(f"{why}; the runs on hostile archives are skipped")
        return
    builds = [("zembrix", os.path.abspath(args.cli))]
    if args.baseline:
        builds.append(("before", os.path.abspath(args.baseline)))
    work = args.work or tempfile.mkdtemp(prefix="zembrix-hostile-")
    os.makedirs(work, exist_ok=True)
    archives = make_hostile.make(work, args.scale)
    out = os.path.join(work, "out")
    print(f"in a memory cgroup of {args.cgroup_mib} MiB ({controller.describe()}; a new group for "
          f"each command, the archive dropped from the page cache before it)")
    print(f"{'archive':18} {'size':>11} {'decodes to':>13} {'entries':>10}  {'build':8} {'op':7} "
          f"{'time s':>8} {'peak MiB':>9}  result")
    for path, data, entries in archives:
        decoded = int(subprocess.run(f"tail -c +7 {path} | zstd -dc | wc -c", shell=True, check=True,
                                     capture_output=True, text=True).stdout)
        first = f"{os.path.basename(path):18} {os.path.getsize(path):>11,} {decoded:>13,} {entries:>10,}"
        for label, cli in builds:
            for op, cmd in (("info", f"{cli} info {path}"), ("verify", f"{cli} verify {path}"),
                            ("unpack", f"{cli} unpack {path} {out}")):
                # An unpack may write all of the data before it refuses it.
                need = data + entries * BLOCK + (1 << 30)
                if op == "unpack" and shutil.disk_usage(work).free < need:
                    print(f"{first}  {label:8} {op:7} {'':>8} {'':>9}  skipped: it may write "
                          f"{need / (1 << 30):.1f} GiB, more than is free in {work}")
                else:
                    r = timed.run_timed(cmd, (controller, args.cgroup_mib * MIB), [path])
                    print(f"{first}  {label:8} {op:7} {r.wall:8.2f} {r.peak_kib / 1024:9.0f}  "
                          f"{r.status or 'exit 0'}")
                subprocess.run(["rm", "-rf", out], check=True)
                first = f"{'':18} {'':>11} {'':>13} {'':>10}"
    if args.work:
        for path, _, _ in archives:
            os.remove(path)
    else:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
