#!/usr/bin/env python3
# End-to-end tests of the real Zembrix binary under Xvfb, driven through WebKitWebDriver.
# Usage: zembrix_e2e.py TEST --binary PATH --assets /a=FILE,... --artifacts DIR --drag-source PATH
#   --open-gate PATH --cli PATH --screenshot PATH
import argparse
import base64
import errno
import filecmp
import itertools
import os
import queue
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from webdriver import Driver, DriverError, Program  # noqa: E402
from xdesktop import (PATIENCE, Display, DragSource, close_like_a_user, find_window,  # noqa: E402
                      remove_tree, temporary_root, wait_until)
from zembrix_window import UpdateServer  # noqa: E402

AUTOMATION = "--automation"
CONTENT_TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                 ".png": "image/png", ".ttf": "font/ttf"}


class Harness:
    def __init__(self, options, name):
        self.options = options
        self.name = name
        self.root = temporary_root(f"zembrix-e2e-{name}-")
        self.display = Display()
        self.program = Program(options.binary, self.display, self.root)
        self.driver = None

    def start(self, args=(AUTOMATION,)):
        """Starts the program through the driver and waits for its page to be ready."""
        self.program.reset_run()
        # One driver per start: a driver keeps a session whose window was closed under it.
        if self.driver is not None:
            self.driver.close()
        self.driver = Driver(self.program.env())
        session = self.driver.new_session(self.program.wrapper, args)
        # Whatever page is embedded: loaded, with the bridge in place.
        wait_until(lambda: session.execute("return document.readyState === 'complete'"
                                           " && typeof window.__ZEMBRIX__ === 'object';"),
                   "the page to load")
        return session

    def screenshot(self, session, label):
        session.screenshot(os.path.join(self.options.artifacts, f"{self.name}-{label}.png"))

    def window_id(self):
        return find_window(self.program.env(), "--name", "^Zembrix$")

    def close_window_like_a_user(self):
        close_like_a_user(self.program.env(), wait_until(self.window_id, "the Zembrix window"),
                          lambda: os.path.exists(self.program.exit_file))

    def close(self):
        self.program.kill()
        if self.driver is not None:
            self.driver.close()
        self.display.close()
        remove_tree(self.root)


def asset_list(options):
    pairs = [item.split("=", 1) for item in options.assets.split(",") if item]
    return [(path, file) for path, file in pairs]


# ---------------------------------------------------------------------------------------------


