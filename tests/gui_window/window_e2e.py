#!/usr/bin/env python3
# The real native window of zembrix_cli under Xvfb and openbox: its size rules, its first
# frame, files dropped from a real GTK drag source, the update offer refused by the signature
# check, closing (also while a job runs), the keyboard (focus, presses, typing, Escape, the
# search, the update dialog), a web page that no browser opens, the update dialog with long
# release notes and a long status at the smallest size, the contrast of its text as the screen
# shows it, and screenshots of every page light and dark, wide and compact, under the pointer,
# of the job card, of the keyboard focus, and of an archive whose names are in ten scripts.
#
# The window writes what each frame drew, and where, to ZEMBRIX_GUI_FRAME_LOG: the tests read
# it to know what is on screen and where to click.
# Usage: window_e2e.py TEST --cli PATH --drag-source PATH --screenshot PATH --open-gate PATH
#        --artifacts DIR
import argparse
import filecmp
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from xdesktop import (PATIENCE, DragSource, Display, close_like_a_user, find_window,  # noqa: E402
                      remove_tree, stop, temporary_root, wait_until)
from drawn_contrast import Image, measure  # noqa: E402
from zembrix_window import SCRIPT_NAMES, UpdateServer, contains, read_frames  # noqa: E402


class Window:
    """One zembrix_cli window on the test display."""

    def __init__(self, h, settings=None, name="window", env=None):
        self.h = h
        self.root = os.path.join(h.root, name)
        self.local = os.path.join(self.root, "local")
        self.log = os.path.join(self.root, "frames.log")
        os.makedirs(self.local, exist_ok=True)
        if settings is not None:
            os.makedirs(os.path.join(self.local, "Zembrix"), exist_ok=True)
            with open(os.path.join(self.local, "Zembrix", "settings.json"), "w") as f:
                f.write(settings)
        self.env = h.env(LOCALAPPDATA=self.local, ZEMBRIX_GUI_FRAME_LOG=self.log,
                         TMPDIR=self.root, **(env or {}))
        self.output = open(os.path.join(self.root, "output.txt"), "w")
        self.process = subprocess.Popen([h.options.cli], env=self.env, stdout=self.output,
                                        stderr=subprocess.STDOUT)
        self.id = wait_until(self._window_id, "the Zembrix window")
        self.wait_for(lambda f: True, "the first frame")

    def _window_id(self):
        return find_window(self.env, "--pid", str(self.process.pid))

    def frames(self):
        return read_frames(self.log)

    def latest(self):
        frames = self.frames()
        return frames[-1] if frames else None

    def wait_for(self, predicate, what):
        def check():
            frame = self.latest()
            return frame if frame is not None and predicate(frame) else None
        return wait_until(check, what)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=PATIENCE, check=True).stdout

    def geometry(self):
        out = self.xdotool("getwindowgeometry", "--shell", self.id)
        values = dict(line.split("=") for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, kind, text=None, name=None, *, settle, within=None):
        """Clicks the widget (the one inside the frame named `within`, when given) and waits
        for a frame that shows the click's effect (`settle`); the press and its motion reach
        the window in order, as from a hand."""
        def find(f):
            return f.find(kind, text, name) if within is None else f.find_inside(
                within, kind, text, name)
        widget = find(self.wait_for(lambda f: find(f) is not None, f"{kind} {text or name!r}"))
        x, y = widget.centre()
        self.xdotool("mousemove", "--window", self.id, str(x), str(y), "click", "1")
        self.wait_for(settle, f"the effect of clicking {text or name!r}")

    def activate(self):
        """Gives the window the keyboard, as a user's click on its frame would."""
        self.xdotool("windowactivate", "--sync", self.id)

    def key(self, *names):
        """Presses and releases keys through XTEST, as a keyboard would."""
        self.xdotool("key", "--clearmodifiers", *names)

    def wait_focused(self, kind, text=None, name=None):
        def on_it(f):
            w = f.focused()
            return w is not None and w.matches(kind, text, name)
        return self.wait_for(on_it, f"the keyboard focus on {kind} {text or name!r}")

    def move_focus(self, kind, text, most=6):
        """Moves the keyboard focus to the widget with arrow keys, each towards it from where
        the focus is, waiting for the ring to move after each press; at most `most` presses."""
        def where(f):
            w = f.focused()
            return None if w is None else (w.kind, w.text, w.name, tuple(w.rect))
        frame = self.latest()
        for _ in range(most):
            now, target = frame.focused(), frame.find(kind, text)
            assert now is not None and target is not None, (now, target)
            if now.kind == kind and now.text == text:
                return frame
            (x, y), (tx, ty) = now.centre(), target.centre()
            if abs(ty - y) > (now.rect[3] - now.rect[1]) / 2:
                key = "Down" if ty > y else "Up"
            else:
                key = "Right" if tx > x else "Left"
            before = where(frame)
            self.key(key)
            frame = self.wait_for(lambda f: where(f) is not None and where(f) != before,
                                  f"{key} to move the focus from {before}")
        raise AssertionError(f"{most} arrow keys did not bring the focus to {kind} {text!r}")

    def type_into(self, name, text):
        """Types into the focused field and waits for the field `name` to hold the text."""
        self.xdotool("type", "--delay", "30", text)

        def holds(frame):
            field = frame.find("text-edit", name=name)
            return field is not None and field.text == text
        self.wait_for(holds, f"{text!r} in {name!r}")

    def quiet(self, span=1.5):
        """Waits until the window has drawn nothing for `span` seconds: an idle window goes
        quiet, one that keeps drawing never does."""
        last = [len(self.frames()), time.monotonic()]

        def still():
            drawn = len(self.frames())
            if drawn != last[0]:
                last[:] = [drawn, time.monotonic()]
                return False
            return time.monotonic() - last[1] >= span
        wait_until(still, "the idle window to stop drawing")

    def resize(self, width, height):
        self.xdotool("windowsize", "--sync", self.id, str(width), str(height))
        self.wait_for(lambda f: f.size == (width, height), f"a frame at {width}x{height}")

    def drawn_after(self, action, what):
        """Runs `action` (a pointer move or press) and waits for a frame drawn after it."""
        drawn = len(self.frames())
        action()
        wait_until(lambda: len(self.frames()) > drawn, f"a frame after {what}")

    def point_at(self, kind, text=None, name=None):
        """Moves the pointer over a widget and leaves it there, once a frame shows it."""
        widget = self.wait_for(lambda f: f.find(kind, text, name) is not None,
                               f"{kind} {text or name!r}").find(kind, text, name)
        x, y = widget.centre()
        self.drawn_after(lambda: self.xdotool("mousemove", "--window", self.id, str(x), str(y)),
                         f"the pointer over {text or name!r}")

    def screenshot(self, label, keep_pointer=False, idle=True):
        """A shot of the window once it is idle on what it shows (`idle`), or, for a window that
        keeps drawing, once it has drawn a few more frames. The pointer goes to a corner of the
        screen off the window unless the shot is of what is under it (`keep_pointer`), so that
        no hover look is caught by accident; the shot then waits for a frame without a tooltip
        drawn after that (a widget with the keyboard focus keeps its own)."""
        self.ready_for_shot(keep_pointer, idle)
        return self.shoot(os.path.join(self.h.options.artifacts, f"{label}.png"))

    def pixels(self):
        """What the window shows once idle, pixel by pixel, the pointer off the window."""
        self.ready_for_shot(False, True)
        return Image(self.shoot(os.path.join(self.root, "pixels.ppm")))

    def shoot(self, path):
        """Saves what the window shows now at `path` (PNG, or PPM by its name)."""
        subprocess.run([self.h.options.screenshot, path, self.id], env=self.env, check=True,
                       timeout=PATIENCE)
        return path

    def ready_for_shot(self, keep_pointer, idle):
        if not keep_pointer:
            x, y, width, height = self.geometry()

            def over_window(px, py):
                return x <= px < x + width and y <= py < y + height
            pointer = dict(line.split("=") for line in self.xdotool("getmouselocation",
                                                                    "--shell").split())
            away = next(p for p in ((1590, 990), (5, 990), (1590, 5), (5, 5))
                        if not over_window(*p))
            drawn = len(self.frames())
            self.xdotool("mousemove", str(away[0]), str(away[1]))
            # A widget that holds the keyboard focus shows its hover text as if pointed at.
            if over_window(int(pointer["X"]), int(pointer["Y"])):
                self.wait_for(lambda f: len(self.frames()) > drawn and (
                    f.find("tooltip") is None or f.focused() is not None),
                    "a frame without the pointer's tooltip after the pointer left")
        # A frame is logged as it is drawn; the shot waits for the window's word that it is on
        # the screen, and, for an idle window, that no other frame is to follow it.
        if idle:
            self.wait_for(lambda f: f.idle, "the idle window's last frame on the screen")
        else:
            drawn = len(self.frames())
            wait_until(lambda: len(self.frames()) >= drawn + 3 and self.latest().shown,
                       "more frames of the window, the last on the screen")

    def close(self):
        stop(self.process)
        self.output.close()


