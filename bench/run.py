#!/usr/bin/env python3
"""Times zembrix_cli pack, unpack and verify against the pipelines a user would pick instead
(tar | zstd -3 -T0, zstd -dc | tar -x, each also with sha256sum over every file), in the same
run on the same corpus, and prints the ratios and peak memory.

Usage: bench/run.py [--cli PATH] [--scale S] [--repeat N] [--work DIR]"""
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


def measure(cmd, repeat, before=None):
    """Median wall time and the largest peak RSS (KiB) of `cmd` run `repeat` times."""
    times, peaks = [], []
    for _ in range(repeat):
        if before:
            before()
        start = time.perf_counter()
        res = subprocess.run(["/usr/bin/time", "-v", "bash", "-c", cmd],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        times.append(time.perf_counter() - start)
        if res.returncode != 0:
            sys.exit(f"failed: {cmd}\n{res.stderr[-2000:]}")
        peaks.append(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", res.stderr).group(1)))
    return statistics.median(times), max(peaks)


def tree_size(path):
    total = 0
    for folder, _, files in os.walk(path):
        for name in files:
            total += os.lstat(os.path.join(folder, name)).st_size
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli", "zembrix_cli"))
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    work = args.work or tempfile.mkdtemp(prefix="zembrix-bench-")
    corpus = os.path.join(work, "corpus")
    if not os.path.isdir(corpus):
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus, str(args.scale)], check=True)
    size = tree_size(corpus)
    mib = 1 << 20
    print(f"corpus: {size / mib:.1f} MiB in {sum(len(f) for _, _, f in os.walk(corpus))} files, "
          f"{os.cpu_count()} cores")

    zorv, tzst = os.path.join(work, "c.zorv"), os.path.join(work, "c.tar.zst")
    out1, out2 = os.path.join(work, "out1"), os.path.join(work, "out2")
    rm = lambda *paths: (lambda: [shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else
                                  os.path.exists(p) and os.remove(p) for p in paths])
    sums = f"(cd {corpus} && find . -type f -print0 | xargs -0 -P{os.cpu_count()} -n64 sha256sum > {work}/sums)"

    rows = []
    rows.append(("pack", measure(f"{cli} pack {corpus} {zorv}", args.repeat, rm(zorv)),
                 measure(f"tar -C {corpus} -cf - . | zstd -3 -T0 -q -o {tzst} -f", args.repeat, rm(tzst)),
                 measure(f"tar -C {corpus} -cf - . | zstd -3 -T0 -q -o {tzst} -f && {sums}", args.repeat, rm(tzst))))
    rows.append(("unpack", measure(f"{cli} unpack {zorv} {out1}", args.repeat, rm(out1)),
                 measure(f"mkdir -p {out2} && zstd -dc {tzst} | tar -C {out2} -xf -", args.repeat, rm(out2)),
                 measure(f"mkdir -p {out2} && zstd -dc {tzst} | tar -C {out2} -xf - && (cd {out2} && sha256sum --quiet -c {work}/sums)",
                         args.repeat, rm(out2))))
    # A tar user checks an archive by extracting it (tar keeps no digests).
    rows.append(("verify", measure(f"{cli} verify {zorv}", args.repeat),
                 measure(f"mkdir -p {out2} && zstd -dc {tzst} | tar -C {out2} -xf -", args.repeat, rm(out2)),
                 measure(f"mkdir -p {out2} && zstd -dc {tzst} | tar -C {out2} -xf - && (cd {out2} && sha256sum --quiet -c {work}/sums)",
                         args.repeat, rm(out2))))

    archive_size = os.path.getsize(zorv)
    print(f"archive: {archive_size / mib:.1f} MiB (.zorv), {os.path.getsize(tzst) / mib:.1f} MiB (.tar.zst)")
    print(f"{'op':8} {'zembrix s':>10} {'plain s':>9} {'ratio':>6} {'+sha s':>8} {'ratio':>6} {'peak MiB':>9} {'limit MiB':>10}")
    for name, (t, peak), (tp, _), (ts, _) in rows:
        limit = (2.2 if name == "pack" else 1.2) * size / mib + 256
        print(f"{name:8} {t:10.2f} {tp:9.2f} {t / tp:6.2f} {ts:8.2f} {t / ts:6.2f} {peak / 1024:9.0f} {limit:10.0f}")
    print("targets: pack ratio <= 1.5, unpack and verify ratio <= 1.0 (against the plain pipelines); "
          "peak within the limit")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