def test_page_from_memory(h):
    session = h.start()
    h.screenshot(session, "page")
    assert session.call("GET", "/url") == "zembrix://localhost/index.html"
    for path, file in asset_list(h.options):
        with open(file, "rb") as f:
            plain = f.read()
        status, content_type, body = session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(async (r) => {"
            "  const bytes = new Uint8Array(await r.arrayBuffer());"
            "  let text = ''; for (const b of bytes) text += String.fromCharCode(b);"
            "  done([r.status, r.headers.get('content-type'), btoa(text)]);"
            "}, (e) => done([0, null, String(e)]));", path)
        assert status == 200, (path, status, body)
        assert base64.b64decode(body) == plain, f"{path}: served bytes differ from {file}"
        expected_type = CONTENT_TYPES.get(os.path.splitext(path)[1])
        if expected_type:
            assert content_type == expected_type, (path, content_type)
    for missing in ("/missing.js", "/INDEX.HTML", "/", "/index.html/x"):
        status, body = session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(async (r) => done([r.status, await r.text()]),"
            "                         (e) => done([0, String(e)]));", missing)
        assert (status, body) == (404, ""), (missing, status, body)
    # The bridge is in place, frozen, and cannot be replaced by the page.
    assert session.execute(
        "const d = Object.getOwnPropertyDescriptor(window, '__ZEMBRIX__');"
        "return Object.isFrozen(window.__ZEMBRIX__) && !d.writable && !d.configurable"
        "  && typeof window.__ZEMBRIX__.invoke === 'function'"
        "  && typeof window.__ZEMBRIX__.listen === 'function';")
    # No content-security policy restricts the page.
    assert session.execute("return document.querySelector('meta[http-equiv]') === null;")
    session.delete()
    assert h.program.exit_code() == 0


def test_bridge_both_ways(h):
    session = h.start()
    assert session.invoke("app_version") == ("ok", "0.4.0")
    assert session.invoke("Pack", {"input": "x"}) == ("error", "Command Pack not found")
    assert session.invoke("no such command") == ("error", "Command no such command not found")

    source = os.path.join(h.root, "notes.txt")
    with open(source, "w") as f:
        f.write("hello\n")
    output = os.path.join(h.root, "notes.zorv")
    # A listener of the test's own, to see every event in the order it arrives.
    session.execute("window.testEvents = [];"
                    "window.__ZEMBRIX__.listen('operation-progress',"
                    "  (e) => window.testEvents.push(e.payload));")
    # The reply comes from a worker thread after the events: they arrive first, in order.
    assert session.invoke("pack", {"input": source, "output": output}) == \
        ("ok", f"Creado: {output}")
    events = session.execute("return window.testEvents;")
    assert events == [{"current": 0, "total": 1, "message": f"Packing {source}"},
                      {"current": 1, "total": 1, "message": f"Packed {source}"}], events
    h.screenshot(session, "after-pack")
    session.delete()
    assert h.program.exit_code() == 0


def test_window_record(h):
    session = h.start()
    assert session.execute("return [window.innerWidth, window.innerHeight];") == [1100, 760]
    rect = session.call("GET", "/window/rect")
    centre_x = rect["x"] + rect["width"] / 2
    centre_y = rect["y"] + rect["height"] / 2
    assert abs(centre_x - h.display.width / 2) <= 40, rect
    assert abs(centre_y - h.display.height / 2) <= 40, rect
    window = wait_until(h.window_id, "the Zembrix window")
    # The first icon of the window's list: its width and height.
    icon = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                           " $0 $1\n", "_NET_WM_ICON"], env=h.program.env(),
                          capture_output=True, text=True, timeout=PATIENCE).stdout
    assert icon.split() == ["_NET_WM_ICON", "256", "256"], icon

    # Smaller than the minimum is refused; larger is allowed. The page learns of its new size
    # a moment after the window has it.
    session.call("POST", "/window/rect", {"width": 300, "height": 300})

    def narrower():
        size = session.execute("return [window.innerWidth, window.innerHeight];")
        return size if size[0] < 1100 else None
    width, height = wait_until(narrower, "a narrower window")
    assert width >= 560 and height >= 520, (width, height)
    session.call("POST", "/window/rect", {"width": 1300, "height": 900})
    wait_until(lambda: session.execute("return window.innerWidth;") > 1100, "a wider window")
    h.screenshot(session, "resized")

    # Closing the window the way a user does ends the program with code 0.
    h.close_window_like_a_user()
    assert h.program.exit_code() == 0


def stored_on_disk(root, text):
    """True when some file below `root` holds `text` as the web view stores values (UTF-16)."""
    needle = text.encode("utf-16-le")
    for folder, _, names in os.walk(root):
        for name in names:
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if needle in data:
                return True
    return False


def test_local_storage_persists(h):
    session = h.start()
    # First start: once the page has stored its start-up values, the user's choices replace
    # them.
    wait_until(lambda: session.execute("return localStorage.getItem('zembrix-language') !== null"
                                       " && localStorage.getItem('zembrix-theme') !== null;"),
               "the page to store its start-up values")
    session.execute("localStorage.setItem('zembrix-language', 'en');"
                    "localStorage.setItem('zembrix-theme', 'dark');")
    h.close_window_like_a_user()
    assert h.program.exit_code() == 0
    assert os.path.isdir(os.path.join(h.program.local_app_data, "Zembrix", "WebView", "data"))

    # Second start: both keys survived; now the program dies without closing anything.
    session = h.start()
    assert session.execute("return [localStorage.getItem('zembrix-language'),"
                           " localStorage.getItem('zembrix-theme')];") == ["en", "dark"]
    # The web view writes its storage a moment later; kill only once the value is on disk, so
    # that a loaded machine cannot make the crash come first.
    data_dir = os.path.join(h.program.local_app_data, "Zembrix", "WebView", "data")
    assert not stored_on_disk(data_dir, "light")
    session.execute("localStorage.setItem('zembrix-theme', 'light');")
    wait_until(lambda: stored_on_disk(data_dir, "light"), "the value to be on disk")
    h.program.kill()
    h.program.exit_code()

    # Third start after the crash: the last value written is there.
    session = h.start()
    assert session.execute("return [localStorage.getItem('zembrix-language'),"
                           " localStorage.getItem('zembrix-theme')];") == ["en", "light"]
    session.delete()
    assert h.program.exit_code() == 0