class Harness:
    def __init__(self, options, name):
        self.options = options
        self.name = name
        self.root = temporary_root(f"zembrix-window-{name}-")
        self.display = Display()
        self.server = UpdateServer()
        os.makedirs(options.artifacts, exist_ok=True)

    def env(self, **extra):
        return self.display.env(XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                                ZEMBRIX_UPDATE_MANIFEST_URL=self.server.url("/zembrix/latest.json"),
                                **extra)

    def close(self):
        self.server.close()
        self.display.close()
        remove_tree(self.root)


def marked(kind, text=None, name=None):
    """A frame test: the widget is drawn and marked (the current page's button, the focused
    field)."""
    def test(frame):
        widget = frame.find(kind, text, name)
        return widget is not None and widget.selected
    return test


def settings_text(language, theme):
    return f'{{\n  "language": "{language}",\n  "theme": "{theme}"\n}}'


def window_gone(window):
    return find_window(window.env, "--pid", str(window.process.pid)) is None


class OpenGate:
    """Holds back the window's first open of a file named like `path` (its last component)
    until the test lets it go: the gate of support/open_gate.c, preloaded into the window with
    the environment `env`, waits in that open on a FIFO of the test's."""

    def __init__(self, h, path, name):
        self.fifo = os.path.join(h.root, f"{name}.gate")
        os.mkfifo(self.fifo)
        self.env = {"LD_PRELOAD": h.options.open_gate,
                    "ZEMBRIX_TEST_GATE_NAME": os.path.basename(path),
                    "ZEMBRIX_TEST_GATE_FIFO": self.fifo}
        self.fd = None

    def wait_held(self):
        """Returns once the window waits in the open: its end of the FIFO is open."""
        def held():
            try:
                self.fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return False
            return True
        wait_until(held, "the window to open the held file")

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


# ---------------------------------------------------------------------------------------------


def test_size_and_minimum(h):
    window = Window(h)
    x, y, width, height = window.geometry()
    assert (width, height) == (980, 700), (width, height)
    window.xdotool("windowsize", "--sync", window.id, "200", "150")

    def resized():
        size = window.geometry()[2:]
        return size if size != (980, 700) else None
    resized = wait_until(resized, "the window to change its size")
    assert resized[0] >= 480 and resized[1] >= 420, resized
    window.wait_for(lambda f: f.size == resized, f"a frame at {resized}")
    name = window.xdotool("getwindowname", window.id).strip()
    assert name == "Zembrix", name
    window.close()


