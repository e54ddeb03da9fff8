"""Debian's firefox-esr, headless with a fresh profile, spoken to over
WebDriver BiDi on the loopback port it picks and names on its standard
error; its page read and typed into as web_support's chromium tabs are (Page)."""

import base64
import json
import os
import re
import select
import shutil
import signal
import subprocess
import time

from web_support import Page, WebSocket

# WebDriver's key values of the keys the tests press.
KEYS = {"ESC": "\ue00c", "ENTER": "\ue007", "TAB": "\ue004", "DOWN": "\ue015", "UP": "\ue013", "F9": "\ue039",
        "SPACE": " "}

PREFERENCES = """
user_pref("app.update.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("services.settings.server", "http://127.0.0.1:1/");
user_pref("network.captive-portal-service.enabled", false);
"""


class Firefox(Page):

    def __init__(self, profile, width=1366, height=768):
        firefox = shutil.which("firefox-esr")
        assert firefox, "firefox-esr is not on PATH (scripts/test installs Debian's firefox-esr)"
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "w") as f:
            f.write(PREFERENCES)
        self.proc = subprocess.Popen([firefox, "--headless", "--no-remote", "--profile", profile,
                                      "--width", str(width), "--height", str(height),
                                      "--remote-debugging-port", "0", "about:blank"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     env=dict(os.environ, MOZ_CRASHREPORTER_DISABLE="1"))
        port, seen, deadline = None, b"", time.monotonic() + 60
        while port is None:
            left = deadline - time.monotonic()
            assert left > 0, "firefox named no port: %r" % seen[-2000:]
            ready, _, _ = select.select([self.proc.stderr], [], [], left)
            if ready:
                more = os.read(self.proc.stderr.fileno(), 65536)
                assert more, "firefox ended: %r" % seen[-2000:]
                seen += more
                m = re.search(rb"WebDriver BiDi listening on ws://127\.0\.0\.1:(\d+)", seen)
                port = int(m.group(1)) if m else None
        self.ws = WebSocket(port, "/session", None, None)
        self.next_id = 0
        self.call("session.new", capabilities={})
        self.context = self.call("browsingContext.getTree")["contexts"][0]["context"]
        self.keys_sent = 0

    def _message(self, timeout):
        data, deadline = b"", time.monotonic() + timeout
        while True:
            b0, b1 = self.ws._read(2, deadline)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self.ws._read(2, deadline), "big")
            elif n == 127:
                n = int.from_bytes(self.ws._read(8, deadline), "big")
            data += self.ws._read(n, deadline)
            if b0 & 0x80:  # the last fragment
                return json.loads(data)

    def call(self, method, timeout=60, **params):
        self.next_id += 1
        self.ws.send_frame(1, json.dumps({"id": self.next_id, "method": method, "params": params}).encode())
        while True:
            m = self._message(timeout)
            if m.get("id") == self.next_id:
                if m.get("type") == "error":
                    raise RuntimeError("%s: %s %s" % (method, m.get("error"), m.get("message")))
                return m["result"]

    def close(self):
        try:
            self.call("browser.close", timeout=10)
        except Exception:
            pass
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.proc.stderr.close()
        self.ws.close()

    # ---- the page ----
    def evaluate(self, expression):
        r = self.call("script.evaluate", expression=expression, target={"context": self.context},
                      awaitPromise=True, serializationOptions={"maxObjectDepth": 4})
        if r["type"] == "exception":
            raise RuntimeError("%s: %s" % (expression, r["exceptionDetails"]["text"]))
        return plain(r["result"])

    def go(self, url):
        self.call("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def press(self, name):
        value = KEYS.get(name, name)
        self.call("input.performActions", context=self.context, actions=[{
            "type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": value},
                                                         {"type": "keyUp", "value": value}]}])
        self.keys_sent += 1

    def screenshot(self):
        return base64.b64decode(self.call("browsingContext.captureScreenshot", context=self.context)["data"])


def plain(value):
    """A BiDi remote value as Python's."""
    kind = value["type"]
    if kind in ("undefined", "null"):
        return None
    if kind == "array":
        return [plain(v) for v in value.get("value", [])]
    if kind == "object":
        return {k if isinstance(k, str) else plain(k): plain(v) for k, v in value.get("value", [])}
    return value.get("value")
