# The headless desktop the window tests run on: Xvfb on a display it picks itself with
# openbox managing its windows, and the helpers those tests share (waiting, stopping
# processes, temporary folders, the drag source's reports).
import os
import select
import shutil
import subprocess
import tempfile
import time

# How long a wait for something that will come may take: long enough for a machine that other
# builds keep busy. It only turns a hang into a failure with a message; no outcome hinges on it.
PATIENCE = 300


def wait_until(predicate, what, timeout=PATIENCE, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def stop(process, grace=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        # Killed, it ends; on a busy machine only later.
        process.wait(PATIENCE)


class Display:
    """Xvfb on a display it picks itself, with openbox managing its windows."""

    def __init__(self, width=1600, height=1000):
        read_end, write_end = os.pipe()
        # No auto-repeat: xdotool presses and releases each key itself, and when a busy machine
        # holds it back between the two the server would type the key again and again.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-r"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + PATIENCE
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                os.close(read_end)
                stop(self.xvfb)
                raise AssertionError("Xvfb did not report its display")
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
        self.width, self.height = width, height
        self.wm = None
        self.wm_log = tempfile.TemporaryFile()
        # On a loaded machine openbox now and then gives up on a display it has just been
        # handed; it is started again rather than failing the test that needed a desktop.
        try:
            for attempt in range(3):
                stop(self.wm)
                self.wm = subprocess.Popen(["openbox", "--sm-disable"],
                                           env=dict(os.environ, DISPLAY=self.name),
                                           stdout=self.wm_log, stderr=self.wm_log)
                try:
                    settled = wait_until(self._wm_settled, "openbox to manage the display")
                except AssertionError as timeout:
                    raise AssertionError(f"{timeout}; openbox said: {self._wm_output()}") from None
                if settled == "running":
                    return
            raise AssertionError(f"openbox kept ending on {self.name}: {self._wm_output()}")
        except BaseException:
            self.close()
            raise

    def _wm_settled(self):
        try:
            out = subprocess.run(["xprop", "-display", self.name, "-root",
                                  "_NET_SUPPORTING_WM_CHECK"],
                                 capture_output=True, text=True, timeout=PATIENCE).stdout
        except subprocess.TimeoutExpired:
            out = ""
        if "window id" in out and self.wm.poll() is None:
            return "running"
        return "ended" if self.wm.poll() is not None else None

    def _wm_output(self):
        self.wm_log.seek(0)
        return self.wm_log.read().decode(errors="replace").strip()[-2000:]

    def keyboard_layout(self, layout, variant=""):
        """Gives the display's keyboard this layout, as a user's own would be. xdotool types a
        key the layout lacks by binding it to a spare keycode for the moment of the key and
        unbinding it again; a window that reads the event after that finds no key there, so a
        test that types such a key (a dead key) sets a layout that has it."""
        subprocess.run(["setxkbmap", "-display", self.name, layout, "-variant", variant],
                       check=True, timeout=PATIENCE)

    def env(self, **extra):
        """The environment of a program shown on this display: X11 only, no accessibility
        bus, and no desktop portal (the colour scheme comes from GTK's settings); `extra` on
        top."""
        env = dict(os.environ)
        env.update(DISPLAY=self.name, NO_AT_BRIDGE="1", GDK_BACKEND="x11",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/zembrix-test-bus")
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def close(self):
        stop(self.wm)
        stop(self.xvfb)
        self.wm_log.close()


def find_window(env, *criteria):
    """The first visible window `xdotool search` finds by `criteria`, or None."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", *criteria], env=env,
                         capture_output=True, text=True, timeout=PATIENCE).stdout.split()
    return out[0] if out else None


def close_like_a_user(env, window, ended):
    """Alt+F4 on the window, through XTEST as a keyboard would (the window manager ignores sent
    key events), until `ended()`: a press that came before the window manager had made the
    window active is lost, so after a few quiet seconds it comes again."""
    deadline = time.monotonic() + PATIENCE
    while not ended():
        if time.monotonic() > deadline:
            raise AssertionError("the window did not close")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env,
                       timeout=PATIENCE, capture_output=True)
        subprocess.run(["xdotool", "key", "alt+F4"], env=env, timeout=PATIENCE)
        again = time.monotonic() + 5
        while not ended() and time.monotonic() < again:
            time.sleep(0.1)


def temporary_root(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


class SourceReports:
    """What the drag source prints: whether a drop target accepts its drag, as that changes."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""
        self.lines = []

    def _read(self, timeout):
        if not select.select([self.stream], [], [], max(timeout, 0))[0]:
            return False
        chunk = os.read(self.stream.fileno(), 4096)
        if not chunk:
            raise AssertionError(f"the drag source ended; it reported {self.lines}")
        self.buffer += chunk
        *complete, self.buffer = self.buffer.split(b"\n")
        self.lines += [line.decode() for line in complete]
        return True

    def wait_for(self, report, since=0, timeout=PATIENCE):
        """Waits until `report` is the latest of the reports after the first `since`; gives
        the number of reports by then."""
        deadline = time.monotonic() + timeout
        while True:
            while self._read(0):
                pass
            if len(self.lines) > since and self.lines[-1] == report:
                return len(self.lines)
            if not self._read(deadline - time.monotonic()) and time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout}s waiting for the drag source to"
                                     f" report {report!r}; it reported {self.lines}")


class DragSource:
    """The drag source program (support/drag_source.cpp) offering `files` from a window at the
    screen's top left, and the pointer that drags from it through XTEST."""

    def __init__(self, program, files, env):
        self.env = env
        self.process = subprocess.Popen([program, *files], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.window = wait_until(self._window, "the drag source window")
        self.xdotool("windowmove", "--sync", self.window, "0", "0")
        self.reports = SourceReports(self.process.stdout)
        self.at = (100, 100)

    def _window(self):
        return find_window(self.env, "--name", "^zembrix-drag-source$")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, timeout=PATIENCE, check=True)

    def press(self):
        """Takes the files: the button goes down over the source's window."""
        self.xdotool("mousemove", "--sync", "100", "100")
        self.xdotool("mousedown", "1")
        self.at = (100, 100)

    def drag_to(self, x, y, steps=8):
        """Moves the pointer there in steps, a hand's pace apart; what the targets make of the
        motion is for the caller to wait for."""
        start = self.at
        for i in range(1, steps + 1):
            self.xdotool("mousemove", str(start[0] + (x - start[0]) * i // steps),
                         str(start[1] + (y - start[1]) * i // steps))
            time.sleep(0.1)
        self.at = (x, y)

    def release(self):
        self.xdotool("mouseup", "1")

    def close(self):
        stop(self.process)