def test_first_frame_shows_the_start_up_check(h):
    h.server.hold()  # the check runs until the test has looked at the first frames
    window = Window(h)
    first = window.frames()[0]
    assert first.find("label", "Buscando actualizaciones...") is not None, first.texts()
    assert first.find("label", "Trabajando...") is not None, first.texts()
    assert first.find("progress") is not None
    assert first.find("label", "Inicio") is not None or first.find("button", "Inicio")
    settings = os.path.join(window.local, "Zembrix", "settings.json")
    with open(settings) as f:
        assert f.read() == settings_text("spanish_latam", "automatic")
    # While the card shows the window keeps drawing on its own; once the check has ended it
    # goes quiet.
    drawn = len(window.frames())
    window.wait_for(lambda f: len(window.frames()) >= drawn + 10, "frames while the card shows")
    h.server.release()
    window.wait_for(lambda f: f.find("label", "Listo") is not None, "the check to end")
    window.quiet()
    window.screenshot("first-frame-light")
    window.close()


def test_english_and_dark_from_the_settings_file(h):
    window = Window(h, settings=settings_text("english", "dark"))
    frame = window.wait_for(lambda f: f.find("label", "Ready") is not None, "the check to end")
    assert frame.find("button", "Home") is not None
    window.screenshot("first-frame-dark")
    window.close()


def test_dropped_files_are_routed(h):
    first = os.path.join(h.root, "first report.txt")
    second = os.path.join(h.root, "second.zorv")
    for path in (first, second):
        open(path, "w").close()
    window = Window(h)
    window.wait_for(lambda f: f.find("label", "Listo") is not None, "the check to end")
    window.xdotool("windowmove", "--sync", window.id, "400", "200")
    source = DragSource(h.options.drag_source, [first, second], window.env)
    try:
        source.press()
        source.drag_to(800, 500, steps=10)  # into the window, well inside it
        window.wait_for(lambda f: f.find("label", "Suelta aquí para preparar la acción"),
                        "the drop zone to light up")
        source.reports.wait_for("accepted")
        source.release()
        frame = window.wait_for(
            lambda f: f.find("label", "Por ahora el modo arrastrar y soltar usa el primer "
                                      "elemento soltado.") is not None,
            "the drop to be routed")
        field = frame.find("text-edit", name="Entrada")
        assert field is not None and field.text == first, field and field.text
        output = frame.find("text-edit", name="Salida")
        assert output.text == os.path.join(h.root, "first report.zorv"), output.text
        window.wait_for(lambda f: f.find("label", "Arrastra y suelta") is not None,
                        "the drop zone to settle")
    finally:
        source.close()
    window.close()


def test_update_offer_refused_by_the_signature_check(h):
    h.server.manifest = {"version": "9.1.0", "installer_url": h.server.url("/zembrix/setup.exe"),
                         "notes": "Faster packing."}
    window = Window(h, settings=settings_text("english", "light"))
    window.wait_for(lambda f: f.find("button", "Update now") is not None, "the offer")
    frame = window.latest()
    assert frame.find("label", "Update available: 9.1.0") is not None, frame.texts()
    assert frame.find("label", "What's new") is not None
    window.click("button", "Update now",
                 settle=lambda f: any(t.startswith("Update failed: ") for t in f.texts()))
    frame = window.latest()
    assert frame.find("button", "Update now") is None  # the offer is gone
    assert window.process.poll() is None, "the window closed although nothing was started"
    window.screenshot("update-refused")
    window.close()


def test_close_ends_with_zero(h):
    window = Window(h)
    close_like_a_user(window.env, window.id, lambda: window.process.poll() is not None)
    assert window.process.returncode == 0, window.process.returncode
    window.close()


def cli(h, *args, check=False):
    return subprocess.run([h.options.cli, *args], env=h.env(), capture_output=True, text=True,
                          check=check, timeout=PATIENCE)


def test_closing_during_a_job_waits_for_it(h):
    # A compress, an extract and a verify, each held by the test in its open of the file it
    # reads until the window has gone: the process ends only after the job, with its summary
    # line, and what the job wrote is whole.
    archive = archive_for_tools(h)
    folder = os.path.join(h.root, "photos")
    big = os.path.join(h.root, "big.bin")
    block = os.urandom(1 << 20)
    with open(big, "wb") as f:
        for i in range(16):
            f.write(block[i:] + block[:i])
    packed = os.path.join(h.root, "out", "big.zorv")
    destination = os.path.join(h.root, "restored")

    def packed_whole():
        verified = cli(h, "verify", packed)
        assert verified.returncode == 0, verified.stderr
        assert cli(h, "info", packed).stdout.count("big.bin") == 1

    def restored_whole():
        for file in ("beach.jpg", "city/night.jpg", "city/day.jpg"):
            assert filecmp.cmp(os.path.join(folder, file), os.path.join(destination, file),
                               shallow=False), file

    cases = [
        ("compress", "⤓  Comprimir", {"Entrada": big, "Salida": packed}, "⤓  Comprimir", big,
         f"Created {packed} (1 files, ", packed_whole),
        ("extract", "⤒  Extraer", {"Archivo": archive, "Destino": destination}, "⤒  Extraer",
         archive, f"Extracted archive into {destination}", restored_whole),
        ("verify", "✓  Herramientas del archivo", {"Archivo": archive}, "✓  Verificar", archive,
         f"Archive OK: {archive} (3 files)", lambda: None),
    ]
    for job, tile, fields, button, held, summary, whole in cases:
        gate = OpenGate(h, held, job)
        window = focus_test_window(h, "light", f"closing-{job}", gate.env)
        title = tile.split("  ")[1]
        window.click("button", tile, within="tiles-card",
                     settle=lambda f: f.find("label", title) is not None)
        for field, text in fields.items():
            window.click("text-edit", name=field, settle=marked("text-edit", name=field))
            window.type_into(field, text)
        try:
            window.click("button", button, within="section-card",
                         settle=lambda f: f.find("frame", "job-card") is not None)
            gate.wait_held()
            close_like_a_user(window.env, window.id, lambda: window_gone(window))
            assert window.process.poll() is None, f"{job}: the process ended with the window"
        finally:
            gate.release()
        window.process.wait(PATIENCE)
        assert window.process.returncode == 0, (job, window.process.returncode)
        window.close()
        with open(os.path.join(window.root, "output.txt")) as f:
            output = f.read()
        assert summary in output, (job, output)
        whole()


