"""sciscore-web for the tests: a class laid out with the disk maker, the
server started on an ephemeral loopback port and stopped by its pid, plain
HTTP requests, a small WebSocket client that can also send what no browser
would (oversized and malformed frames), and the screen messages decoded.
"""

import base64
import http.client
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import threading
import time
import urllib.parse

from harness import BIN, program_env

WEB = os.path.join(BIN, "sciscore-web")
MKDISK = os.path.join(BIN, "sciscore-mkdisk")
PASSWORD = "correct horse battery"
# A student's 40 answers, taken in part or whole by the tests.
ANSWERS = "2411314224131242314112432143311441232143"

# BIOS key codes the tests send.
KEYS = {"ESC": 0x011B, "ENTER": 0x1C0D, "SPACE": 0x3920, "F1": 0x3B00, "F9": 0x4300, "F12": 0x8600,
        "SHIFT-F12": 0x8800, "UP": 0x4800, "DOWN": 0x5000, "LEFT": 0x4B00, "RIGHT": 0x4D00}


def make_class(root, test1=1, test2=1, name="class"):
    """A class folder made by the disk maker: management, test1-01.., test2-01.."""
    folder = os.path.join(root, name)
    p = subprocess.run([MKDISK, "class", folder, "--test1", str(test1), "--test2", str(test2)], capture_output=True)
    assert p.returncode == 0, p.stderr
    return folder


def register_student(workspace, management, name, answers, test=1):
    """A student takes the test on a spare disk through the test program and
    saveload saves the record to the management disk, both on key scripts."""
    spare = workspace.path("spare-%d" % len(os.listdir(workspace.root)))
    p = subprocess.run([MKDISK, "test%d" % test, spare], capture_output=True)
    assert p.returncode == 0, p.stderr
    program = os.path.join(spare, "as_mn%d.exe" % test)
    r = workspace.run(program, '"%s" ENTER %s SPACE' % (name, " ".join(answers)), spare)
    assert r.status == 0, r.stderr
    r = workspace.run(os.path.join(management, "saveload.exe"),
                      "%s\nDISK %s\nSPACE\nDISK %s\nSPACE\nESC\n" % ("ab"[test - 1], spare, management), management)
    assert r.status == 157, r.stderr


def parse_record(data):
    """A score record's name (as text of code page 437), slot and the answers given."""
    fields = data.split(b"\r\n")
    return fields[0].decode("cp437"), int(fields[4]), fields[5].decode().rstrip("0")


def set_password(folder, password=PASSWORD):
    p = subprocess.run([WEB, "--set-password", folder], input=(password + "\n").encode(), capture_output=True,
                       env=program_env())
    assert p.returncode == 0, p.stderr
    return p