def test_dark_preference_follows_gtk(h):
    # Without a desktop portal, GTK's own dark-theme setting decides.
    session = h.start()
    assert session.execute("return matchMedia('(prefers-color-scheme: dark)').matches;") is False
    session.delete()
    h.program.exit_code()

    settings = os.path.join(h.program.config_home, "gtk-3.0")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-application-prefer-dark-theme=true\n")
    session = h.start()
    assert session.execute("return matchMedia('(prefers-color-scheme: dark)').matches;") is True
    h.screenshot(session, "dark")
    session.delete()
    assert h.program.exit_code() == 0


def test_automation_needs_its_switch(h):
    # Started without the switch, the program shows its window but takes no session: the
    # request is refused, or still unanswered a while after the window is up. (A grant that
    # came later still would go unseen; the wait counts from the window, not from the start.)
    answer = queue.Queue()

    def ask():
        try:
            answer.put(h.start(args=()))
        except (OSError, DriverError, AssertionError) as refused:
            answer.put(refused)
    threading.Thread(target=ask, daemon=True).start()
    assert wait_until(h.window_id, "the Zembrix window")
    try:
        granted = answer.get(timeout=15)
    except queue.Empty:
        return
    if not isinstance(granted, Exception):
        raise AssertionError("a WebDriver session was granted without --automation")


def settled(state):
    return state if state["drops"] and state["domDrops"] and len(state["hover"]) >= 4 else None


def test_dropped_files_reach_the_page(h):
    session = h.start()
    session.execute("window.testDrag = { hover: [], drops: [], domDrops: 0, domOvers: 0 };"
                    "window.__ZEMBRIX__.listen('drag-hover',"
                    "  (e) => window.testDrag.hover.push(e.payload.hovering));"
                    "window.__ZEMBRIX__.listen('drag-drop',"
                    "  (e) => window.testDrag.drops.push(e.payload.paths));"
                    "document.addEventListener('dragover', () => window.testDrag.domOvers++);"
                    "document.addEventListener('drop', () => window.testDrag.domDrops++);")
    first = os.path.join(h.root, "first archive.zorv")
    second = os.path.join(h.root, "second.txt")
    for path in (first, second):
        open(path, "w").close()
    env = h.program.env()
    source = DragSource(h.options.drag_source, [first, second], env)
    try:
        target = wait_until(h.window_id, "the Zembrix window")
        reports = source.reports
        xdotool = source.xdotool

        # A drag that passes over the window and leaves again: hover on, then off.
        xdotool("windowactivate", "--sync", target)
        source.press()
        source.drag_to(700, 500)
        wait_until(lambda: session.execute("return window.testDrag.hover;") == [True],
                   "the hover event")
        source.drag_to(100, 100)
        wait_until(lambda: session.execute("return window.testDrag.hover;") == [True, False],
                   "the hover to end")
        left = reports.wait_for("not accepted")
        # Back over the window and dropped: the full paths arrive, and the page's own DOM
        # drop event too. The web process answers the drag's positions and may be slow under
        # load: a release before its answer cancels the drag, and one before its first dragover
        # since the drag came back has no DOM drop. Until that dragover the pointer keeps moving
        # a little, as a hand does.
        overs = session.execute("return window.testDrag.domOvers;")
        source.drag_to(700, 500)
        reports.wait_for("accepted", since=left)
        wiggle = itertools.cycle(("701", "700"))

        def dragged_over():
            xdotool("mousemove", next(wiggle), "500")
            return session.execute("return window.testDrag.domOvers;") > overs
        wait_until(dragged_over, "a dragover since the drag came back")
        source.release()
        wait_until(lambda: session.execute("return window.testDrag.drops.length;") == 1,
                   "the drop event")
        # The view's own drop and the end of the hover come on their own ways.
        state = wait_until(lambda: settled(session.execute("return window.testDrag;")),
                           "the DOM drop and the hover to end")
        assert state["drops"] == [[first, second]], state
        assert state["hover"] == [True, False, True, False], state
        assert state["domDrops"] == 1, state
        h.screenshot(session, "dropped")
    finally:
        source.close()
    session.delete()
    assert h.program.exit_code() == 0