def test_closing_during_an_update_does_not_wait_for_it(h):
    # The start-up check, then a download, each held by the server: the window closes and the
    # process ends while the server still holds the answer.
    h.server.hold()
    window = Window(h, name="closing-check")
    assert window.latest().find("label", "Buscando actualizaciones...") is not None
    close_like_a_user(window.env, window.id, lambda: window.process.poll() is not None)
    assert window.process.returncode == 0, window.process.returncode
    window.close()
    h.server.release()

    h.server.manifest = {"version": "9.1.0", "installer_url": h.server.url("/zembrix/setup.exe"),
                         "notes": None}
    window = Window(h, settings=settings_text("english", "light"), name="closing-download")
    window.wait_for(lambda f: f.find("button", "Update now") is not None, "the offer")
    h.server.hold()
    window.click("button", "Update now",
                 settle=lambda f: f.find("label", "Downloading update...") is not None)
    close_like_a_user(window.env, window.id, lambda: window.process.poll() is not None)
    assert window.process.returncode == 0, window.process.returncode
    window.close()


def focus_test_window(h, theme, name, env=None):
    window = Window(h, settings=settings_text("spanish_latam", theme), name=name, env=env)
    window.wait_for(lambda f: f.find("label", "Listo") is not None, "the check to end")
    window.activate()
    return window


def test_keyboard_presses_tiles_and_top_bar_buttons(h):
    for theme in ("light", "dark"):
        window = focus_test_window(h, theme, f"keys-{theme}")
        window.key("Down")
        window.wait_focused("button", "⤓  Comprimir")
        window.key("Right")
        window.wait_focused("button", "⤒  Extraer")
        window.screenshot(f"keyboard-tile-{theme}")
        window.key("space")
        window.wait_for(lambda f: f.find("text-edit", name="Destino") is not None,
                        "the Extract section")
        # From the page's first widgets up into the top bar, and on to a page.
        def in_top_bar(f):
            w, bar = f.focused(), f.find("frame", "top-bar")
            return (w is not None and bar is not None and bar.rect[1] <= w.rect[1]
                    and w.rect[3] <= bar.rect[3])
        window.key("Up")
        window.wait_for(in_top_bar, "the focus in the top bar")
        window.move_focus("button", "Ajustes")
        window.screenshot(f"keyboard-top-bar-{theme}")
        window.key("Return")
        window.wait_for(lambda f: f.find("label", "Apariencia") is not None, "the Settings page")
        # A theme value from the keyboard: the change is saved at once.
        other, value = ("Oscuro", "dark") if theme == "light" else ("Claro", "light")
        window.key("Down")
        window.wait_for(lambda f: f.focused() is not None and f.focused().kind == "selectable",
                        "the focus on a theme value")
        window.move_focus("selectable", other)
        window.key("space")
        settings = os.path.join(window.local, "Zembrix", "settings.json")
        def saved():
            with open(settings) as f:
                return f.read() == settings_text("spanish_latam", value)
        wait_until(saved, f"the theme {value} to be saved")
        window.close()


def test_keyboard_types_into_a_field(h):
    # A keyboard with a dead acute key (US international), before the window reads its keymap.
    h.display.keyboard_layout("us", "intl")
    window = focus_test_window(h, "light", "keys-typing")
    # One key at a time, each waited for where the focus lands.
    window.key("Down")
    window.wait_focused("button", "⤓  Comprimir")
    window.key("Down")
    window.wait_focused("selectable", "▤  Archivo")
    window.key("Down")
    window.wait_focused("text-edit", name="Entrada")
    window.key("Return")
    window.wait_for(lambda f: f.find("text-edit", name="Entrada").selected, "the field to edit")
    # Space and printable keys are text while the field is being edited, and a dead key marks
    # the letter after it.
    window.type_into("Entrada", "/tmp/my report.txt")
    window.key("dead_acute", "e")
    typed = "/tmp/my report.txté"
    window.wait_for(lambda f: f.find("text-edit", name="Entrada").text == typed,
                    "the typed path")
    window.screenshot("keyboard-field-editing")
    window.key("Return")
    frame = window.wait_for(lambda f: not f.find("text-edit", name="Entrada").selected,
                            "the editing to end")
    assert frame.find("text-edit", name="Entrada").text == typed
    # Keys are keys again: Down moves on to the Output field.
    window.key("Down")
    window.wait_focused("text-edit", name="Salida")
    assert window.latest().find("text-edit", name="Salida").text == ""
    window.close()