class Server:
    """sciscore-web on 127.0.0.1 and a port the kernel picks."""

    def __init__(self, folders, *options, env=None, port=0, descriptors=None):
        """port: a port of its own, such as the one of a server stopped before it;
        descriptors: (soft, hard) limits on open files to start it with."""
        if isinstance(folders, str):
            folders = [folders]

        def limit():
            if descriptors:
                import resource
                resource.setrlimit(resource.RLIMIT_NOFILE, descriptors)
        self.proc = subprocess.Popen([WEB] + list(folders) + ["--listen", "127.0.0.1:%d" % port] + list(options),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=program_env(env),
                                     stdin=subprocess.DEVNULL, preexec_fn=limit if descriptors else None)
        line = self.proc.stdout.readline().decode()
        m = re.search(r"serving (https?)://127\.0\.0\.1:(\d+)/", line)
        if m is None:
            self.proc.wait(10)
            raise AssertionError("the server did not start: %r %r" % (line, self.proc.stderr.read()))
        self.scheme, self.port = m.group(1), int(m.group(2))
        self.origin = "%s://127.0.0.1:%d" % (self.scheme, self.port)
        # The log is read as it comes, so that the server never waits on a
        # full pipe.
        self.log_lines = []
        self.log_reader = threading.Thread(target=self._read_log, daemon=True)
        self.log_reader.start()

    def _read_log(self):
        for line in iter(self.proc.stderr.readline, b""):
            self.log_lines.append(line.decode(errors="replace").rstrip("\n"))

    def log(self, pattern=None, timeout=10):
        """The lines of the log so far; with a pattern, those that match it,
        waited for a while when there are none yet."""
        deadline = time.monotonic() + timeout
        while True:
            lines = list(self.log_lines)
            if pattern is None:
                return lines
            found = [line for line in lines if re.search(pattern, line)]
            if found or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    @classmethod
    def running_at(cls, port):
        """A server that something else started, on the loopback port."""
        server = cls.__new__(cls)
        server.proc, server.scheme, server.port = None, "http", port
        server.origin = "http://127.0.0.1:%d" % port
        return server

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log_reader.join(10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode

    def children(self):
        """The pids of the server's child processes."""
        out = []
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open("/proc/%s/stat" % pid) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    if int(fields[1]) == self.proc.pid:
                        out.append(int(pid))
                except OSError:
                    pass
        return out

    # ---- HTTP ----
    def request(self, method, path, body=None, headers=None, cookie=None, source=None):
        """One request, from the loopback address source (127.0.0.1 by default)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30,
                                          source_address=(source, 0) if source else None)
        h = dict(headers or {})
        if cookie:
            h["Cookie"] = cookie
        if body is not None and "Content-Type" not in h:
            h["Content-Type"] = "application/x-www-form-urlencoded"
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), data

    def login(self, password=PASSWORD, source=None):
        """The teacher's session cookie ("sciscore=..."), or None."""
        status, headers, _ = self.request("POST", "/login", "password=" + urllib.parse.quote(password),
                                          {"Origin": self.origin}, source=source)
        if status != 303:
            return None
        return headers["set-cookie"].split(";")[0]

    def join(self, station, code, source=None):
        status, headers, _ = self.request("POST", "/station/%s/join" % urllib.parse.quote(station),
                                          "code=" + code, {"Origin": self.origin}, source=source)
        if status != 303:
            return None
        return headers["set-cookie"].split(";")[0]

    def stations(self, cookie):
        import json
        status, _, data = self.request("GET", "/api/stations", cookie=cookie)
        assert status == 200, status
        return {s["name"]: s for s in json.loads(data)}

    def socket(self, path="/ws", cookie=None, origin=None):
        return WebSocket(self.port, path, cookie, self.origin if origin is None else origin)


def is_closed(s, wait):
    """Whether the server closes the connection s within wait seconds."""
    s.settimeout(wait)
    try:
        return s.recv(4096) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


class Refused(Exception):
    def __init__(self, status, text):
        super().__init__("%d %s" % (status, text))
        self.status = status


class WebSocket:
    """A WebSocket client over a plain socket, for tests only."""

    def __init__(self, port, path, cookie, origin):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % port, "Upgrade: websocket",
                 "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append("Origin: " + origin)
        if cookie:
            lines.append("Cookie: " + cookie)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            more = self.sock.recv(4096)
            if not more:
                raise Refused(0, "closed")
            head += more
        head, self.pending = head.split(b"\r\n\r\n", 1)
        status = int(head.split()[1])
        if status != 101:
            raise Refused(status, head.decode(errors="replace"))
        self.sent_bytes = 0
        self.received_bytes = 0
        self.closed = False

    def send_frame(self, opcode, payload, fin=True, mask=True, length=None):
        n = len(payload) if length is None else length
        head = bytes([(0x80 if fin else 0) | opcode])
        m = 0x80 if mask else 0
        if n < 126:
            head += bytes([m | n])
        elif n < 65536:
            head += bytes([m | 126]) + struct.pack(">H", n)
        else:
            head += bytes([m | 127]) + struct.pack(">Q", n)
        if mask:
            key = os.urandom(4)
            head += key
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + payload)
        self.sent_bytes += len(head) + len(payload)

    def key(self, name_or_code):
        """A key by its name in KEYS, a single character typed, or a BIOS code."""
        if isinstance(name_or_code, str) and name_or_code not in KEYS:
            return self.type(name_or_code)
        code = KEYS[name_or_code] if isinstance(name_or_code, str) else name_or_code
        self.send_frame(2, b"K" + struct.pack("<H", code))

    def type(self, text):
        for ch in text:
            self.send_frame(2, b"T" + ch.encode())

    def _read(self, n, deadline):
        while len(self.pending) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no message in time")
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                continue
            more = self.sock.recv(65536)
            if not more:
                raise ConnectionError("closed")
            self.received_bytes += len(more)
            self.pending += more
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def receive(self, timeout=10):
        """(opcode, payload) of the next frame; close frames too."""
        deadline = time.monotonic() + timeout
        b0, b1 = self._read(2, deadline)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read(2, deadline))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read(8, deadline))[0]
        payload = self._read(n, deadline)
        opcode = b0 & 0x0F
        if opcode == 8:
            self.closed = True
        return opcode, payload

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Screen:
    """The PC's screen as the page keeps it, from the server's messages."""

    def __init__(self):
        self.cells = bytearray(b" \x07" * 2000)
        self.cursor = (0, 0)
        self.keys_read = 0
        self.waiting = False
        self.disk = ""
        self.missing = False
        self.events = []

    def apply(self, payload):
        if payload[0:1] != b"S":
            return
        flags = payload[1]
        self.cursor = (payload[2], payload[3])
        self.keys_read = payload[7] | payload[8] << 8
        self.waiting = bool(flags & 2)
        self.missing = bool(flags & 4)
        at = 10
        if payload[9] != 0xFF:
            self.disk = payload[at:at + payload[9]].decode()
            at += payload[9]
        while at + 4 <= len(payload):
            first, count = struct.unpack("<HH", payload[at:at + 4])
            at += 4
            self.cells[2 * first:2 * (first + count)] = payload[at:at + 2 * count]
            at += 2 * count

    def rows(self):
        return [bytes(self.cells[2 * 80 * r:2 * 80 * (r + 1):2]).decode("cp437") for r in range(25)]

    def text(self):
        return "\n".join(self.rows())


