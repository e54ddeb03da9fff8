"""sciscore-web on a school network: the teacher's addresses need a session,
pages of other sites are refused, a station reaches only its own test
program, no request reaches a file outside the class, frames and requests
beyond the bounds are refused, tries of the password are slowed and
refused with nothing written, and the password and cookies are kept as
they must be."""

import hashlib
import os
import socket
import ssl
import stat
import struct
import subprocess
import time

from harness import E2ETest, main, program_env
from web_support import PASSWORD, WEB, Refused, Server, Terminal, make_class, set_password


def snapshot(folder):
    """Every file under the folder: its bytes' hash, mode and time of change."""
    out = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            s = os.lstat(path)
            digest = ""
            if stat.S_ISREG(s.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            out[os.path.relpath(path, folder)] = (digest, s.st_mode, s.st_mtime_ns)
    return out


class WebTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.cls = make_class(self.ws.root, 2, 1)
        set_password(self.cls)
        self.server = Server(self.cls)

    def tearDown(self):
        self.server.stop()
        super().tearDown()


class SessionTest(WebTest):

    TEACHER_ADDRESSES = ["/api/stations", "/report", "/report?test=2", "/report.csv?table=items",
                         "/print/1", "/print/1.txt", "/stations/cards", "/api/session"]

    def refused_everywhere(self, cookie):
        for path in self.TEACHER_ADDRESSES:
            status, _, body = self.server.request("GET", path, cookie=cookie)
            self.assertEqual(status, 401, path)
            self.assertNotIn(b"Anna", body)
        with self.assertRaises(Refused) as refused:
            self.server.socket("/ws", cookie=cookie)
        self.assertEqual(refused.exception.status, 401)
        status, _, body = self.server.request("GET", "/", cookie=cookie)
        self.assertEqual(status, 200)
        self.assertIn(b'name="password"', body)
        self.assertNotIn(b"const CONFIG", body)

    def test_every_teacher_address_is_refused_without_a_session(self):
        self.refused_everywhere(None)
        self.refused_everywhere("sciscore=" + "0" * 64)
        code = self.server.stations(self.server.login())["test1-01"]["code"]
        self.refused_everywhere(self.server.join("test1-01", code).replace("sciscore-station=", "sciscore="))

    def test_a_session_serves_the_teacher_until_logout(self):
        cookie = self.server.login()
        for path in self.TEACHER_ADDRESSES[:4]:
            self.assertEqual(self.server.request("GET", path, cookie=cookie)[0], 200, path)
        status, headers, _ = self.server.request("GET", "/report.csv?table=items", cookie=cookie)
        self.assertEqual(headers["content-type"], "text/csv; charset=utf-8")
        self.assertIn("attachment", headers["content-disposition"])
        self.assertEqual(self.server.request("GET", "/print/1", cookie=cookie)[0], 404)  # nothing printed yet
        status, headers, _ = self.server.request("POST", "/logout", "", {"Origin": self.server.origin}, cookie)
        self.assertEqual(status, 303)
        self.assertIn("Max-Age=0", headers["set-cookie"])
        self.refused_everywhere(cookie)

    def test_cookies_are_http_only_and_strict(self):
        status, headers, _ = self.server.request("POST", "/login", "password=" + PASSWORD.replace(" ", "+"),
                                                 {"Origin": self.server.origin})
        self.assertEqual(status, 303)
        cookie = headers["set-cookie"]
        self.assertRegex(cookie, r"^sciscore=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict$")
        code = self.server.stations("sciscore=" + cookie.split(";")[0].split("=")[1])["test1-01"]["code"]
        status, headers, _ = self.server.request("POST", "/station/test1-01/join", "code=" + code.lower(),
                                                 {"Origin": self.server.origin})
        self.assertEqual(status, 303)
        self.assertRegex(headers["set-cookie"],
                         r"^sciscore-station=[0-9a-f]{64}; Path=/station/test1-01; HttpOnly; SameSite=Strict$")

    def test_under_tls_cookies_are_secure(self):
        key, cert = self.ws.path("key.pem"), self.ws.path("cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
        tls = Server(self.cls, "--tls-cert", cert, "--tls-key", key)
        try:
            self.assertEqual(tls.scheme, "https")
            context = ssl.create_default_context(cafile=cert)
            context.check_hostname = False
            import http.client
            conn = http.client.HTTPSConnection("127.0.0.1", tls.port, context=context, timeout=30)
            conn.request("POST", "/login", body="password=" + PASSWORD.replace(" ", "+"),
                         headers={"Origin": tls.origin, "Content-Type": "application/x-www-form-urlencoded"})
            r = conn.getresponse()
            r.read()
            self.assertEqual(r.status, 303)
            self.assertRegex(r.getheader("Set-Cookie"), r"; HttpOnly; SameSite=Strict; Secure$")
            # Plain HTTP to the TLS port gets nothing.
            with socket.create_connection(("127.0.0.1", tls.port), timeout=10) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertNotIn(b"HTTP/1.1 200", s.recv(4096))
        finally:
            tls.stop()


class OriginTest(WebTest):

    def test_a_page_of_another_site_is_refused(self):
        cookie = self.server.login()
        code = self.server.stations(cookie)["test1-01"]["code"]
        station = self.server.join("test1-01", code)
        for path, c in (("/ws", cookie), ("/station/test1-01/ws", station)):
            for origin in ("http://evil.example", "http://127.0.0.1:1", "null", ""):
                with self.assertRaises(Refused) as refused:
                    self.server.socket(path, c, origin=origin or False)
                self.assertEqual(refused.exception.status, 403, (path, origin))
            self.server.socket(path, c).close()  # the right one is taken
        # A form posted from another site does nothing.
        status, _, _ = self.server.request("POST", "/logout", "", {"Origin": "http://evil.example"}, cookie)
        self.assertEqual(status, 403)
        self.assertEqual(self.server.request("GET", "/api/stations", cookie=cookie)[0], 200)
        status, _, _ = self.server.request("POST", "/login", "password=" + PASSWORD.replace(" ", "+"),
                                           {"Origin": "http://evil.example"})
        self.assertEqual(status, 403)

    def test_origins_named_for_a_reverse_proxy_are_the_only_ones(self):
        proxied = Server(self.cls, "--origin", "https://scores.school.example")
        try:
            status, headers, _ = proxied.request("POST", "/login", "password=" + PASSWORD.replace(" ", "+"),
                                                 {"Origin": "https://scores.school.example"})
            self.assertEqual(status, 303)
            cookie = headers["set-cookie"].split(";")[0]
            proxied.socket("/ws", cookie, origin="https://scores.school.example").close()
            with self.assertRaises(Refused):
                proxied.socket("/ws", cookie)  # its own address is not among them
        finally:
            proxied.stop()


class StationTest(WebTest):

    def station(self, name):
        code = self.server.stations(self.server.login())[name]["code"]
        return self.server.join(name, code)

    def test_a_station_reaches_only_its_own_test_program(self):
        one = self.station("test1-01")
        for path in ("/station/test1-02/ws", "/station/test2-01/ws", "/ws", "/station/management/ws"):
            with self.assertRaises(Refused, msg=path):
                self.server.socket(path, one)
        # A station's session cookie opens no other station's page.
        status, _, body = self.server.request("GET", "/station/test1-02", cookie=one)
        self.assertIn(b'name="code"', body)
        self.assertEqual(self.server.request("GET", "/station/management")[0], 404)
        self.assertIsNone(self.server.join("test1-02", "WRONG1"))

        t = Terminal(self.server.socket("/station/test1-01/ws", one))
        t.settle()
        self.assertIn("NEW STUDENT: TYPE YOUR NAME", t.screen.text())
        self.assertEqual(t.event("running")["program"], "as_mn1.exe")
        self.assertEqual(t.screen.disk, "")  # one disk, no list to go through
        before = t.screen.text()
        t.keys("F12", "SHIFT-F12", "F1", "F9")
        self.assertEqual((t.screen.text(), t.screen.disk), (before, ""))
        pcs = self.server.children()
        self.assertEqual(len(pcs), 1)
        self.assertEqual(os.readlink("/proc/%d/cwd" % pcs[0]), os.path.join(self.cls, "test1-01"))
        with open("/proc/%d/environ" % pcs[0], "rb") as f:
            env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        self.assertNotIn(b"SCISCORE_DISKS", env)
        # ESC ends the test, not into a menu; it starts again as the test.
        t.ws.key("ESC")
        self.assertEqual(t.event("ended")["program"], "as_mn1.exe")
        t.screen.events.clear()
        t.ws.send_frame(2, b"R")
        self.assertEqual(t.event("running")["program"], "as_mn1.exe")
        t.ws.close()


class TraversalTest(WebTest):

    PATHS = ["/station/..%2f..%2fetc%2fpasswd", "/station/%2e%2e", "/station/..", "/station/../management",
             "/station/%2e%2e%2fmanagement/ws", "/station/test1-01%00", "/station/test1-01%2f..%2f..",
             "/station/test1-01/../../../etc/passwd", "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
             "/print/..%2f..%2fetc%2fpasswd", "/print/1/../../../etc/passwd", "/print/-1", "/print/1e3",
             "/print/99999999999999999999", "/report?test=../../etc/passwd", "/report.csv?table=../../x",
             "/management/smang.txt", "/.sciscore-web-password", "/.sciscore-web-state", "/class/.sciscore-web-password", "/etc/passwd"]

    def test_no_request_reaches_a_file_outside_the_class(self):
        cookie = self.server.login()
        for path in self.PATHS:
            for c in (None, cookie):
                status, _, body = self.server.request("GET", path, cookie=c)
                self.assertIn(status, (400, 401, 404), path)
                self.assertNotIn(b"root:", body, path)
                self.assertNotIn(b"$argon2", body, path)


class FrameTest(WebTest):

    def setUp(self):
        super().setUp()
        self.cookie = self.server.login()

    def close_code(self, ws):
        """The close code the server ends with, or None when it just drops."""
        try:
            while True:
                opcode, payload = ws.receive(10)
                if opcode == 8:
                    return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
        except (ConnectionError, OSError):
            return None

    def test_oversized_and_malformed_frames_end_the_socket_not_the_server(self):
        cases = [
            ("a frame of 100 kB", lambda ws: ws.send_frame(2, b"K" * 100000), (1009,)),
            ("a length beyond any message", lambda ws: ws.send_frame(2, b"", length=1 << 40), (1009, None)),
            ("an unmasked frame", lambda ws: ws.send_frame(2, b"K\x1b\x01", mask=False), (1002, None)),
            ("an unknown opcode", lambda ws: ws.send_frame(3, b"x"), (1002, None)),
            ("a text frame not in UTF-8", lambda ws: ws.send_frame(1, b"\xff\xfe"), (1007, None)),
            ("a continuation with no start", lambda ws: ws.send_frame(0, b"x"), (1002, None)),
        ]
        for what, send, codes in cases:
            ws = self.server.socket(cookie=self.cookie)
            send(ws)
            self.assertIn(self.close_code(ws), codes, what)
            ws.close()
        # Messages of no meaning are let go: the PC has taken no key.
        t = Terminal(self.server.socket(cookie=self.cookie))
        t.settle()
        before = t.screen.text()
        for junk in (b"", b"K", b"K\x1b", b"K\x1b\x01\x00", b"T", b"T\xff", b"Tab", b"Z\x1b\x01", b"R"):
            t.ws.send_frame(2, junk)
        t.ws.send_frame(1, "K\x1b\x01".encode())
        t.keys("DOWN")  # a key after them all is the first the PC takes
        self.assertEqual(t.screen.keys_read, 1)
        self.assertNotEqual(t.screen.text(), before)
        t.ws.close()

    def test_oversized_and_malformed_requests_are_refused(self):
        def raw(data):
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
                s.sendall(data)
                got = b""
                try:
                    while True:
                        more = s.recv(65536)
                        if not more:
                            break
                        got += more
                except socket.timeout:
                    pass
                return got
        big_header = b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n"
        self.assertRegex(raw(big_header), rb"^HTTP/1.1 413")
        big_body = b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n\r\n" + b"p" * 10000
        self.assertRegex(raw(big_body), rb"^HTTP/1.1 413")
        self.assertRegex(raw(b"NONSENSE\r\n\r\n"), rb"^HTTP/1.1 400")
        self.assertRegex(raw(b"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n"), rb"^HTTP/1.1 405")
        self.assertEqual(self.server.request("GET", "/")[0], 200)


class LoginLimitTest(WebTest):

    def test_a_thousand_bad_logins_are_slowed_and_refused_with_nothing_written(self):
        before = snapshot(self.cls)
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30, source_address=("127.0.0.2", 0))
        statuses, slow = [], []
        start = time.monotonic()
        for i in range(1000):
            t0 = time.monotonic()
            conn.request("POST", "/login", body="password=guess%d" % i,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            r = conn.getresponse()
            r.read()
            statuses.append(r.status)
            if r.status == 429:
                self.assertGreaterEqual(int(r.getheader("Retry-After")), 1)
            else:
                slow.append(time.monotonic() - t0)
        elapsed = time.monotonic() - start
        # Five tries at once, then one each 20 seconds: the rest are refused
        # unheard.
        self.assertEqual(set(statuses), {403, 429})
        self.assertLessEqual(statuses.count(403), 5 + int(elapsed // 20) + 1)
        self.assertTrue(all(s >= 0.9 for s in slow), slow)
        self.assertIsNone(self.server.login(source="127.0.0.2"))  # the right password waits its turn too
        self.assertEqual(snapshot(self.cls), before)
        self.assertEqual(self.server.proc.poll(), None)


class PasswordTest(E2ETest):

    def test_the_password_file_is_the_servers_users_alone(self):
        cls = make_class(self.ws.root, 1, 0)
        p = subprocess.run([WEB, cls, "--listen", "127.0.0.1:0"], capture_output=True, env=program_env(),
                           stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"no password is set", p.stderr)
        p = subprocess.run([WEB, "--set-password", cls], input=b"short\n", capture_output=True, env=program_env())
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(cls, ".sciscore-web-password")))
        set_password(cls)
        path = os.path.join(cls, ".sciscore-web-password")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path) as f:
            line = f.read()
        self.assertRegex(line, r"^\$argon2id\$v=19\$m=\d+,t=\d+,p=1\$[A-Za-z0-9+/]+\$[A-Za-z0-9+/]+\n$")
        self.assertNotIn(PASSWORD, line)
        os.chmod(path, 0o644)
        p = subprocess.run([WEB, cls, "--listen", "127.0.0.1:0"], capture_output=True, env=program_env(),
                           stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"chmod 600", p.stderr)


class BoundsTest(WebTest):

    def test_teacher_pcs_are_bounded(self):
        cookies = [self.server.login() for _ in range(5)]
        terminals = []
        for cookie in cookies[:4]:
            t = Terminal(self.server.socket(cookie=cookie))
            t.settle()
            terminals.append(t)
        fifth = Terminal(self.server.socket(cookie=cookies[4]))
        self.assertEqual(fifth.event("busy")["t"], "busy")
        self.assertEqual(len(self.server.children()), 4)
        for t in terminals + [fifth]:
            t.ws.close()


if __name__ == "__main__":
    main()