def test_keyboard_escape_keeps_the_text_and_the_search_lets_go(h):
    window = focus_test_window(h, "light", "keys-escape")
    for key in ("Down", "Down", "Down"):
        window.key(key)
        window.wait_for(lambda f: f.focused() is not None, "the focus")
    window.wait_focused("text-edit", name="Entrada")
    window.key("Return")
    window.wait_for(marked("text-edit", name="Entrada"), "the field to edit")
    typed = "/home/ana/Documentos/informe anual 2024/borrador final.odt"
    window.type_into("Entrada", typed)
    window.key("Escape")
    frame = window.wait_for(lambda f: not f.find("text-edit", name="Entrada").selected,
                            "the editing to end")
    assert frame.find("text-edit", name="Entrada").text == typed
    assert frame.focused() is not None and frame.focused().name == "Entrada"
    window.screenshot("keyboard-escape-kept-the-text")
    # The search opens with the focus in its field; a click into another field types there.
    window.click("button", "Buscar", settle=marked("text-edit", name="search"))
    window.click("text-edit", name="Salida", settle=marked("text-edit", name="Salida"))
    window.type_into("Salida", "/tmp/xyz.zorv")
    frame = window.latest()
    assert frame.find("text-edit", name="search").text == ""
    # Back in the search field, Escape closes the search and leaves the focus on its button.
    window.click("text-edit", name="search", settle=marked("text-edit", name="search"))
    window.key("Escape")
    frame = window.wait_for(lambda f: f.find("text-edit", name="search") is None,
                            "the search to close")
    window.wait_focused("button", "Buscar")
    assert window.latest().find("text-edit", name="Entrada").text == typed
    window.screenshot("keyboard-search-closed-by-escape")
    # Opened from the keyboard, the search lets Down move the focus into the page.
    window.key("Return")
    window.wait_for(marked("text-edit", name="search"), "the search to open")
    window.key("Down")
    window.wait_focused("button", "⤓  Comprimir")
    window.close()


def test_keyboard_tab_goes_through_every_control(h):
    """Tab in reading order through the top bar, the tiles, the input kind, each field and its
    Browse button and the action button, the ring on each; a field reached by Tab is typed in
    at once, and Tab, Tab and Space never replace a path: the Space presses Compress."""
    source = os.path.join(h.root, "informe anual.txt")
    with open(source, "w") as f:
        f.write("contenido\n")
    output = os.path.join(h.root, "informe anual.zorv")
    window = focus_test_window(h, "light", "keys-tab")

    def tab_to(kind, text=None, name=None, key="Tab"):
        before = window.latest().focused()
        window.key(key)

        def there(f):
            w = f.focused()
            return w is not None and w.matches(kind, text, name) and (
                before is None or w.rect != before.rect)
        return window.wait_for(there, f"{key} to bring the focus to {kind} {text or name!r}")

    for caption in ("Inicio", "Ajustes", "Actualizaciones", "Cuenta", "Buscar", "⤓  Comprimir",
                    "⤒  Extraer", "✓  Herramientas del archivo"):
        tab_to("button", caption)
    window.screenshot("keyboard-tab-tile")
    tab_to("selectable", "▤  Archivo")
    tab_to("selectable", "▣  Carpeta")
    frame = tab_to("text-edit", name="Entrada")
    window.wait_for(marked("text-edit", name="Entrada"), "the field to edit")
    window.type_into("Entrada", source)
    tab_to("button", "…  Buscar")
    window.screenshot("keyboard-tab-browse")
    tab_to("text-edit", name="Salida")
    window.wait_for(marked("text-edit", name="Salida"), "the field to edit")
    window.type_into("Salida", output)
    tab_to("button", "…  Buscar")
    frame = tab_to("button", "⤓  Comprimir")
    tile = frame.find("button", "⤓  Comprimir")
    assert frame.focused().rect[1] > tile.rect[1], "the action button, below the tile"
    # Shift+Tab goes back, and Tab on again.
    tab_to("button", "…  Buscar", key="shift+Tab")
    tab_to("button", "⤓  Comprimir")
    window.screenshot("keyboard-tab-action-button")
    window.key("space")
    frame = window.wait_for(lambda f: f.find("label", "Creado: " + output) is not None,
                            "the archive to be made")
    assert frame.find("text-edit", name="Entrada").text == source
    assert frame.find("text-edit", name="Salida").text == output
    assert os.path.exists(output)
    window.close()


def test_silent_check_holds_no_work(h):
    """An update server that takes the request and never answers: Compress starts at once, and
    the check given up shows nothing."""
    h.server.hold()
    source = os.path.join(h.root, "notas.txt")
    with open(source, "w") as f:
        f.write("notas\n")
    output = os.path.join(h.root, "notas.zorv")
    window = Window(h, settings=settings_text("spanish_latam", "light"), name="silent")
    frame = window.wait_for(lambda f: f.find("label", "Buscando actualizaciones...") is not None,
                            "the start-up check")

    def action(f):
        buttons = [w for w in f.widgets if w.matches("button", "⤓  Comprimir")]
        return buttons[-1] if len(buttons) == 2 else None
    assert action(frame) is not None and action(frame).enabled, "Compress is not held"
    window.click("text-edit", name="Entrada", settle=marked("text-edit", name="Entrada"))
    window.type_into("Entrada", source)
    window.click("text-edit", name="Salida", settle=marked("text-edit", name="Salida"))
    window.type_into("Salida", output)
    x, y = action(window.latest()).centre()
    window.xdotool("mousemove", "--window", window.id, str(x), str(y), "click", "1")
    frame = window.wait_for(lambda f: f.find("label", "Creado: " + output) is not None,
                            "the archive to be made while the check is held")
    assert frame.find("label", "Buscando actualizaciones...") is None
    assert os.path.exists(output)
    assert h.server.requests == ["/zembrix/latest.json"], h.server.requests
    window.close()