class Gate:
    """The gate of support/open_gate.c, loaded into the program at its next start: the first
    open of a file named `name` waits there until the test lets it through."""

    def __init__(self, h, name):
        self.fifo = os.path.join(h.root, "gate.fifo")
        os.mkfifo(self.fifo)
        h.program.extra_env.update(LD_PRELOAD=h.options.open_gate, ZEMBRIX_TEST_GATE_NAME=name,
                                   ZEMBRIX_TEST_GATE_FIFO=self.fifo)
        self.held = None

    def wait_for_program(self):
        """Until the program waits at the gate: the FIFO has a reader, so the test's end opens."""
        def reached():
            try:
                self.held = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
                return True
            except OSError as error:
                if error.errno == errno.ENXIO:
                    return False
                raise
        wait_until(reached, "the operation to reach the gate")

    def let_through(self):
        os.close(self.held)


def make_tree(root):
    """A folder with the gate's file among others, one of them large enough to take a moment."""
    os.makedirs(os.path.join(root, "nested"))
    files = {"gate.txt": b"held at the gate\n", "nested/random.bin": os.urandom(2 << 20)}
    for i in range(30):
        files[f"nested/part-{i:02d}.txt"] = f"part {i}\n".encode() * (100 + i)
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    return files


def cli(h, *args):
    return subprocess.run([h.options.cli, *args], capture_output=True, text=True,
                          timeout=PATIENCE)


def close_during(h, operation):
    """Starts `operation` from the page, holds it at the gate, closes the window as a user does,
    and lets the operation go on once the window is gone while the program still runs."""
    tree = os.path.join(h.root, "tree")
    files = make_tree(tree)
    archive = os.path.join(h.root, "tree.zorv")
    destination = os.path.join(h.root, "restored")
    if operation != "pack":
        packed = cli(h, "pack", tree, archive)
        assert packed.returncode == 0, packed
    # Pack and unpack are held in the middle of their work: pack at one file of the tree,
    # unpack at one of its folders (its files are made without a name, and named once whole);
    # verify when it opens the archive.
    gate = Gate(h, {"pack": "gate.txt", "unpack": "nested", "verify": "tree.zorv"}[operation])
    session = h.start()
    fields, button, workspace, line = {
        "pack": ({"pack-input": tree, "pack-output": archive}, "pack-button", "compress",
                 "Created "),
        "unpack": ({"unpack-archive": archive, "unpack-destination": destination},
                   "unpack-button", "extract", "Extracted archive into "),
        "verify": ({"inspect-archive": archive}, "verify-button", "inspect", "Archive OK: "),
    }[operation]
    session.execute("openWorkspace(arguments[0]);"
                    "for (const [id, value] of Object.entries(arguments[1]))"
                    "  document.getElementById(id).value = value;", workspace, fields)
    session.click(f"#{button}")
    gate.wait_for_program()
    session.frame()
    h.screenshot(session, "held")

    window = wait_until(h.window_id, "the Zembrix window")
    close_like_a_user(h.program.env(), window, lambda: h.window_id() is None)
    # The window is gone while the operation still waits at the gate: the program is still
    # there, its work not done.
    assert not h.program.ended(), "the program ended while its operation was held"
    assert line not in h.program.stdout(), h.program.stdout()
    gate.let_through()
    assert h.program.exit_code() == 0
    assert h.window_id() is None
    # The operation ran to its end before the process did.
    assert any(out.startswith(line) for out in h.program.stdout().splitlines()), \
        h.program.stdout()
    if operation == "pack":
        verified = cli(h, "verify", archive)
        assert verified.returncode == 0 and verified.stdout.startswith("Archive OK: "), verified
    if operation == "unpack":
        for name in files:
            assert filecmp.cmp(os.path.join(tree, name), os.path.join(destination, name),
                               shallow=False), name


def test_closing_during_pack(h):
    close_during(h, "pack")


def test_closing_during_unpack(h):
    close_during(h, "unpack")


def test_closing_during_verify(h):
    close_during(h, "verify")


