#!/usr/bin/env python3
"""Measures the native window of zembrix_cli under Xvfb: CPU and frames while idle, frames per
second while a job's card shows, the time from process start to the first frame on screen, the
idle window's peak memory, and showing an archive of 2,000 entries named in ten scripts in
Archive Tools (time, memory, and the font atlas it leaves).

Usage: bench/window.py [--cli PATH] [--idle SECONDS] [--runs N] [--entries N]"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from xdesktop import Display, find_window, remove_tree, stop, temporary_root, wait_until  # noqa: E402
from zembrix_window import UpdateServer, mixed_script_names, read_frames  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def frame_times(log):
    return [frame.time for frame in read_frames(log)]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def memory_kib(pid, field="VmHWM"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def peak_kib(pid):
    return memory_kib(pid)


def run_window(cli, display, work, manifest_url, measure, settings=None):
    log = os.path.join(work, "frames.log")
    if os.path.exists(log):
        os.remove(log)
    local = os.path.join(work, "local")
    os.makedirs(os.path.join(local, "Zembrix"), exist_ok=True)
    settings_file = os.path.join(local, "Zembrix", "settings.json")
    if settings is not None:
        with open(settings_file, "w") as f:
            f.write(settings)
    elif os.path.exists(settings_file):
        os.remove(settings_file)
    env = display.env(LOCALAPPDATA=local, ZEMBRIX_GUI_FRAME_LOG=log,
                      ZEMBRIX_UPDATE_MANIFEST_URL=manifest_url)
    started = time.monotonic()
    process = subprocess.Popen([cli], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: frame_times(log), "the first frame", interval=0.002)
        return measure(process, log, started, env)
    finally:
        stop(process)


def make_archive(cli, work, entries):
    """An archive of `entries` small files named in ten scripts."""
    tree = os.path.join(work, "scripts")
    for i, name in enumerate(mixed_script_names(entries)):
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(f"entry {i}\n")
    archive = os.path.join(work, "scripts.zorv")
    subprocess.run([cli, "pack", tree, archive], check=True, capture_output=True, timeout=300)
    remove_tree(tree)
    return archive


class Pointer:
    """Clicks and types into the window at what its frame log says is where."""

    def __init__(self, env, log, pid):
        self.env, self.log = env, log
        self.window = wait_until(lambda: find_window(env, "--pid", str(pid)), "the window")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                       timeout=20)

    def latest(self, predicate, what, timeout=60):
        def check():
            frames = read_frames(self.log)
            return frames[-1] if frames and predicate(frames[-1]) else None
        return wait_until(check, what, timeout, interval=0.005)

    def click(self, kind, text=None, name=None):
        widget = self.latest(lambda f: f.find(kind, text, name), f"{kind} {text or name}")
        x, y = widget.find(kind, text, name).centre()
        self.xdotool("mousemove", "--window", self.window, str(x), str(y))
        time.sleep(0.2)
        clicked = time.monotonic()
        self.xdotool("click", "1")
        return clicked


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli",
                                                      "zembrix_cli"))
    parser.add_argument("--idle", type=float, default=10)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--entries", type=int, default=2000)
    options = parser.parse_args()
    display = Display()
    work = temporary_root("zembrix-bench-window-")
    # An update server whose answer takes long: the start-up check's card stays on screen.
    slow = UpdateServer()
    slow.hold()
    try:
        # Start-up: from the process's start to the first frame drawn, a few times.
        starts = []
        for _ in range(options.runs):
            def first(process, log, started, env):
                return frame_times(log)[0] - started
            starts.append(run_window(options.cli, display, work,
                                     "http://127.0.0.1:9/zembrix/latest.json", first))

        def idle(process, log, *_):
            time.sleep(1.5)  # the check fails at once; let the last frames settle
            frames = len(frame_times(log))
            cpu = cpu_seconds(process.pid)
            time.sleep(options.idle)
            return ((cpu_seconds(process.pid) - cpu) / options.idle,
                    (len(frame_times(log)) - frames) / options.idle, peak_kib(process.pid))
        idle_cpu, idle_fps, idle_peak = run_window(
            options.cli, display, work, "http://127.0.0.1:9/zembrix/latest.json", idle)

        def busy(process, log, *_):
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

        # Archive Tools shows an archive named in ten scripts: from the click on Info to the
        # frame after which the window is quiet again (the job, the table and summary, the
        # glyphs added to the atlas).
        archive = make_archive(options.cli, work, options.entries)

        def show(process, log, _, env):
            pointer = Pointer(env, log, process.pid)
            pointer.latest(lambda f: f.find("label", "Ready"), "the start-up check to end")
            pointer.click("button", "✓  Archive Tools")
            pointer.click("text-edit", name="Archive")
            pointer.xdotool("type", "--delay", "5", archive)
            pointer.latest(lambda f: getattr(f.find("text-edit", name="Archive"), "text", "") == archive,
                           "the typed path")
            time.sleep(1.0)
            before_frames = len(read_frames(log))
            before_rss = memory_kib(process.pid, "VmRSS")
            clicked = pointer.click("button", "i  Info")
            loaded = pointer.latest(lambda f: f.find("label", "Archive info loaded."),
                                    "the archive info", 120).time

            def quiet():
                times = frame_times(log)
                return times and time.monotonic() - times[-1] > 1.5
            wait_until(quiet, "the window to settle", interval=0.05)
            frames = read_frames(log)[before_frames:]
            atlases = [f.atlas for f in frames if f.atlas]
            return {
                "loaded": loaded - clicked,
                "settled": frames[-1].time - clicked,
                "frames": len(frames),
                "rss_before": before_rss,
                "rss_after": memory_kib(process.pid, "VmRSS"),
                "peak": peak_kib(process.pid),
                "atlases": atlases,
            }
        shown = run_window(options.cli, display, work, "http://127.0.0.1:9/zembrix/latest.json",
                           show, settings='{"language": "english", "theme": "light"}')
    finally:
        slow.close()
        display.close()
        remove_tree(work)

    print(f"start-up to first frame: median {statistics.median(starts) * 1000:.0f} ms "
          f"(min {min(starts) * 1000:.0f}, max {max(starts) * 1000:.0f}, {len(starts)} runs)")
    print(f"idle over {options.idle:.0f} s: {idle_cpu * 100:.2f} % of one core, "
          f"{idle_fps:.2f} frames/s, peak memory {idle_peak / 1024:.1f} MiB")
    print(f"job card on screen: {busy_fps:.1f} frames/s, {busy_cpu * 100:.1f} % of one core")
    print(f"archive of {options.entries} entries in ten scripts: shown "
          f"{shown['loaded'] * 1000:.0f} ms after the click, settled after "
          f"{shown['settled'] * 1000:.0f} ms ({shown['frames']} frames); memory "
          f"{shown['rss_before'] / 1024:.1f} -> {shown['rss_after'] / 1024:.1f} MiB resident, "
          f"peak {shown['peak'] / 1024:.1f} MiB")
    for width, height, glyphs, ms in shown["atlases"]:
        # The window keeps only the texture (RGBA); its own copy of the pixels is freed.
        print(f"  atlas built and uploaded in {ms:.0f} ms: {width}x{height}, {glyphs} glyphs, "
              f"{width * height * 4 / 2**20:.1f} MiB of texture")
    if not shown["atlases"]:
        print("  the atlas was not built again")


if __name__ == "__main__":
    sys.exit(main())