def browser_handlers():
    """The desktop entries that say they open https addresses."""
    dirs = os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":")
    names = set()
    for folder in dirs:
        for entry in glob.glob(os.path.join(folder, "applications", "**", "*.desktop"),
                               recursive=True):
            with open(entry, errors="replace") as f:
                if "x-scheme-handler/https" in f.read():
                    names.add(os.path.basename(entry))
    return sorted(names)


def test_website_without_a_browser_says_so(h):
    # No handler for https addresses: every one the system has is taken off in the user's
    # associations.
    config = os.path.join(h.root, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Removed Associations]\nx-scheme-handler/https=" +
                "".join(name + ";" for name in browser_handlers()) + "\n")
    for language, page, button, prefix in (
            ("spanish_latam", "Ajustes", "↗  Sitio web", "No se pudo abrir el sitio web: "),
            ("english", "Settings", "↗  Website", "Could not open the website: ")):
        window = Window(h, settings=settings_text(language, "light"), name=f"website-{language}")
        ready = "Listo" if language == "spanish_latam" else "Ready"
        window.wait_for(lambda f: f.find("label", ready) is not None, "the check to end")
        window.click("button", page, settle=marked("button", page))

        def failure_shown(f):
            return any(t.startswith(prefix + "failed to open ") for t in f.texts())
        window.click("button", button, settle=failure_shown)
        window.screenshot(f"website-without-a-browser-{language}")
        window.close()


def test_keyboard_reaches_the_update_dialog(h):
    h.server.manifest = {"version": "9.1.0", "installer_url": h.server.url("/zembrix/setup.exe"),
                         "notes": None}
    for theme in ("light", "dark"):
        window = Window(h, settings=settings_text("english", theme), name=f"keys-offer-{theme}")
        window.activate()
        window.wait_focused("button", "Update now")
        window.screenshot(f"keyboard-dialog-{theme}")
        # Ctrl+Tab to the window beneath and back.
        window.key("ctrl+Tab")
        window.wait_for(lambda f: f.focused() is not None and f.focused().text != "Update now",
                        "the focus in the window")
        window.key("ctrl+Tab")
        window.wait_focused("button", "Update now")
        window.key("Right")
        window.wait_focused("button", "Later")
        window.key("Return")
        window.wait_for(lambda f: f.find("button", "Later") is None, "the offer to go")
        assert window.latest().find("label", "Ready") is not None
        assert window.process.poll() is None
        window.close()


def release_notes(lines):
    """Notes of about 62 characters a line (60 lines are some 3,700 characters)."""
    return "".join(f"• Cambio {i}: empaquetar carpetas grandes vuelve a ser rápido.\n"
                   for i in range(1, lines + 1))


def test_update_dialog_with_long_notes(h):
    h.server.manifest = {"version": "9.1.0", "installer_url": h.server.url("/x.exe"),
                         "notes": release_notes(60)}
    assert len(h.server.manifest["notes"]) > 3600

    def fits(size):
        def test(frame):
            window, area = frame.find("frame", "window"), frame.find("custom", "update-notes")
            buttons = [frame.find("button", t) for t in ("Actualizar ahora", "Mas tarde")]
            if frame.size != size or window is None or area is None or None in buttons:
                return False
            return (contains((0, 0) + size, window.rect)
                    and all(contains(window.rect, b.rect) and b.rect[1] >= area.rect[3]
                            for b in buttons))
        return test
    for theme in ("light", "dark"):
        window = Window(h, settings=settings_text("spanish_latam", theme), name=f"notes-{theme}")
        window.wait_for(lambda f: f.find("button", "Actualizar ahora") is not None, "the offer")
        for size in ((980, 700), (480, 420)):
            window.resize(*size)
            window.wait_for(fits(size), f"the dialog and both buttons inside {size}")
            window.screenshot(f"update-dialog-long-notes-{theme}-{size[0]}x{size[1]}")
        # The focus starts on the first button, in view; Up reaches the notes, Down scrolls
        # them to their end and goes on to the buttons.
        window.activate()
        window.wait_focused("button", "Actualizar ahora")
        window.key("Up")
        window.wait_focused("custom", "update-notes")
        for _ in range(40):
            window.drawn_after(lambda: window.key("Down"), "Down")
            focused = window.latest().focused()
            if focused is not None and focused.text == "Actualizar ahora":
                break
        window.wait_focused("button", "Actualizar ahora")
        window.close()


def test_long_status_at_the_narrowest_width(h):
    folder = os.path.join(h.root, "Documentos de la oficina", "informe trimestral de 2024")
    os.makedirs(folder)
    source = os.path.join(folder, "notas.txt")
    existing = os.path.join(folder, "resumen final de las vacaciones en la playa.zorv")
    for path in (source, existing):
        with open(path, "w") as f:
            f.write("x")
    status = "No se pudo comprimir: refusing to overwrite existing file: " + existing
    for theme in ("light", "dark"):
        window = Window(h, settings=settings_text("spanish_latam", theme), name=f"status-{theme}")
        window.wait_for(lambda f: f.find("label", "Listo") is not None, "the check to end")
        window.resize(480, 700)
        for field, path in (("Entrada", source), ("Salida", existing)):
            window.click("text-edit", name=field, settle=marked("text-edit", name=field))
            window.type_into(field, path)
        window.click("button", "⤓  Comprimir",
                     settle=lambda f: f.find("label", status) is not None)
        for size in ((480, 700), (480, 420)):
            window.resize(*size)
            frame = window.wait_for(lambda f: f.find("label", status) is not None, "the status")
            text, panel = frame.find("label", status), frame.find("frame", "bottom-panel")
            dot = frame.find("label", "●")
            # The whole text, over more than one line, inside the panel and the window.
            assert text.rect[3] - text.rect[1] > 2 * (dot.rect[3] - dot.rect[1]), text.rect
            assert (panel.rect[0] <= text.rect[0] and text.rect[2] <= 480 - 18
                    and panel.rect[1] <= text.rect[1] and text.rect[3] <= panel.rect[3]), (
                text.rect, panel.rect)
            window.screenshot(f"long-status-{size[0]}x{size[1]}-{theme}")
        window.close()