def test_closing_leaves_update_work(h):
    # An update check or download is not waited for: closed while the server holds its answer,
    # the program ends at once with code 0.
    server = UpdateServer()
    try:
        server.manifest = {"version": "0.5.0", "installer_url": server.url("/zembrix/setup.exe"),
                           "notes": None}
        h.program.extra_env["ZEMBRIX_UPDATE_MANIFEST_URL"] = server.url("/zembrix/latest.json")
        for held in ("/zembrix/latest.json", "/zembrix/setup.exe"):
            server.release()
            session = h.start()
            session.click('.nav-item[data-page="updates"]')
            if held == "/zembrix/setup.exe":
                session.click("#check-update-button")
                wait_until(lambda: session.execute(
                    "return document.getElementById('check-update-button').textContent;")
                    == "Descargar e instalar", "the offer")
            server.hold()
            before = server.requests.count(held)
            session.click("#check-update-button")
            wait_until(lambda: server.requests.count(held) > before, f"the request of {held}")
            h.close_window_like_a_user()
            assert h.program.exit_code() == 0, held
            assert server.requests.count(held) == before + 1
    finally:
        server.close()


def drawn_pixels(ppm, top, bottom, background):
    """How many pixels of the rows `top` to `bottom` of a binary PPM are not `background`,
    counting every fourth pixel of every fourth row."""
    with open(ppm, "rb") as f:
        data = f.read()
    _, size, _, pixels = data.split(b"\n", 3)
    width = int(size.split()[0])
    count = 0
    for y in range(top, bottom, 4):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        count += sum(1 for x in range(0, width * 3, 12) if row[x:x + 3] != background)
    return count


def test_home_drawn_at_every_start(h):
    # About one start in eight, Home's entrance began while the body waited for its face and
    # ended with the section's first-frame style kept: the bars showed, Home stayed blank. Each
    # start here looks, once the page has settled, at the section's style and at the window.
    settings = os.path.join(h.program.local_app_data, "Zembrix", "settings.json")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    background = bytes((0xf7, 0xf2, 0xec))
    for start, kind in enumerate(["none", "fifo", "file"] * 4):
        if os.path.lexists(settings):
            os.remove(settings)
        if kind == "fifo":
            os.mkfifo(settings)
        elif kind == "file":
            with open(settings, "w") as f:
                f.write('{"language": "spanish_latam", "theme": "light"}')
        session = h.start()
        wait_until(lambda: session.execute(
            "return document.getElementById('app-version').textContent === 'Zembrix 0.4.0'"
            " && document.fonts.status === 'loaded'"
            " && !document.documentElement.classList.contains('font-pending')"
            " && document.getAnimations().length === 0;"), "the page to settle")
        session.frame()
        home = session.execute("const style = getComputedStyle(document.getElementById('page-home'));"
                               "return [style.display, style.visibility, style.opacity];")
        assert home == ["block", "visible", "1"], (start, kind, home)
        # The window shows Home's heading and cards below the navigation bar.
        window = wait_until(h.window_id, "the Zembrix window")
        ppm = os.path.join(h.root, "window.ppm")

        def home_shown():
            subprocess.run([h.options.screenshot, ppm, window], env=h.program.env(), check=True,
                           timeout=PATIENCE)
            return drawn_pixels(ppm, 110, 400, background) > 1000
        wait_until(home_shown, f"Home in the window at start {start} ({kind})")
        if start < 3:
            os.makedirs(h.options.artifacts, exist_ok=True)
            subprocess.run([h.options.screenshot,
                            os.path.join(h.options.artifacts, f"{h.name}-{kind}.png"), window],
                           env=h.program.env(), check=True, timeout=PATIENCE)
        session.delete()
        assert h.program.exit_code() == 0


TESTS = {name[len("test_"):]: fn for name, fn in globals().items() if name.startswith("test_")}


def test_start_without_display(options):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([options.binary], env=env, capture_output=True, text=True,
                            timeout=PATIENCE)
    assert result.returncode != 0, result
    assert "failed to run Zembrix" in result.stderr, result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("test", choices=sorted(TESTS) + ["start_without_display"])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--drag-source", required=True)
    parser.add_argument("--open-gate", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--screenshot", required=True)
    options = parser.parse_args()
    if options.test == "start_without_display":
        test_start_without_display(options)
        print("ok")
        return
    harness = Harness(options, options.test)
    try:
        TESTS[options.test](harness)
    finally:
        harness.close()
    print("ok")


if __name__ == "__main__":
    sys.exit(main())
