#!/usr/bin/env python3
"""Runs the benchmarks of data larger than the engine's memory budgets in one go, one after the
other so that at most one large tree is on disk at a time:
- run.py on the 3 GiB tree, cached and in a memory cgroup of 512 MiB;
- run.py on the 6 GiB file, cached and in memory cgroups of 512 MiB and 64 MiB;
- run.py on the program folder (40 files, 1 GB), cached;
- hostile.py: info, verify and unpack of the bombs and of the 4,000,000 entries in a memory
  cgroup of 1 GiB.
The cgroup runs need root; without it they are skipped and say so. About 20 GB of disk at the
most (the 6 GiB file restored two or three times over; the 4,000,000 files of an unpack).

Usage: bench/large.py [--cli PATH] [--baseline PATH] [--repeat N] [--work DIR] [--scale S]"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli", "zembrix_cli"))
    ap.add_argument("--baseline", default=None)
    ap.add_argument("--repeat", type=int, default=1, help="rounds of each table (each takes minutes)")
    ap.add_argument("--work", default=None, help="a folder with room for the trees (default: a temporary one)")
    ap.add_argument("--scale", type=float, default=1.0, help="of every tree and archive (for a quick try)")
    args = ap.parse_args()
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="zembrix-large-")
    builds = ["--cli", args.cli] + (["--baseline", args.baseline] if args.baseline else [])
    steps = [
        ("run.py", "--three-gib-tree", "--cgroup-mib", "512"),
        ("run.py", "--six-gib-file", "--cgroup-mib", "512", "--cgroup-mib", "64"),
        ("run.py", "--program-folder"),
        ("hostile.py",),
    ]
    for script, *options in steps:
        folder = os.path.join(work, (options[0] if options else "--hostile").lstrip("-"))
        more = ["--repeat", str(args.repeat), "--zeros-gib", "0"] if script == "run.py" else []
        cmd = [sys.executable, os.path.join(HERE, script)] + builds + list(options) + more + [
            "--scale", str(args.scale), "--work", folder]
        print(f"\n$ {' '.join(cmd[1:])}", flush=True)
        subprocess.run(cmd)
        subprocess.run(["rm", "-rf", folder])
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