def caption_box(button):
    """Where a navigation button's caption stands: right of its glyph, around its centre."""
    left, top, right, bottom = button.rect
    middle = (top + bottom) / 2
    return (left + 35, middle - 9, right - 2, middle + 9)


def test_text_reads_as_drawn(h):
    """The texts whose colours were chosen for how thin Quicksand draws them, measured on the
    screen: every text, weak text too, at 4.5:1 against the fill behind it."""
    archive = archive_for_tools(h)
    weak = ["Comprime, extrae y revisa tus archivos .zorv.",
            "Crea un archivo .zorv desde un archivo o carpeta.", "Entrada", "Salida",
            "Suelta un archivo o carpeta para comprimir. Suelta un .zorv para extraer o "
            "inspeccionar.", "Zembrix v0.4.0 · VELORANDIX"]
    normal = ["Inicio", "Listo", "Comprimir", "Tipo de entrada", "Arrastra y suelta"]
    rows = ["beach.jpg", "city/night.jpg", "city/day.jpg", "3000 bytes", "1200 bytes",
            "800 bytes"]
    for theme in ("light", "dark"):
        window = Window(h, settings=settings_text("spanish_latam", theme), name=f"ink-{theme}")
        window.wait_for(lambda f: f.find("label", "Listo") is not None, "the check to end")
        measured = []

        def look(frame, image, texts, required):
            for text in texts:
                label = frame.find("label", text)
                assert label is not None, text
                measured.append((text, required) + measure(image, label.rect))

        image = window.pixels()
        frame = window.latest()  # idle: what the pixels show
        look(frame, image, weak, 4.5)
        look(frame, image, normal, 4.5)
        for caption in ("Inicio", "Ajustes"):  # the page's (selected) and another
            button = frame.find("button", caption)
            measured.append((f"{caption} in the top bar", 4.5)
                            + measure(image, caption_box(button)))
        window.click("button", "✓  Herramientas del archivo",
                     settle=lambda f: f.find("label", "Herramientas del archivo") is not None)
        window.click("text-edit", name="Archivo", settle=marked("text-edit", name="Archivo"))
        window.type_into("Archivo", archive)
        window.click("button", "i  Info",
                     settle=lambda f: all(f.find("label", r) is not None for r in rows))
        image = window.pixels()
        look(window.latest(), image, rows, 4.5)
        window.close()
        report = os.path.join(h.options.artifacts, f"text-contrast-{theme}.txt")
        with open(report, "w") as out:
            for text, required, drawn, fill, ratio in measured:
                out.write(f"{ratio:5.2f}:1 (needs {required}) drawn {drawn} on {fill}: {text}\n")
        short = [m for m in measured if m[4] < m[1]]
        assert not short, f"{theme}: " + "; ".join(
            f"{t!r} {r:.2f}:1 < {q} (drawn {d} on {f})" for t, q, d, f, r in short)


