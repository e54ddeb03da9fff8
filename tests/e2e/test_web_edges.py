"""sciscore-web at its edges: each cap of one address lets in its number
and refuses one more; a PC no page shows is kept for --keep, a session
for --idle, and a session past its time is refused at once, not at the
next sweep (a minute made two seconds long); a name's markup is shown as
text in a printed sheet and in a station's pages; a sheet the server does
not keep is told to the program, which says so; a flood of keys to a PC
that reads none is held to the server's queue."""

import os
import re
import signal
import socket
import struct
import subprocess
import time
import urllib.parse

from harness import BIN, E2ETest, main, program_env
from web_support import (ANSWERS, KEYS, Refused, Screen, Server, Terminal, is_closed, make_class,
                         register_student, set_password)

ALERT = re.compile(r'role="alert">([^<]*)<')


def form_message(server, path, cookie):
    body = server.request("GET", path, cookie=cookie)[2].decode()
    m = ALERT.search(body)
    return m.group(1) if m else ""


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never: " + what)
        time.sleep(0.1)


class EdgeTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.cls = make_class(self.ws.root, 3, 0)
        set_password(self.cls)

    def start(self, *options):
        server = Server(self.cls, *options)
        self.addCleanup(server.stop)
        return server

    def station(self, server, name="test1-01"):
        code = server.stations(server.login())[name]["code"]
        self.station_cookie = server.join(name, code)
        return Terminal(server.socket("/station/%s/ws" % urllib.parse.quote(name), self.station_cookie))

    def alive(self, server, pid):
        """Whether the server's child runs (not ended, not a zombie)."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return False
        return int(fields[1]) == server.proc.pid and fields[0] != "Z"


class CapsTest(EdgeTest):

    def test_each_cap_of_one_address_at_its_edge(self):
        server = self.start("--header-time", "60", "--pending-per-address", "3", "--connections-per-address", "5",
                            "--sessions-per-address", "2")
        cookie = server.login()

        def connect(source, proven):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10, source_address=(source, 0))
            self.addCleanup(s.close)
            s.sendall(b"GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            if proven:
                s.sendall(b"Cookie: " + cookie.encode() + b"\r\n\r\n")
                self.assertIn(b" 204 ", s.recv(4096))
            return s

        held = {}
        for source, cap, proven, why in (("127.0.8.1", 3, False, "connections without a session of one address"),
                                         ("127.0.8.2", 5, True, "open connections of one address")):
            held[source] = [connect(source, proven) for _ in range(cap)]
            extra = socket.create_connection(("127.0.0.1", server.port), timeout=10, source_address=(source, 0))
            self.addCleanup(extra.close)
            self.assertTrue(is_closed(extra, 5), (source, cap))
            self.assertTrue(server.log(r"^sciscore-web: refused a connection from %s: %s$" % (re.escape(source), why)))
            for s in held[source]:
                self.assertFalse(is_closed(s, 0.2), (source, cap))
        # A connection that shows a session leaves its place of those without.
        held["127.0.8.1"][0].sendall(b"Cookie: " + cookie.encode() + b"\r\n\r\n")
        self.assertIn(b" 204 ", held["127.0.8.1"][0].recv(4096))
        self.assertFalse(is_closed(connect("127.0.8.1", False), 0.5))

        codes = server.stations(cookie)
        for n, (source, station, status) in enumerate((("127.0.8.3", "test1-01", 303), ("127.0.8.3", "test1-02", 303),
                                                       ("127.0.8.3", "test1-03", 503), ("127.0.8.4", "test1-03", 303))):
            got = server.request("POST", "/station/%s/join" % station, "code=" + codes[station]["code"],
                                 {"Origin": server.origin}, source=source)[0]
            self.assertEqual(got, status, n)
        self.assertTrue(server.log(r"^sciscore-web: refused a session from 127\.0\.8\.3: sessions of one address$"))


class TimesTest(EdgeTest):
    """A minute of --idle and --keep is two seconds here; the server looks
    for what has run out every ten."""

    def test_a_pc_no_page_shows_is_kept_for_the_keep_time(self):
        server = self.start("--minute-seconds", "2", "--idle", "30", "--keep", "2")
        cookie = server.login()
        t = Terminal(server.socket(cookie=cookie))
        t.settle()
        pc = server.children()[0]
        t.ws.close()
        time.sleep(1)
        self.assertTrue(self.alive(server, pc))
        wait_until(lambda: not self.alive(server, pc), 30, "the PC no page shows ends")
        self.assertEqual(server.request("GET", "/api/session", cookie=cookie)[0], 204)

    def test_a_stations_pc_outlives_its_session(self):
        server = self.start("--minute-seconds", "2", "--idle", "2", "--keep", "30")
        t = self.station(server)
        t.settle()
        t.type("Zoe")
        t.ws.close()
        # The session ends at a sweep; the PC is kept, and the next student's code finds it.
        time.sleep(5)  # until then, a look at the page with the session's cookie would be a use of it
        wait_until(lambda: "type the code again" in form_message(server, "/station/test1-01", self.station_cookie),
                   40, "the session ends")
        pc = server.children()[0]
        for _ in range(20):
            self.assertTrue(self.alive(server, pc))
            time.sleep(0.1)
        back = self.station(server)
        back.keys_sent = t.keys_sent
        back.settle()
        self.assertIn("Zoe", back.screen.text())

    def test_a_session_past_its_time_is_refused_before_the_sweep(self):
        server = self.start("--minute-seconds", "3", "--idle", "1")
        teacher = server.login()
        code = server.stations(teacher)["test1-01"]["code"]
        student = server.join("test1-01", code)
        time.sleep(3.5)  # the sweep comes ten seconds after the start
        self.assertEqual(server.request("GET", "/api/session", cookie=teacher)[0], 401)
        self.assertEqual(server.request("GET", "/station/test1-01/session", cookie=student)[0], 401)
        for path, cookie in (("/ws", teacher), ("/station/test1-01/ws", student)):
            with self.assertRaises(Refused) as refused:
                server.socket(path, cookie)
            self.assertEqual(refused.exception.status, 401, path)
        self.assertIn("ended after 1 minutes with no key", form_message(server, "/", teacher))


class MarkupTest(EdgeTest):

    def test_a_names_markup_is_text_in_a_sheet_and_a_stations_pages(self):
        station = 'lab<i>1&"x'
        os.rename(os.path.join(self.cls, "test1-03"), os.path.join(self.cls, station))
        register_student(self.ws, os.path.join(self.cls, "management"), "<b>Ann & Co", ANSWERS)
        server = self.start()
        cookie = server.login()
        t = Terminal(server.socket(cookie=cookie))
        t.keys("a", "a")
        t.ws.key("F9")
        sheet = t.event("sheet")["id"]
        status, _, body = server.request("GET", "/print/%d" % sheet, cookie=cookie)
        self.assertEqual(status, 200)
        self.assertIn(b"STUDENT: &lt;b&gt;Ann &amp; Co", body)
        self.assertNotIn(b"<b>", body)

        path = "/station/" + urllib.parse.quote(station, safe="")
        code = server.stations(cookie)[station]["code"]
        joined = server.request("POST", path + "/join", "code=" + code, {"Origin": server.origin})[1]
        student = joined["set-cookie"].split(";")[0]
        for what, page, cookie_given, shown in (("its form", path, None, b"lab&lt;i&gt;1&amp;&quot;x"),
                                                 ("its screen", path, student, b"lab\\u003ci>1&\\\"x"),
                                                 ("its card", "/stations/cards", cookie, b"lab&lt;i&gt;1&amp;&quot;x")):
            status, _, body = server.request("GET", page, cookie=cookie_given)
            self.assertEqual(status, 200, what)
            self.assertIn(shown, body, what)
            self.assertNotIn(b"<i>", body, what)


# A PC of the tests' own in place of a disk's program: it says hello on the
# link, prints a sheet of the size in the file sheet-size, and writes the
# server's answer (1 kept, 0 not) to the file answer.
FAKE_PC = r'''#!/usr/bin/env python3
import os, socket, struct
link = socket.socket(fileno=61)
link.send(b"H\x01" + struct.pack("<I", os.getpid()) + b"fake.exe")
data = b"x" * int(open("sheet-size").read())
link.send(b"PFAKE SHEET")
for at in range(0, len(data), 4096):
    link.send(b"D" + data[at:at + 4096])
link.send(b"F")
answer = link.recv(8192)
while answer[:1] != b"A":
    answer = link.recv(8192)
with open("answer.tmp", "w") as f:
    f.write(str(answer[1]))
os.rename("answer.tmp", "answer")
link.recv(8192)
'''


class PrintTest(EdgeTest):

    def fake_pc(self, disk, program, size):
        folder = os.path.join(self.cls, disk)
        with open(os.path.join(folder, program), "w") as f:
            f.write(FAKE_PC)
        os.chmod(os.path.join(folder, program), 0o755)
        with open(os.path.join(folder, "sheet-size"), "w") as f:
            f.write(str(size))
        return os.path.join(folder, "answer")

    def test_the_server_tells_the_pc_which_sheets_it_kept(self):
        for who, size, kept in (("the teacher", 5, "1"), ("the teacher", (4 << 20) + 1, "0"), ("a station", 5, "0")):
            disk, program = ("management", "manage.exe") if who == "the teacher" else ("test1-01", "as_mn1.exe")
            answer = self.fake_pc(disk, program, size)
            server = self.start()
            cookie = server.login()
            t = Terminal(server.socket(cookie=cookie)) if who == "the teacher" else self.station(server)
            wait_until(lambda: os.path.exists(answer), 20, "the answer of the print")
            with open(answer) as f:
                self.assertEqual(f.read(), kept, (who, size))
            if who == "the teacher":
                try:
                    t.pump(lambda t: any(e["t"] == "sheet" for e in t.screen.events), 1)
                except TimeoutError:
                    pass
                sheets = [e["title"] for e in t.screen.events if e["t"] == "sheet"]
                self.assertEqual(sheets, ["FAKE SHEET"] if kept == "1" else [], (who, size))
            os.remove(answer)
            server.stop()

    def test_a_sheet_not_kept_is_not_printed_for_the_program(self):
        """The real listdel on a link of the test's own, which answers its
        print run as the server would."""
        management = os.path.join(self.cls, "management")
        register_student(self.ws, management, "Anna Baker", ANSWERS)
        for kept in (0, 1):
            link, pc = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            os.dup2(pc.fileno(), 61)
            proc = None
            try:
                proc = subprocess.Popen(
                    ["./listdel.exe"], cwd=management, pass_fds=(61,), stdin=-3, stdout=-3, stderr=-3,
                    env=program_env({"SCISCORE_WEB": "61", "SCISCORE_PRINTER": "@browser"}))
            finally:
                os.close(61)
                pc.close()
            screen, sent, printed = Screen(), 0, None
            keys = [0x1E61, KEYS["F9"]]  # "a": the list of Test 1; F9 prints it
            link.settimeout(20)
            while True:
                packet = link.recv(8192)
                if packet[:1] == b"S":
                    screen.apply(packet)
                elif packet[:1] == b"F":
                    link.send(b"A" + bytes([kept]))
                    printed = sent
                if screen.waiting and screen.keys_read == sent:
                    if sent < len(keys):
                        link.send(b"K" + struct.pack("<H", keys[sent]))
                        sent += 1
                    elif printed is not None:
                        break
            self.assertEqual(screen.rows()[19][20:41] == " PRINTER NOT SELECTED", not kept, screen.text())
            link.close()
            self.assertEqual(proc.wait(20), 1)


class KeysTest(EdgeTest):

    def test_a_flood_of_keys_to_a_pc_that_reads_none_is_bounded(self):
        """The link holds what its socket's buffer takes; the server holds
        64 more and the one it is sending, and drops the rest, as a full
        keyboard buffer does."""
        a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        a.setblocking(False)
        in_link = 0
        try:
            while True:
                a.send(b"K\x00\x00")
                in_link += 1
        except BlockingIOError:
            pass
        a.close()
        b.close()
        server = self.start()
        t = Terminal(server.socket(cookie=server.login()))
        t.settle()
        before = t.screen.keys_read
        pc = server.children()[0]
        os.kill(pc, signal.SIGSTOP)
        try:
            # Stopped before the first key of the flood reaches it, which it would take otherwise.
            wait_until(lambda: open("/proc/%d/stat" % pc).read().rsplit(")", 1)[1].split()[0] == "T", 10,
                       "the PC stops")
            for _ in range(in_link + 1000):
                t.ws.key(0x2C7A)  # "z": no choice of the menu
            # The ping's answer comes once every key before it is handed on.
            t.ws.send_frame(9, b"flood")
            while t.ws.receive()[0] != 10:
                pass
        finally:
            os.kill(pc, signal.SIGCONT)
        bound = in_link + 64 + 1
        t.keys_sent = before + bound
        t.settle(30)
        try:  # and no key after them
            t.pump(lambda t: t.screen.keys_read != (before + bound) % 65536, 1)
        except TimeoutError:
            pass
        self.assertEqual(t.screen.keys_read - before, bound)


if __name__ == "__main__":
    main()
