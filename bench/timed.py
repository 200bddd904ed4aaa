"""Runs one benchmark command under /usr/bin/time, outside or inside a memory cgroup of its own,
and says how it ended: its wall and CPU time, its peak resident memory, and whether it failed or
was killed by a signal."""
import os
import re
import signal
import subprocess
import time
from dataclasses import dataclass

SIGNALS = {s.value: s.name for s in signal.Signals}
NEEDS = ("the cgroup runs need root and a memory controller "
         "(cgroup v2 with memory.max, or v1 with memory.limit_in_bytes)")


@dataclass
class Run:
    wall: float
    cpu: float  # user + system, children included
    peak_kib: int  # the largest resident set of one process of the command
    status: str = None  # None when it exited with 0, else "exit 1: Error: ..." or "killed by SIGKILL"


def how_it_ended(report, command_err, oom_kills):
    """The status of a command from time's output, or None when it succeeded. A pipeline's member
    killed by a signal shows as bash's exit status 128 + the signal."""
    killed = re.search(r"^Command terminated by signal (\d+)", report, re.M)
    code = re.search(r"Exit status: (\d+)", report)
    code = int(code.group(1)) if code else 0
    number = int(killed.group(1)) if killed else code - 128 if code - 128 in SIGNALS else None
    if number is not None:
        text = f"killed by {SIGNALS.get(number, f'signal {number}')}"
        return text + (" (the cgroup's out-of-memory killer)" if oom_kills else "")
    if code == 0:
        return None
    lines = [line.strip() for line in command_err.splitlines() if line.strip()]
    first = next((line for line in lines if line.startswith("Error:")), lines[0] if lines else "")
    return f"exit {code}" + (f": {first[:120]}" if first else "")


def run_timed(cmd, cgroup=None, evict=()):
    """Runs `cmd` with bash (pipefail, so that a pipeline fails when any of its commands does) and
    returns its Run. With a cgroup (a MemoryCgroup and a limit in bytes), the command alone runs in
    a group of its own made for it and removed after it, while time measures from outside; the
    files and folders in `evict` are written back and dropped from the page cache first, so that
    every run in a group starts alike: with nothing charged to the group and nothing of its input
    cached (pages cached earlier are charged to another group and would be read for free)."""
    group = None
    if cgroup:
        controller, limit = cgroup
        drop_from_page_cache(evict)
        group = controller.make(limit)
        argv = ["bash", "-c", 'echo $$ > "$0/cgroup.procs" && exec bash -o pipefail -c "$1"', group, cmd]
    else:
        argv = ["bash", "-o", "pipefail", "-c", cmd]
    try:
        start = time.perf_counter()
        res = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, errors="replace")
        wall = time.perf_counter() - start
        oom_kills = controller.oom_kills(group) if group else 0
    finally:
        if group:
            controller.remove(group)
    at = res.stderr.find("\tCommand being timed:")
    report, command_err = (res.stderr[at:], res.stderr[:at]) if at >= 0 else (res.stderr, "")
    # time's own lines on how the command ended come before its report, after the command's.
    ending = r"(?m)^Command (terminated by signal|exited with non-zero status) .*$"
    report += "\n" + "\n".join(m.group(0) for m in re.finditer(ending, command_err))
    command_err = re.sub(ending, "", command_err)
    field = lambda name: float(re.search(name + r": ([\d.]+)", report).group(1))
    cpu = field(r"User time \(seconds\)") + field(r"System time \(seconds\)")
    return Run(wall, cpu, int(field(r"Maximum resident set size \(kbytes\)")),
               how_it_ended(report, command_err, oom_kills))


def drop_from_page_cache(paths):
    """Writes back every file below `paths` (files or folders) and drops its pages from the page
    cache."""
    os.sync()
    for path in paths:
        files = [path] if os.path.isfile(path) else (
            os.path.join(folder, name) for folder, _, names in os.walk(path) for name in names)
        for name in files:
            try:
                fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW)
            except OSError:
                continue
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


class MemoryCgroup:
    """Where memory cgroups of a given limit can be made for one command each: below the group this
    process runs in (cgroup v1), or below the nearest group of it or its ancestors that hands the
    memory controller to its children (cgroup v2)."""

    def __init__(self, parent, version):
        self.parent, self.version = parent, version
        self.limit_file = "memory.max" if version == 2 else "memory.limit_in_bytes"
        self.count = 0

    @staticmethod
    def find():
        """(MemoryCgroup, None) when a group can be made here, else (None, why not)."""
        try:
            with open("/proc/self/mounts") as f:
                mounts = [line.split()[1:4] for line in f]
            with open("/proc/self/cgroup") as f:
                own = dict((c, path) for _, controllers, path in
                           (line.rstrip("\n").split(":", 2) for line in f)
                           for c in (controllers.split(",") if controllers else [""]))
        except OSError as e:
            return None, f"{NEEDS}: {e}"
        candidates = []
        for point, kind, options in mounts:
            if kind == "cgroup2" and "" in own and "memory" in read(point, "cgroup.controllers").split():
                # A v2 group with processes of its own cannot hand controllers on: take the
                # nearest one that already does.
                folder = os.path.join(point, own[""].lstrip("/"))
                while len(folder) > len(point) and "memory" not in read(folder, "cgroup.subtree_control").split():
                    folder = os.path.dirname(folder)
                if "memory" in read(folder, "cgroup.subtree_control").split():
                    candidates.append(MemoryCgroup(folder, 2))
            elif kind == "cgroup" and "memory" in options.split(",") and "memory" in own:
                candidates.append(MemoryCgroup(os.path.join(point, own["memory"].lstrip("/")), 1))
        if not candidates:
            return None, f"{NEEDS}: no memory controller is mounted for this process"
        reasons = []
        for controller in sorted(candidates, key=lambda c: -c.version):
            try:
                controller.remove(controller.make(64 << 20))
                return controller, None
            except OSError as e:
                reasons.append(f"{controller.parent}: {e.strerror}")
        return None, f"{NEEDS}: " + "; ".join(reasons)

    def describe(self):
        return f"cgroup v{self.version} ({self.limit_file}) below {self.parent}"

    def make(self, limit):
        self.count += 1
        group = os.path.join(self.parent, f"zembrix-bench-{os.getpid()}-{self.count}")
        os.mkdir(group)
        try:
            with open(os.path.join(group, self.limit_file), "w") as f:
                f.write(str(limit))
        except OSError:
            os.rmdir(group)
            raise
        return group

    def oom_kills(self, group):
        text = read(group, "memory.events" if self.version == 2 else "memory.oom_control")
        found = re.search(r"^oom_kill (\d+)", text, re.M)
        return int(found.group(1)) if found else 0

    def remove(self, group):
        # The last process of a group can take a moment to leave it after it was waited for.
        for _ in range(100):
            try:
                os.rmdir(group)
                return
            except FileNotFoundError:
                return
            except OSError:
                time.sleep(0.05)
        print(f"could not remove the memory cgroup {group}")


def read(folder, name):
    try:
        with open(os.path.join(folder, name)) as f:
            return f.read()
    except OSError:
        return ""
