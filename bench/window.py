#!/usr/bin/env python3
"""Measures the native window of zembrix_cli under Xvfb: CPU and frames while idle, frames per
second while a job's card shows, the time from process start to the first frame on screen, and
the idle window's peak memory.

Usage: bench/window.py [--cli PATH] [--idle SECONDS] [--runs N]"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from xdesktop import Display, remove_tree, stop, temporary_root, wait_until  # noqa: E402
from zembrix_window import UpdateServer, read_frames  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def frame_times(log):
    return [frame.time for frame in read_frames(log)]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_window(cli, display, work, manifest_url, measure):
    log = os.path.join(work, "frames.log")
    if os.path.exists(log):
        os.remove(log)
    env = display.env(LOCALAPPDATA=os.path.join(work, "local"), ZEMBRIX_GUI_FRAME_LOG=log,
                      ZEMBRIX_UPDATE_MANIFEST_URL=manifest_url)
    started = time.monotonic()
    process = subprocess.Popen([cli], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: frame_times(log), 30, "the first frame", interval=0.002)
        return measure(process, log, started)
    finally:
        stop(process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli",
                                                      "zembrix_cli"))
    parser.add_argument("--idle", type=float, default=10)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    display = Display()
    work = temporary_root("zembrix-bench-window-")
    # An update server whose answer takes long: the start-up check's card stays on screen.
    slow = UpdateServer()
    slow.delay = 60
    try:
        # Start-up: from the process's start to the first frame drawn, a few times.
        starts = []
        for _ in range(options.runs):
            def first(process, log, started):
                return frame_times(log)[0] - started
            starts.append(run_window(options.cli, display, work,
                                     "http://127.0.0.1:9/zembrix/latest.json", first))

        def idle(process, log, _):
            time.sleep(1.5)  # the check fails at once; let the last frames settle
            frames = len(frame_times(log))
            cpu = cpu_seconds(process.pid)
            time.sleep(options.idle)
            return ((cpu_seconds(process.pid) - cpu) / options.idle,
                    (len(frame_times(log)) - frames) / options.idle, peak_kib(process.pid))
        idle_cpu, idle_fps, idle_peak = run_window(
            options.cli, display, work, "http://127.0.0.1:9/zembrix/latest.json", idle)

        def busy(process, log, _):
            time.sleep(1.0)
            before = frame_times(log)
            cpu = cpu_seconds(process.pid)
            time.sleep(5)
            after = frame_times(log)
            new = after[len(before):]
            fps = (len(new) - 1) / (new[-1] - new[0]) if len(new) > 1 else 0
            return fps, (cpu_seconds(process.pid) - cpu) / 5
        busy_fps, busy_cpu = run_window(options.cli, display, work,
                                         slow.url("/zembrix/latest.json"), busy)
    finally:
        slow.close()
        display.close()
        remove_tree(work)

    print(f"start-up to first frame: median {statistics.median(starts) * 1000:.0f} ms "
          f"(min {min(starts) * 1000:.0f}, max {max(starts) * 1000:.0f}, {len(starts)} runs)")
    print(f"idle over {options.idle:.0f} s: {idle_cpu * 100:.2f} % of one core, "
          f"{idle_fps:.2f} frames/s, peak memory {idle_peak / 1024:.1f} MiB")
    print(f"job card on screen: {busy_fps:.1f} frames/s, {busy_cpu * 100:.1f} % of one core")


if __name__ == "__main__":
    sys.exit(main())
