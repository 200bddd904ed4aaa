# A small WebDriver client (standard library only) and the headless desktop it drives:
# Xvfb on a free display, openbox, WebKitWebDriver on a port of its own choosing. Every
# request has a client time-out, because a session request to a program without automation
# never returns.
import base64
import json
import os
import re
import signal
import subprocess
import tempfile
import urllib.error
import urllib.request

from xdesktop import PATIENCE, stop, wait_until


class DriverError(Exception):
    pass


def listening_port(pid):
    """The port process `pid` listens on at 127.0.0.1, or None while it listens on none: its
    sockets looked up in the kernel's table. A port picked beforehand and handed over could be
    taken by another program in between; the driver picks its own instead (port 0)."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                socket = re.fullmatch(r"socket:\[(\d+)\]", os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                continue  # closed meanwhile
            if socket:
                inodes.add(socket.group(1))
    except OSError:
        return None
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            address, port = fields[1].split(":")
            if address == "0100007F" and fields[3] == "0A" and fields[9] in inodes:
                return int(port, 16)
    return None


class Driver:
    """WebKitWebDriver on a port of its own, with the environment the program is to get."""

    def __init__(self, env):
        self.port = None
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(["WebKitWebDriver", "--port=0"], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(self._ready, "WebKitWebDriver to listen")

    def _ready(self):
        if self.process.poll() is not None:
            self.log.seek(0)
            raise AssertionError(f"WebKitWebDriver ended: {self.log.read().decode(errors='replace')}")
        if self.port is None:
            self.port = listening_port(self.process.pid)
            if self.port is None:
                return False
        try:
            return self.request("GET", "/status")["value"]["ready"]
        except (OSError, DriverError, KeyError, TypeError):
            return False

    def request(self, method, path, body=None, timeout=PATIENCE):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.load(response)
        except urllib.error.HTTPError as error:
            reply = json.load(error)
            raise DriverError(f"{method} {path}: {reply.get('value')}") from None

    def new_session(self, binary, args, timeout=PATIENCE):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        reply = self.request("POST", "/session", caps, timeout=timeout)
        return Session(self, reply["value"]["sessionId"])

    def close(self):
        stop(self.process)
        self.log.close()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.base = f"/session/{session_id}"

    def call(self, method, path="", body=None, timeout=PATIENCE):
        return self.driver.request(method, self.base + path, body, timeout)["value"]

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` gets its arguments and then `done` as its last argument."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def frame(self):
        """Returns after the page's next two display frames: what it changed before is drawn."""
        self.execute_async("const done = arguments[arguments.length - 1];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge: ("ok", value) or ("error", text)."""
        return tuple(self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__ZEMBRIX__.invoke(arguments[0], arguments[1])"
            "  .then(v => done(['ok', v]), e => done(['error', e]));",
            command, {} if args is None else args))

    def find(self, css):
        reply = self.call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(reply.values()))

    def click(self, css):
        self.call("POST", f"/element/{self.find(css)}/click", {})

    def type_into(self, css, text):
        element = self.find(css)
        self.call("POST", f"/element/{element}/clear", {})
        self.call("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, path):
        data = base64.b64decode(self.call("GET", "/screenshot"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def delete(self, timeout=PATIENCE):
        self.call("DELETE", "", timeout=timeout)


class Program:
    """The environment and launcher of one Zembrix under test.

    The driver starts a small wrapper instead of the binary itself, so that the test learns
    the program's process id, exit code and standard output."""

    def __init__(self, binary, display, root):
        self.binary = binary
        self.display = display
        self.root = root
        self.local_app_data = os.path.join(root, "local")
        self.config_home = os.path.join(root, "config")
        self.pid_file = os.path.join(root, "zembrix.pid")
        self.exit_file = os.path.join(root, "zembrix.exit")
        self.stdout_file = os.path.join(root, "zembrix.stdout")
        # More of the program's environment, for the test to set before a start.
        self.extra_env = {}
        self.wrapper = os.path.join(root, "launch-zembrix")
        os.makedirs(self.local_app_data, exist_ok=True)
        os.makedirs(self.config_home, exist_ok=True)
        with open(self.wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    f"\"{binary}\" \"$@\" >> \"{self.stdout_file}\" &\n"
                    "child=$!\n"
                    f"echo $child > \"{self.pid_file}\"\n"
                    "trap 'kill -TERM $child' TERM INT\n"
                    "wait $child\n"
                    "code=$?\n"
                    f"echo $code > \"{self.exit_file}.part\" && mv \"{self.exit_file}.part\" \"{self.exit_file}\"\n"
                    "exit $code\n")
        os.chmod(self.wrapper, 0o755)

    def env(self):
        return self.display.env(LOCALAPPDATA=self.local_app_data, XDG_CONFIG_HOME=self.config_home,
                                **self.extra_env)

    def reset_run(self):
        for path in (self.pid_file, self.exit_file):
            if os.path.exists(path):
                os.remove(path)

    def pid(self):
        with open(self.pid_file) as f:
            return int(f.read())

    def ended(self):
        return os.path.exists(self.exit_file)

    def stdout(self):
        try:
            with open(self.stdout_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def exit_code(self):
        wait_until(lambda: os.path.exists(self.exit_file), "Zembrix to end")
        with open(self.exit_file) as f:
            return int(f.read())

    def kill(self):
        try:
            os.kill(self.pid(), signal.SIGKILL)
        except (OSError, ValueError):
            pass