class Terminal:
    """A PC seen through its socket: keys in, the screen kept up to date."""

    def __init__(self, ws):
        self.ws = ws
        self.screen = Screen()
        self.keys_sent = 0

    def pump(self, until, timeout=15):
        import json
        deadline = time.monotonic() + timeout
        while not until(self):
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the screen did not come:\n" + self.screen.text())
            opcode, payload = self.ws.receive(left)
            if opcode == 2:
                self.screen.apply(payload)
            elif opcode == 1:
                self.screen.events.append(json.loads(payload))
            elif opcode == 8:
                raise ConnectionError("closed: %r" % payload)

    def settle(self, timeout=15):
        """Waits until the PC has taken every key sent and waits for the next."""
        self.pump(lambda t: t.screen.waiting and t.screen.keys_read == t.keys_sent % 65536, timeout)

    def keys(self, *names):
        for name in names:
            self.ws.key(name)
            self.keys_sent += 1
        self.settle()

    def type(self, text):
        self.ws.type(text)
        self.keys_sent += len(text)
        self.settle()

    def event(self, kind, timeout=15):
        self.pump(lambda t: any(e["t"] == kind for e in t.screen.events), timeout)
        return [e for e in self.screen.events if e["t"] == kind][-1]


# ---- Debian's chromium, driven through the DevTools protocol -----------------------
# The key events of the keys the tests press: DOM key, code, Windows key code.
BROWSER_KEYS = {"ESC": ("Escape", "Escape", 27), "ENTER": ("Enter", "Enter", 13), "SPACE": (" ", "Space", 32),
                "F1": ("F1", "F1", 112), "F5": ("F5", "F5", 116), "F9": ("F9", "F9", 120),
                "F12": ("F12", "F12", 123), "UP": ("ArrowUp", "ArrowUp", 38), "DOWN": ("ArrowDown", "ArrowDown", 40),
                "LEFT": ("ArrowLeft", "ArrowLeft", 37), "RIGHT": ("ArrowRight", "ArrowRight", 39),
                "BKSP": ("Backspace", "Backspace", 8), "TAB": ("Tab", "Tab", 9)}


