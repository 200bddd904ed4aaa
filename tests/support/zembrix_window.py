# What the native window of zembrix_cli shows, read from the frame log it writes to
# ZEMBRIX_GUI_FRAME_LOG (each frame's time and size, the font atlas when it was uploaded, then
# every widget it drew and where, a line that ends the frame, and one more once the frame is on
# the screen), the update server its tests
# and benchmark point it at, and file names in many scripts.
import http.server
import json
import os
import random
import threading


class Widget:
    def __init__(self, line):
        kind, rect, flags, name, text = line[1:].split("\t", 4)
        self.kind = kind
        self.rect = [float(v) for v in rect.split()]
        self.enabled = flags.startswith("enabled")
        self.selected = "selected" in flags
        self.focused = "focused" in flags  # holds the keyboard focus, its ring shown
        self.name = name
        self.text = text.replace("\\n", "\n")

    def centre(self):
        return int((self.rect[0] + self.rect[2]) / 2), int((self.rect[1] + self.rect[3]) / 2)

    def matches(self, kind, text=None, name=None):
        return kind == self.kind and text in (None, self.text) and name in (None, self.name)


def contains(outer, inner):
    """Whether the rectangle `inner` (left, top, right, bottom) lies wholly in `outer`."""
    return (outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2]
            and inner[3] <= outer[3])


class Frame:
    def __init__(self, header):
        _, when, size = header.split()
        self.time = float(when)
        self.size = tuple(int(v) for v in size.split("x"))
        self.widgets = []
        self.atlas = None  # (width, height, glyphs, milliseconds) when uploaded before it
        self.shown = False  # in the window, as a screenshot would see it
        self.idle = False  # shown, and the window asked for no frame after it

    def find(self, kind, text=None, name=None):
        return next((w for w in self.widgets if w.matches(kind, text, name)), None)

    def find_inside(self, frame, kind, text=None, name=None):
        """The widget as find() gives it, but the one inside the frame named `frame`."""
        box = self.find("frame", frame)
        if box is None:
            return None
        return next((w for w in self.widgets
                     if w.matches(kind, text, name) and contains(box.rect, w.rect)), None)

    def focused(self):
        for w in self.widgets:
            if w.focused:
                return w
        return None

    def texts(self, kind="label"):
        return [w.text for w in self.widgets if w.kind == kind]


def read_frames(path):
    """The frames the log holds whole: the window may be writing the last one meanwhile, so a
    frame counts once its end line is there."""
    frames = []
    if not os.path.exists(path):
        return frames
    frame = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.endswith("\n"):
                break  # still being written
            line = line[:-1]
            if line.startswith("shown "):
                if frames:
                    frames[-1].shown = True
                    frames[-1].idle = line.endswith(" idle")
            elif line.startswith("frame "):
                frame = Frame(line)
            elif frame is None:
                continue
            elif line == "end":
                frames.append(frame)
                frame = None
            elif line.startswith("\t"):
                frame.widgets.append(Widget(line))
            elif line.startswith("atlas "):
                _, size, glyphs, _, ms, _ = line.split()
                width, height = (int(v) for v in size.split("x"))
                frame.atlas = (width, height, int(glyphs), float(ms))
    return frames


class UpdateServer:
    """The maker's server on 127.0.0.1: the manifest, an installer, or answers held back until
    the caller lets them go."""

    def __init__(self):
        self.manifest = None  # None: 404
        self.installer = b"MZ" + bytes(4096)
        self.answering = threading.Event()
        self.answering.set()
        self.requests = []  # the path of each request, as it comes in
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                server.answering.wait()
                if self.path == "/zembrix/latest.json" and server.manifest is not None:
                    body = json.dumps(server.manifest).encode()
                elif self.path == "/zembrix/setup.exe":
                    body = server.installer
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                try:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the program ended while its request was held

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def hold(self):
        """Keeps each request waiting for its answer from now on."""
        self.answering.clear()

    def release(self):
        self.answering.set()

    def close(self):
        self.release()
        self.httpd.shutdown()


# One name in each of ten scripts (Arabic and Hebrew are drawn in stored order).
SCRIPT_NAMES = [
    "Ærøskøbing ŁódźŠ.txt",
    "Ελληνικά αρχεία.txt",
    "Привет, мир.txt",
    "Tiếng Việt ở đây.txt",
    "中文文件夹说明.txt",
    "日本語のファイル・カタカナ.txt",
    "한국어 파일 이름.txt",
    "ملف عربي.txt",
    "קובץ עברי.txt",
    "Հայերեն ֆայլ.txt",
]

# The letters each of the ten scripts draws names from: (folder, first, last) or a string.
_ALPHABETS = [
    ("latin", "abcdefghijklmnoprstuvzàáâãäåæçèéêëìíîïñòóôõöøùúûüýÿłńśźżčďěňřšťůž"),
    ("ελληνικά", "".join(chr(c) for c in range(0x3B1, 0x3CA)) + "άέήίόύώ"),
    ("кириллица", "".join(chr(c) for c in range(0x430, 0x450)) + "ёђєіїјљњћџ"),
    ("tiếng việt", "aăâbcdđeêghiklmnoôơpqrstuưvxy" +
     "".join(chr(c) for c in range(0x1EA0, 0x1EFA))),
    ("中文", (0x4E00, 0x9FA5)),
    ("日本語", "".join(chr(c) for c in range(0x3041, 0x3094)) +
     "".join(chr(c) for c in range(0x30A1, 0x30F4)) + "日本語東京大阪写真資料"),
    ("한국어", (0xAC00, 0xD7A3)),
    ("عربي", "".join(chr(c) for c in range(0x621, 0x64B))),
    ("עברית", "".join(chr(c) for c in range(0x5D0, 0x5EB))),
    ("հայերեն", "".join(chr(c) for c in range(0x561, 0x587))),
]


def mixed_script_names(count, seed=7):
    """`count` relative paths, a folder per script and names of two words in it, the scripts in
    turn; the same for the same seed."""
    rng = random.Random(seed)
    names = []
    for i in range(count):
        folder, letters = _ALPHABETS[i % len(_ALPHABETS)]

        def word():
            length = rng.randint(2, 6)
            if isinstance(letters, tuple):
                return "".join(chr(rng.randint(*letters)) for _ in range(length))
            return "".join(rng.choice(letters) for _ in range(length))
        names.append(f"{folder}/{word()} {word()} {i}.txt")
    return names