def archive_for_tools(h):
    folder = os.path.join(h.root, "photos")
    os.makedirs(os.path.join(folder, "city"), exist_ok=True)
    for name, size in (("beach.jpg", 3000), ("city/night.jpg", 1200), ("city/day.jpg", 800)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(os.urandom(size))
    archive = os.path.join(h.root, "photos.zorv")
    cli(h, "pack", folder, archive, check=True)
    return archive


def hover_and_press_shots(window, es, tag):
    """The Settings page under the pointer: an unselected theme choice and a navigation button
    hovered, a plain button held down (let go away from it, so nothing is clicked), and the
    language list open with the chosen language hovered."""
    shots = []
    window.point_at("selectable", "Automatico" if es else "Automatic")
    shots.append(window.screenshot(f"settings-hover-choice-{tag}", keep_pointer=True))
    window.point_at("button", "Cuenta" if es else "Account")
    shots.append(window.screenshot(f"settings-hover-nav-{tag}", keep_pointer=True))
    window.point_at("button", "↗  Sitio web" if es else "↗  Website")
    window.drawn_after(lambda: window.xdotool("mousedown", "1"), "the press")
    shots.append(window.screenshot(f"settings-pressed-button-{tag}", keep_pointer=True))
    window.drawn_after(lambda: window.xdotool("mousemove", "1590", "990"), "the pointer left")
    window.xdotool("mouseup", "1")
    language = "Español LATAM" if es else "English"
    window.click("combo-box", language,
                 settle=lambda f: f.find("selectable", "English") is not None)
    window.point_at("selectable", language)
    shots.append(window.screenshot(f"settings-language-list-{tag}", keep_pointer=True))
    window.xdotool("key", "Escape")
    window.wait_for(lambda f: f.find("selectable", "English") is None, "the list to close")
    return shots


def test_screenshots(h):
    archive = archive_for_tools(h)
    for theme in ("light", "dark"):
        # A verify held in its open of the archive: the job card and its bar, swinging on for
        # as long as the test holds it (a held update check would end at the client's own
        # time-out, however far the test had got).
        h.server.manifest = None
        gate = OpenGate(h, archive, f"shots-{theme}")
        window = focus_test_window(h, theme, f"{theme}-job", gate.env)
        window.click("button", "✓  Herramientas del archivo", within="tiles-card",
                     settle=lambda f: f.find("label", "Herramientas del archivo") is not None)
        window.click("text-edit", name="Archivo", settle=marked("text-edit", name="Archivo"))
        window.type_into("Archivo", archive)
        try:
            window.click("button", "✓  Verificar", within="section-card",
                         settle=lambda f: f.find("frame", "job-card") is not None)
            gate.wait_held()
            window.screenshot(f"job-card-{theme}", idle=False)
            drawn = len(window.frames())
            window.wait_for(lambda f: len(window.frames()) >= drawn + 30, "the bar to swing on")
            window.screenshot(f"job-card-later-{theme}", idle=False)
        finally:
            gate.release()
        window.close()
        for language, size in (("spanish_latam", (980, 700)), ("english", (700, 640))):
            h.server.manifest = None
            window = Window(h, settings=settings_text(language, theme), name=f"{theme}-{size[0]}")
            es = language == "spanish_latam"
            ready = "Listo" if es else "Ready"
            window.wait_for(lambda f: f.find("label", ready) is not None, "the check to end")
            window.resize(*size)
            tag = f"{theme}-{'wide' if size[0] >= 900 else 'compact'}"
            shots = []
            shots.append(window.screenshot(f"home-compress-{tag}"))
            # Each click waits for what it shows: the section's title, the field's focus, the
            # page's button marked current, the search box with the focus (keys typed before
            # the box has it are lost, as they are for a hand that types too early).
            extract, extract_title = ("⤒  Extraer", "Extraer") if es else ("⤒  Extract", "Extract")
            tools, tools_title = (("✓  Herramientas del archivo", "Herramientas del archivo") if es
                                  else ("✓  Archive Tools", "Archive Tools"))
            window.click("button", extract,
                         settle=lambda f: f.find("label", extract_title) is not None)
            shots.append(window.screenshot(f"home-extract-{tag}"))
            window.click("button", tools, settle=lambda f: f.find("label", tools_title) is not None)
            field = "Archivo" if es else "Archive"
            window.click("text-edit", name=field, settle=marked("text-edit", name=field))
            window.type_into(field, archive)
            window.click("button", "i  Info",
                         settle=lambda f: f.find("label", "Información cargada." if es
                                                 else "Archive info loaded.") is not None)
            shots.append(window.screenshot(f"home-tools-{tag}"))
            for page_es, page_en in (("Ajustes", "Settings"), ("Actualizaciones", "Updates"),
                                     ("Cuenta", "Account")):
                page = page_es if es else page_en
                window.click("button", page, settle=marked("button", page))
                shots.append(window.screenshot(f"{page_en.lower()}-{tag}"))
                if page_en == "Settings" and size[0] >= 900:
                    shots.extend(hover_and_press_shots(window, es, tag))
            window.click("button", "Buscar" if es else "Search",
                         settle=marked("text-edit", name="search"))
            window.type_into("search", "a")
            window.wait_for(lambda f: f.find("frame", "search-results") is not None, "results")
            shots.append(window.screenshot(f"search-{tag}"))
            window.close()
            for shot in shots:
                assert os.path.getsize(shot) > 1000, shot
        h.server.manifest = {"version": "9.1.0", "installer_url": h.server.url("/x.exe"),
                             "notes": "Faster packing on every core.\nA window that follows the "
                                      "desktop's theme."}
        window = Window(h, settings=settings_text("spanish_latam", theme), name=f"{theme}-offer")
        window.wait_for(lambda f: f.find("button", "Actualizar ahora") is not None, "the offer")
        window.screenshot(f"update-dialog-{theme}")
        window.close()


def test_names_in_every_script(h):
    folder = os.path.join(h.root, "scripts")
    os.makedirs(folder)
    for name in SCRIPT_NAMES:
        with open(os.path.join(folder, name), "w") as f:
            f.write(name)
    archive = os.path.join(h.root, "scripts.zorv")
    cli(h, "pack", folder, archive, check=True)
    for theme in ("light", "dark"):
        window = Window(h, settings=settings_text("english", theme), name=f"scripts-{theme}")
        window.wait_for(lambda f: f.find("label", "Ready") is not None, "the check to end")
        window.resize(980, 960)  # the table and the summary under it
        window.click("button", "✓  Archive Tools",
                     settle=lambda f: f.find("label", "Archive Tools") is not None)
        window.click("text-edit", name="Archive", settle=marked("text-edit", name="Archive"))
        window.type_into("Archive", archive)
        window.click("button", "i  Info",
                     settle=lambda f: f.find("label", "Archive info loaded.") is not None)
        # The atlas is built again with the names' glyphs and uploaded for a later frame.
        atlases = lambda: [f.atlas for f in window.frames() if f.atlas]  # noqa: E731
        start = atlases()[0]
        wait_until(lambda: atlases()[-1][2] > start[2], "the atlas to take the glyphs")
        window.wait_for(lambda f: any(f.find("label", n) for n in SCRIPT_NAMES), "the table")
        window.screenshot(f"archive-tools-scripts-{theme}")
        window.close()


TESTS = {name[len("test_"):]: fn for name, fn in globals().items() if name.startswith("test_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("test", choices=sorted(TESTS))
    parser.add_argument("--cli", required=True)
    parser.add_argument("--drag-source", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--open-gate", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    harness = Harness(options, options.test)
    try:
        TESTS[options.test](harness)
    finally:
        if os.environ.get("ZEMBRIX_KEEP_TEST_ROOT"):
            print("kept", harness.root)
            harness.root = "/nonexistent"
        harness.close()
    print("ok")


if __name__ == "__main__":
    sys.exit(main())