class Browser:
    """Headless chromium with a fresh profile, spoken to over its DevTools
    pipe (descriptors 3 and 4): no other client, no port."""

    def __init__(self, profile):
        import json
        import shutil
        self.json = json
        chromium = shutil.which("chromium")
        assert chromium, "chromium is not on PATH (scripts/test installs Debian's chromium)"
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--remote-debugging-pipe", "--hide-scrollbars",
                "--window-size=1400,1000", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        devnull = os.open(os.devnull, os.O_RDWR)
        self.pid = os.posix_spawn(chromium, args, dict(os.environ), file_actions=[
            (os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2),
            (os.POSIX_SPAWN_DUP2, to_browser_r, 3), (os.POSIX_SPAWN_DUP2, from_browser_w, 4)])
        os.close(devnull)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        deadline = time.monotonic() + 10
        while os.waitpid(self.pid, os.WNOHANG) == (0, 0):
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                break
            time.sleep(0.05)
        os.close(self.to_browser)
        os.close(self.from_browser)

    def _message(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("chromium did not answer")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                more = os.read(self.from_browser, 1 << 20)
                if not more:
                    raise ConnectionError("chromium has gone")
                self.buffer += more
        message, self.buffer = self.buffer.split(b"\0", 1)
        return self.json.loads(message)

    def call(self, method, session=None, timeout=30, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, self.json.dumps(message).encode() + b"\0")
        while True:
            m = self._message(timeout)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def tab(self, url="about:blank", apart=False):
        """A new tab; apart: in a context of its own, with cookies of its own (another PC's browser)."""
        params = {"browserContextId": self.call("Target.createBrowserContext")["browserContextId"]} if apart else {}
        target = self.call("Target.createTarget", url="about:blank", **params)["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        tab = Tab(self, session)
        tab.call("Page.enable")
        tab.call("Runtime.enable")
        tab.call("Emulation.setDeviceMetricsOverride", width=1400, height=1000, deviceScaleFactor=1, mobile=False)
        if url != "about:blank":
            tab.go(url)
        return tab


class Page:
    """The system's pages as a test drives them, whatever the browser: its
    tab gives evaluate, go and press (which counts keys_sent)."""

    keys_sent = None

    def wait_for(self, expression, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError("never true: " + expression)
            time.sleep(0.05)

    def _sign_in(self, url, field, secret):
        self.go(url)
        self.evaluate("document.querySelector('input[name=%s]').value = %s; document.forms[0].submit(); 1"
                      % (field, json.dumps(secret)))
        self.wait_for("!!(window.sciscore && window.sciscore.pc.waiting)")
        self.keys_sent = self.evaluate("window.sciscore.pc.keysRead")

    def login(self, origin, password=PASSWORD):
        self._sign_in(origin + "/", "password", password)

    def open_station(self, origin, name, code):
        self._sign_in(origin + "/station/" + urllib.parse.quote(name), "code", code)

    def settle(self, timeout=20):
        self.wait_for("window.sciscore.pc.waiting && window.sciscore.pc.keysRead === %d" % (self.keys_sent % 65536),
                      timeout)

    def keys(self, *names):
        for name in names:
            self.press(name)
            self.settle()

    def mirror(self):
        return self.evaluate("document.getElementById('mirror').textContent")


class Tab(Page):
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    def call(self, method, **params):
        return self.browser.call(method, self.session, **params)

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expression, r["exceptionDetails"]))
        return r["result"].get("value")

    def go(self, url):
        self.call("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete'")

    def press(self, name):
        """One key, as the keyboard gives it: a name of BROWSER_KEYS or one character."""
        if name in BROWSER_KEYS:
            key, code, vk = BROWSER_KEYS[name]
            down = {"type": "rawKeyDown", "key": key, "code": code, "windowsVirtualKeyCode": vk}
            if key == " ":
                down.update(type="keyDown", text=" ")
            elif key == "Enter":
                down.update(type="keyDown", text="\r")
        else:
            down = {"type": "keyDown", "key": name, "text": name}
            if name.isascii() and name.isalnum():
                down.update(code=("Key" + name.upper()) if name.isalpha() else "Digit" + name,
                            windowsVirtualKeyCode=ord(name.upper()))
        self.call("Input.dispatchKeyEvent", **down)
        up = dict(down, type="keyUp")
        up.pop("text", None)
        self.call("Input.dispatchKeyEvent", **up)
        self.keys_sent += 1

    def attributes(self):
        return self.evaluate("window.sciscore.attributes()")

    def screenshot(self, clip=None):
        params = {"format": "png"}
        if clip:
            params["clip"] = dict(clip, scale=1)
        return base64.b64decode(self.call("Page.captureScreenshot", **params)["data"])
