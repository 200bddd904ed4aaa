# What the native window of zembrix_cli shows, read from the frame log it writes to
# ZEMBRIX_GUI_FRAME_LOG (each frame's time and size, then every widget it drew and where), and
# the update server its tests and benchmark point it at.
import http.server
import json
import os
import threading
import time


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


class Frame:
    def __init__(self, header):
        _, when, size = header.split()
        self.time = float(when)
        self.size = tuple(int(v) for v in size.split("x"))
        self.widgets = []

    def find(self, kind, text=None, name=None):
        for w in self.widgets:
            if w.kind == kind and (text is None or w.text == text) and (name is None or w.name == name):
                return w
        return None

    def focused(self):
        for w in self.widgets:
            if w.focused:
                return w
        return None

    def texts(self, kind="label"):
        return [w.text for w in self.widgets if w.kind == kind]


def read_frames(path):
    frames = []
    if not os.path.exists(path):
        return frames
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("frame "):
                frames.append(Frame(line))
            elif line.startswith("\t") and frames:
                frames[-1].widgets.append(Widget(line))
    # The last frame may still be being written.
    return frames[:-1] if frames and not frames[-1].widgets else frames


class UpdateServer:
    """The maker's server on 127.0.0.1: the manifest, an installer, or an answer that waits."""

    def __init__(self):
        self.manifest = None  # None: 404
        self.installer = b"MZ" + bytes(4096)
        self.delay = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                time.sleep(server.delay)
                if self.path == "/zembrix/latest.json" and server.manifest is not None:
                    body = json.dumps(server.manifest).encode()
                elif self.path == "/zembrix/setup.exe":
                    body = server.installer
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.httpd.shutdown()
