#!/usr/bin/env python3
"""Measures the page of the desktop program Zembrix while it packs and verifies a folder of
many small files, and while it shows a large archive in Archive Tools: the real program under
Xvfb and openbox, driven through WebKitWebDriver.

For each size (30,000 and 3,000 files by default) and each operation (pack, then verify of
that archive) it prints the time from the press of the button to the operation's end (the
engine's summary line on the program's standard output), from that end to the result in the
page's status bar, the longest stall of the page's main thread meanwhile (the longest wait of
a task it posts itself every millisecond), the longest gap between two of its display frames
(requestAnimationFrame) from the press to the result, and the CPU time the
web view's content process spent from the press to the result (a figure that other load on the
machine changes less than the times).

For each archive size (100,000 and 3,000 entries by default) it presses "Información" and
prints the time from the press to the first rows of the table on the screen (the end of the
display frame that drew them), how long a click on "Ajustes" made as the rows show takes to show
Settings (from the click's dispatch to the end of the frame that drew it), the longest stall of
the page's main thread from the press until a second after Settings showed, and the time from
a scroll to the table's end to its last entry on the screen.

Usage: bench/desktop.py [--app PATH] [--cli PATH] [--files N ...] [--entries N ...] [--runs N]
(`--files` or `--entries` with no number skips that part)"""
import argparse
import contextlib
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop_e2e"))
sys.path.insert(0, HERE)

from make_corpus import small_files  # noqa: E402
from webdriver import Driver, Program  # noqa: E402
from xdesktop import Display, remove_tree, temporary_root, wait_until  # noqa: E402

import random  # noqa: E402

# Installed in the page before the press: every display frame's time, and the time (since the
# epoch, in ms) at which the status bar showed a text starting with `done`.
HOOKS = r"""
const done = arguments[0];
window.__bench = { frames: [], result: null, pressed: null };
const frame = (t) => {
  window.__bench.frames.push(performance.timeOrigin + t);
  if (window.__bench.result === null || window.__bench.frames.length < 2) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
// The main thread's own stalls: a task posted every millisecond, each time it runs.
window.__bench.beats = [];
const beat = new MessageChannel();
beat.port1.onmessage = () => {
  window.__bench.beats.push(performance.timeOrigin + performance.now());
  if (window.__bench.result === null) setTimeout(() => beat.port2.postMessage(0), 1);
};
beat.port2.postMessage(0);
const status = document.getElementById('status-text');
new MutationObserver(() => {
  if (window.__bench.result === null && status.textContent.startsWith(done)) {
    window.__bench.result = performance.timeOrigin + performance.now();
  }
}).observe(status, { childList: true, characterData: true, subtree: true });
"""

PRESS = r"""
const [fields, button] = arguments;
for (const [id, value] of Object.entries(fields)) document.getElementById(id).value = value;
window.__bench.pressed = performance.timeOrigin + performance.now();
document.getElementById(button).click();
"""

# Resolves once the page has drawn 60 frames in a row without a stall: start-up (the first
# layout, the font) is over.
SETTLED = r"""
const done = arguments[arguments.length - 1];
let last = null, steady = 0;
const frame = (t) => {
  steady = last !== null && t - last < 50 ? steady + 1 : 0;
  last = t;
  if (steady >= 60) done(true); else requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

# Resolves once the result is in and a frame has been drawn after it.
RESULT = r"""
const finish = arguments[arguments.length - 1];
const look = () => {
  const b = window.__bench;
  if (b.result !== null && b.frames.length && b.frames[b.frames.length - 1] >= b.result) finish(b);
  else setTimeout(look, 20);
};
look();
"""


def wait_for_line(path, prefix, seen):
    """Polls the program's standard output until a line starts with `prefix`; records when."""
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as f:
                lines = f.read().decode(errors="replace").splitlines()
        except OSError:
            lines = []
        if any(line.startswith(prefix) for line in lines[seen["lines"]:]):
            seen["at"] = time.time() * 1000
            seen["lines"] = len(lines)
            return
        time.sleep(0.002)


TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def web_process(pid):
    """The web view's content process of the program `pid`: a child of it."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                name, rest = f.read().rsplit(")", 1)
        except OSError:
            continue
        if int(rest.split()[1]) == pid and "WebProces" in name:
            return int(entry)
    return None


def measure(session, program, fields, button, line, result):
    session.execute(HOOKS, result)
    web = web_process(program.pid())
    cpu_before = cpu_seconds(web)
    seen = {"lines": 0, "at": None}
    try:
        with open(program.stdout_file, "rb") as f:
            seen["lines"] = len(f.read().splitlines())
    except OSError:
        pass
    watcher = threading.Thread(target=wait_for_line, args=(program.stdout_file, line, seen))
    watcher.start()
    session.execute(PRESS, fields, button)
    bench = session.execute_async(RESULT)
    web_cpu = cpu_seconds(web) - cpu_before
    watcher.join()
    frames = [t for t in bench["frames"] if t <= bench["result"] + 20]
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    # The first frame after the press counts from the press.
    first = [t for t in frames if t >= bench["pressed"]]
    if first:
        gaps.append(first[0] - bench["pressed"])
    beats = [t for t in bench["beats"] if bench["pressed"] <= t <= bench["result"]]
    beat_gaps = [b - a for a, b in zip(beats, beats[1:])]
    return {
        "main": max(beat_gaps) if beat_gaps else bench["result"] - bench["pressed"],
        "engine": seen["at"] - bench["pressed"],
        "after_end": bench["result"] - seen["at"],
        "total": bench["result"] - bench["pressed"],
        "stall": max(gaps) if gaps else bench["result"] - bench["pressed"],
        "page_cpu": web_cpu * 1000,
    }


# Installed in the page before the press of "Información": the main thread's beats (as
# above), when the table's first rows are in the page and when the frame that drew them has
# ended, and when a click on the Settings button is dispatched and the frame that drew
# Settings has ended (each the start of the frame after).
INSPECT_HOOKS = r"""
const now = () => performance.timeOrigin + performance.now();
const b = window.__bench = { beats: [], pressed: null, rows: null, rowsShown: null,
  clicked: null, settingsShown: null, quiet: false };
