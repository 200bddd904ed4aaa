#!/usr/bin/env python3
"""Times zembrix_cli pack, unpack and verify against the pipelines a user would pick instead
(tar | zstd -3 -T0, zstd -dc | tar -x, each also with sha256sum over every file), in the same
run on the same tree, and prints the ratios of wall and CPU time, the peak memory, and the
compressed size against zstd -3 -T0 on the very payload of the archive; with --baseline, a
second zembrix_cli (an older build) is timed in the same rounds.

It also prints the peak memory of verify, info and unpack on an archive whose payload is one
file of zeros (1 GiB by default, --zeros-gib), against their limit: the decoded payload, the
archive and 64 MiB.

Usage: bench/run.py [--cli PATH] [--baseline PATH] [--scale S]
                    [--small-files | --empty-files | --tree DIR] [--repeat N] [--work DIR]
                    [--zeros-gib G]"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20


def run_once(cmd):
    """Wall seconds, CPU seconds (user + system, children included) and peak RSS (KiB)."""
    start = time.perf_counter()
    res = subprocess.run(["/usr/bin/time", "-v", "bash", "-c", cmd],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if res.returncode != 0:
        sys.exit(f"failed: {cmd}\n{res.stderr[-2000:]}")
    field = lambda name: re.search(name + r": ([\d.]+)", res.stderr).group(1)
    cpu = float(field(r"User time \(seconds\)")) + float(field(r"System time \(seconds\)"))
    return wall, cpu, int(field(r"Maximum resident set size \(kbytes\)"))


def measure(commands, repeat):
    """Runs the (command, cleanup) pairs in turn, `repeat` rounds, each round starting with the
    next command, so that they share the machine's ups and downs and what the one before left
    behind (pages to clear, files being deleted); per command the median wall and CPU time and
    the largest peak, and the range of the wall times."""
    runs = [[] for _ in commands]
    for round in range(repeat):
        for k in range(len(commands)):
            i = (round + k) % len(commands)
            cmd, before = commands[i]
            if before:
                before()
            runs[i].append(run_once(cmd))
    return [(statistics.median(r[0] for r in rs), statistics.median(r[1] for r in rs),
             max(r[2] for r in rs), (min(r[0] for r in rs), max(r[0] for r in rs)))
            for rs in runs]


def tree_size(path):
    total, count = 0, 0
    for folder, _, files in os.walk(path):
        for name in files:
            total += os.lstat(os.path.join(folder, name)).st_size
            count += 1
    return total, count


def zeros_peaks(cli, work, gib):
    """Peak memory of verify, info and unpack on an archive of one file of `gib` GiB of zeros,
    and the limit: the decoded payload, the archive and 64 MiB."""
    folder = os.path.join(work, "zeros")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "zeros.bin"), "wb") as f:
        f.truncate(int(gib * (1 << 30)))
    archive = os.path.join(work, "zeros.zorv")
    out = os.path.join(work, "zeros-out")
    run_once(f"{cli} pack {folder} {archive}")
    shutil.rmtree(folder)
    payload = int(subprocess.run(f"tail -c +7 {archive} | zstd -dc | wc -c", shell=True,
                                 check=True, capture_output=True, text=True).stdout)
    limit = (payload + os.path.getsize(archive)) / MIB + 64
    peaks = []
    for name, cmd in (("verify", f"{cli} verify {archive}"), ("info", f"{cli} info {archive}"),
                      ("unpack", f"{cli} unpack {archive} {out}")):
        wall, _, peak = run_once(cmd)
        peaks.append(f"{name} {peak / 1024:.0f} MiB in {wall:.2f} s")
        shutil.rmtree(out, ignore_errors=True)
    os.remove(archive)
    print(f"one {gib:g} GiB file of zeros ({payload / MIB:.0f} MiB payload): peak " +
          ", ".join(peaks) + f"; limit {limit:.0f} MiB (payload + archive + 64 MiB)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli", "zembrix_cli"))
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--small-files", action="store_true",
                    help="generate 100,000 small files in 5,100 folders (times --scale) instead")
    ap.add_argument("--empty-files", action="store_true",
                    help="generate 200,000 empty files in 1,000 folders (times --scale) instead")
    ap.add_argument("--tree", default=None, help="time this folder instead of the generated corpus")
    ap.add_argument("--baseline", default=None,
                    help="another zembrix_cli to time in the same rounds, for a before and after")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default=None)
    ap.add_argument("--zeros-gib", type=float, default=1.0,
                    help="size of the file of zeros whose peaks are measured (0: skip)")
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    work = args.work or tempfile.mkdtemp(prefix="zembrix-bench-")
    os.makedirs(work, exist_ok=True)
    generated = "small-files" if args.small_files else "empty-files" if args.empty_files else "corpus"
    corpus = os.path.abspath(args.tree) if args.tree else os.path.join(work, generated)
    if not args.tree and not os.path.isdir(corpus):
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus, str(args.scale)] +
                       ([f"--{generated}"] if generated != "corpus" else []), check=True)
    size, count = tree_size(corpus)
    print(f"tree: {corpus}, {size / MIB:.1f} MiB in {count} files, {os.cpu_count()} cores")

    zorv, tzst = os.path.join(work, "c.zorv"), os.path.join(work, "c.tar.zst")
    out1, out2 = os.path.join(work, "out1"), os.path.join(work, "out2")
    rm = lambda *paths: (lambda: [shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else
                                  os.path.exists(p) and os.remove(p) for p in paths])
    sums = f"(cd {corpus} && find . -type f -print0 | xargs -0 -P{os.cpu_count()} -n64 sha256sum > {work}/sums)"
    extract = f"mkdir -p {out2} && zstd -dc {tzst} | tar -C {out2} -xf -"
    check = f"(cd {out2} && sha256sum --quiet -c {work}/sums)"

    base = os.path.abspath(args.baseline) if args.baseline else None
    zorv_base, out3 = os.path.join(work, "base.zorv"), os.path.join(work, "out3")
    # Each operation's commands: zembrix, the plain pipeline, the pipeline with sha256sum, and
    # the baseline build when there is one.
    def commands(ours, plain, with_sums, baseline):
        return [ours, plain, with_sums] + ([baseline] if base else [])

    rows = [
        ("pack", measure(commands((f"{cli} pack {corpus} {zorv}", rm(zorv)),
                                  (f"tar -C {corpus} -cf - . | zstd -3 -T0 -q -o {tzst} -f", rm(tzst)),
                                  (f"tar -C {corpus} -cf - . | zstd -3 -T0 -q -o {tzst} -f && {sums}", rm(tzst)),
                                  (f"{base} pack {corpus} {zorv_base}", rm(zorv_base))),
                         args.repeat)),
        ("unpack", measure(commands((f"{cli} unpack {zorv} {out1}", rm(out1)), (extract, rm(out2)),
                                    (f"{extract} && {check}", rm(out2)),
                                    (f"{base} unpack {zorv} {out3}", rm(out3))), args.repeat)),
        # A tar user checks an archive by extracting it (tar keeps no digests).
        ("verify", measure(commands((f"{cli} verify {zorv}", None), (extract, rm(out2)),
                                    (f"{extract} && {check}", rm(out2)), (f"{base} verify {zorv}", None)),
                           args.repeat)),
    ]
    rm(out1, out2, out3, zorv_base)()

    archive_size = os.path.getsize(zorv)
    payload = os.path.join(work, "payload")
    subprocess.run(f"tail -c +7 {zorv} | zstd -dc > {payload}", shell=True, check=True)
    peer = int(subprocess.run(f"zstd -3 -T0 -q -c {payload} | wc -c", shell=True, check=True,
                              capture_output=True, text=True).stdout)
    os.remove(payload)
    print(f"archive: {archive_size / MIB:.1f} MiB (.zorv), {os.path.getsize(tzst) / MIB:.1f} MiB (.tar.zst); "
          f"its payload by zstd -3 -T0: {peer / MIB:.1f} MiB, .zorv/zstd = {(archive_size - 6) / peer:.4f}")
    print(f"{'op':8} {'zembrix s':>10} {'plain s':>9} {'ratio':>6} {'+sha s':>8} {'ratio':>6} "
          f"{'cpu s':>7} {'plain':>7} {'ratio':>6} {'peak MiB':>9} {'limit MiB':>10}")
    for name, runs in rows:
        (t, c, peak, _), (tp, cp, _, _), (ts, _, _, _) = runs[:3]
        limit = (size + archive_size) / MIB + 192 if name == "pack" else ""
        limit = f"{limit:10.0f}" if limit else f"{'':10}"
        print(f"{name:8} {t:10.2f} {tp:9.2f} {t / tp:6.2f} {ts:8.2f} {t / ts:6.2f} "
              f"{c:7.2f} {cp:7.2f} {c / cp:6.2f} {peak / 1024:9.0f} {limit}")
        if base:
            tb, cb, peak_b, _ = runs[3]
            print(f"{'  before':8} {tb:10.2f} {tp:9.2f} {tb / tp:6.2f} {ts:8.2f} {tb / ts:6.2f} "
                  f"{cb:7.2f} {cp:7.2f} {cb / cp:6.2f} {peak_b / 1024:9.0f}   (zembrix/before {t / tb:.2f})")
    print("wall ranges (fastest-slowest): " + "; ".join(
        f"{name} " + " / ".join(f"{r[3][0]:.2f}-{r[3][1]:.2f}" for r in runs) for name, runs in rows) +
          " (zembrix / plain / +sha" + (" / before)" if base else ")"))
    # What pack holds beyond the files' bytes and the archive it writes, in all and per file.
    for label, peak in [("zembrix", rows[0][1][0][2])] + ([("before", rows[0][1][3][2])] if base else []):
        beyond = peak * 1024 - size - archive_size
        per_file = (beyond - 64 * MIB) / count if count else 0
        print(f"pack memory ({label}): peak {peak / 1024:.0f} MiB, beyond the data and the archive "
              f"{beyond / MIB:.1f} MiB = 64 MiB + {per_file:.0f} bytes per file")
    print("targets against the plain pipelines: pack wall <= 1.15 (<= 1.0 on --small-files), pack CPU "
          "<= 1.3, pack peak within the limit (tree + archive + 192 MiB), and on --empty-files at most "
          "64 MiB + 400 bytes per file beyond the data and the archive; unpack wall <= 0.7 (on the corpus "
          "and --small-files); verify wall <= 1.0; .zorv/zstd <= 1.01")
    if args.zeros_gib > 0:
        zeros_peaks(cli, work, args.zeros_gib)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