const beat = new MessageChannel();
beat.port1.onmessage = () => {
  b.beats.push(now());
  if (!b.quiet) setTimeout(() => beat.port2.postMessage(0), 1);
};
beat.port2.postMessage(0);
const block = document.getElementById('archive-info');
new MutationObserver(() => {
  if (b.rows === null && block.querySelector('tbody tr td')) {
    b.rows = now();
    // The frame after the one that lays out and paints them.
    requestAnimationFrame(() => requestAnimationFrame(() => { b.rowsShown = now(); }));
  }
}).observe(block, { childList: true, subtree: true });
const settings = document.querySelector('.nav-item[data-page="settings"]');
settings.addEventListener('click', () => {
  b.clicked = now();
  requestAnimationFrame(() => requestAnimationFrame(() => { b.settingsShown = now(); }));
}, { capture: true });
"""

INSPECT_PRESS = r"""
document.getElementById('inspect-archive').value = arguments[0];
window.__bench.pressed = performance.timeOrigin + performance.now();
document.getElementById('inspect-button').click();
"""

# Resolves with the time (since the epoch, in ms) once `key` of the bench record is set.
AWAIT_MARK = r"""
const [key, finish] = [arguments[0], arguments[arguments.length - 1]];
const look = () => {
  const value = window.__bench[key];
  if (value !== null && value !== undefined) finish(value);
  else setTimeout(look, 5);
};
look();
"""

# Resolves a second later, and after the frame that follows.
LATER = r"""
const done = arguments[arguments.length - 1];
setTimeout(() => requestAnimationFrame(() => done(true)), 1000);
"""

# Scrolls the archive block to its end and resolves with the time from the scroll to the first
# frame that shows the last entry's row.
SCROLL_TO_END = r"""
const [last, finish] = [arguments[0], arguments[arguments.length - 1]];
const block = document.getElementById('archive-info');
const start = performance.now();
block.scrollTop = block.scrollHeight;
const look = () => {
  const rows = block.querySelectorAll('tbody tr td:first-child');
  const shown = [...rows].some((cell) => cell.textContent === last);
  if (shown) requestAnimationFrame(() => finish(performance.now() - start));
  else requestAnimationFrame(look);
};
requestAnimationFrame(look);
"""


def inspect_archive(options, display, work, count):
    archive = os.path.join(work, f"archive-{count}.zorv")
    if not os.path.exists(archive):
        tree = os.path.join(work, f"entries-{count}")
        small_files(tree, count / 100000, random.Random(20261216))
        subprocess.run([options.cli, "pack", tree, archive], check=True,
                       stdout=subprocess.DEVNULL)
        remove_tree(tree)
    listing = subprocess.run([options.cli, "info", archive], check=True, capture_output=True,
                             text=True).stdout.splitlines()
    last = listing[-1].split("  ")[0]
    results = []
    for run in range(options.runs):
        with started_page(options, display, os.path.join(work, f"inspect-{count}-{run}")) as (
                session, _):
            session.execute("openWorkspace('inspect');")
            session.execute_async(SETTLED)
            session.execute(INSPECT_HOOKS)
            session.execute(INSPECT_PRESS, archive)
            shown = session.execute_async(AWAIT_MARK, "rowsShown")
            # A user's click on another page as soon as the first rows show.
            session.click('.nav-item[data-page="settings"]')
            settings = session.execute_async(AWAIT_MARK, "settingsShown")
            # The beats go on a second more, for work the page left for later.
            session.execute_async(LATER)
            bench = session.execute("window.__bench.quiet = true; return window.__bench;")
            beats = [t for t in bench["beats"] if t >= bench["pressed"]]
            gaps = [b - a for a, b in zip(beats, beats[1:])]
            session.execute("openWorkspace('inspect');")
            session.execute_async(LATER)
            scrolled = session.execute_async(SCROLL_TO_END, last)
            results.append({
                "rows": shown - bench["pressed"],
                "main": max(gaps) if gaps else 0,
                "answer": settings - bench["clicked"],
                "scroll": scrolled,
            })
    return results


def run_size(options, display, work, count):
    tree = os.path.join(work, f"tree-{count}")
    if not os.path.isdir(tree):
        # 1,000 files a top folder: 50 subfolders of 20.
        small_files(tree, count / 100000, random.Random(20261216))
    results = {"pack": [], "verify": []}
    for run in range(options.runs):
        root = os.path.join(work, f"run-{count}-{run}")
        with started_page(options, display, root) as (session, program):
            archive = os.path.join(root, "tree.zorv")
            results["pack"].append(measure(session, program,
                                           {"pack-input": tree, "pack-output": archive},
                                           "pack-button", "Created ", "Creado: "))
            session.execute("openWorkspace('inspect');")
            session.execute_async(SETTLED)
            results["verify"].append(measure(session, program, {"inspect-archive": archive},
                                             "verify-button", "Archive OK: ",
                                             "Verificación correcta."))
    return results


@contextlib.contextmanager
def started_page(options, display, root):
    """The program started in the new folder `root` through WebDriver, its page started and
    drawing steadily; the session and the program. Ended and removed after."""
    os.makedirs(root)
    program = Program(options.app, display, root)
    driver = Driver(program.env())
    try:
        session = driver.new_session(program.wrapper, ["--automation"])
        # A page that stalls keeps a script waiting far longer than WebDriver's 30 s.
        session.call("POST", "/timeouts", {"script": 1800 * 1000})
        wait_until(lambda: session.execute(
            "return document.getElementById('app-version').textContent === 'Zembrix 0.4.0';"),
            "the page to start")
        session.execute_async(SETTLED)
        yield session, program
        session.delete()
        program.exit_code()
    finally:
        program.kill()
        driver.close()
        remove_tree(root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default=os.path.join(HERE, "..", "build", "desktop", "Zembrix"))
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli",
                                                      "zembrix_cli"))
    parser.add_argument("--files", type=int, nargs="*", default=[30000, 3000])
    parser.add_argument("--entries", type=int, nargs="*", default=[100000, 3000])
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    display = Display()
    work = temporary_root("zembrix-bench-desktop-")
    try:
        for count in options.files:
            results = run_size(options, display, work, count)
            for operation, runs in results.items():
                def median(key):
                    return statistics.median(r[key] for r in runs)
                print(f"{operation} of {count} files ({len(runs)} runs, median ms):"
                      f" press to end {median('engine'):.0f},"
                      f" end to result {median('after_end'):.0f},"
                      f" press to result {median('total'):.0f},"
                      f" longest stall of the page's main thread {median('main'):.0f}"
                      f" (worst {max(r['main'] for r in runs):.0f}),"
                      f" longest gap between frames {median('stall'):.0f}"
                      f" (worst {max(r['stall'] for r in runs):.0f}),"
                      f" CPU of the page's process {median('page_cpu'):.0f}")
        for count in options.entries:
            runs = inspect_archive(options, display, work, count)

            def median(key):
                return statistics.median(r[key] for r in runs)
            print(f"Información on {count} entries ({len(runs)} runs, median ms):"
                  f" press to first rows on the screen {median('rows'):.0f},"
                  f" longest stall of the page's main thread {median('main'):.0f}"
                  f" (worst {max(r['main'] for r in runs):.0f}),"
                  f" click on Ajustes to Settings shown {median('answer'):.0f}"
                  f" (worst {max(r['answer'] for r in runs):.0f}),"
                  f" scroll to the end to its last entry shown {median('scroll'):.0f}")
    finally:
        display.close()
        remove_tree(work)


if __name__ == "__main__":
    main()
