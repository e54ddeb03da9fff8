"""sciscore-web left running at a school: wrong tries never shut out the
right ones, half-open requests cannot fill the server, sessions fit a lab
(one per station, places kept for the teacher, a lab behind a proxy), the
headers are the server's own words, every event is a line of the log
(summed up when it repeats), TLS is announced and plain HTTP beside it
answered, and a PC is given a small environment. The loopback addresses
127.x stand for the school's machines; 127.0.0.1 is the server's own."""

import os
import re
import socket
import ssl
import subprocess
import threading
import time
import urllib.parse

from harness import E2ETest, main, program_env
from web_support import PASSWORD, WEB, Refused, Server, Terminal, is_closed, make_class, set_password


class ServiceTest(E2ETest):

    OPTIONS = ()

    def setUp(self):
        super().setUp()
        self.cls = make_class(self.ws.root, 2, 1)
        set_password(self.cls)
        self.server = self.start(*self.OPTIONS)

    def start(self, *options, **kwargs):
        server = Server(self.cls, *options, **kwargs)
        self.addCleanup(server.stop)
        return server

    def code(self, station="test1-01", server=None):
        server = server or self.server
        return server.stations(server.login())[station]["code"]

    def join_status(self, code, source, station="test1-01", server=None, headers=None):
        server = server or self.server
        h = {"Origin": server.origin}
        h.update(headers or {})
        return server.request("POST", "/station/%s/join" % station, "code=" + code, h, source=source)[0]

    def sign_in_status(self, password, source):
        return self.server.request("POST", "/login", "password=" + urllib.parse.quote(password),
                                   {"Origin": self.server.origin}, source=source)[0]


class TriesTest(ServiceTest):
    # Ten wrong tries from all clients use the budget of all up for good.
    OPTIONS = ("--all-tries", "10/3600", "--trust", "127.0.3.0/24")

    def test_a_flood_of_wrong_codes_shuts_out_no_right_one(self):
        code = self.code()
        for n in range(1, 3):  # the tenth wrong one uses them all up
            for _ in range(5):
                self.assertEqual(self.join_status("WRONG1", "127.0.1.%d" % n), 403)
            # The address's own five are used up, whatever the code.
            self.assertEqual(self.join_status(code, "127.0.1.%d" % n), 429)
        # The teacher's sign-in has a budget of its own.
        self.assertIsNotNone(self.server.login(source="127.0.2.1"))
        cases = [
            # (address, wrong tries first, the right code's answer)
            ("127.0.2.2", 0, 303),  # a fresh address
            ("127.0.2.3", 1, 303),  # one that missed once is still heard
            ("127.0.2.4", 2, 429),  # one that missed twice lost its burst while all are used up
            ("127.0.0.1", 8, 303),  # the server's own machine is never refused
            ("127.0.3.9", 8, 303),  # nor an address of --trust
        ]
        for address, wrong, answer in cases:
            statuses = [self.join_status("WRONG1", address) for _ in range(wrong)]
            self.assertEqual(self.join_status(code, address), answer, (address, statuses))
        self.assertTrue(self.server.log(r"^sciscore-web: wrong code for test1-01 from 127\.0\.1\.1$"))
        self.assertTrue(self.server.log(r"^sciscore-web: refused a code for test1-01 from 127\.0\.2\.4: "
                                        r"too many wrong tries$"))

    def test_a_flood_of_wrong_passwords_shuts_out_no_right_one(self):
        def guess(address):
            for _ in range(4):
                self.sign_in_status("guess", address)
        threads = [threading.Thread(target=guess, args=("127.0.1.%d" % n,)) for n in range(1, 4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(self.server.log(r"wrong password from 127\.0\.1\.")), 10)
        self.assertEqual(self.sign_in_status(PASSWORD, "127.0.2.1"), 303)
        self.assertEqual(self.sign_in_status("typo", "127.0.2.2"), 403)
        self.assertEqual(self.sign_in_status(PASSWORD, "127.0.2.2"), 303)
        for _ in range(2):
            self.sign_in_status("typo", "127.0.2.3")
        self.assertEqual(self.sign_in_status(PASSWORD, "127.0.2.3"), 429)
        self.assertTrue(self.server.log(r"^sciscore-web: signed in from 127\.0\.2\.1$"))


class ConnectionTest(ServiceTest):
    OPTIONS = ("--header-time", "2", "--connections", "40", "--kept-connections", "8")

    def half_open(self, source, n):
        """n connections from the address that send half a request."""
        out = []
        for _ in range(n):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=10, source_address=(source, 0))
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            out.append(s)
            self.addCleanup(s.close)
        return out

    def test_half_open_requests_are_capped_per_address_and_timed_out(self):
        held = self.half_open("127.0.4.1", 17)
        self.assertTrue(is_closed(held[16], 5))  # the 17th
        self.assertTrue(self.server.log(r"^sciscore-web: refused a connection from 127\.0\.4\.1: "
                                        r"connections without a session of one address$"))
        self.assertFalse(is_closed(held[15], 0.5))  # the 16th is held, for now
        self.assertEqual(self.server.request("GET", "/", source="127.0.4.2")[0], 200)
        # Within its time for the headers, each is closed.
        for s in held[:16]:
            self.assertTrue(is_closed(s, 10))
        self.assertTrue(self.server.log(r"closed a connection from 127\.0\.4\.1: "
                                        r"its request did not come whole in 2 s"))
        self.assertEqual(len(self.half_open("127.0.4.1", 1)), 1)

    def test_the_last_places_are_kept_for_requests_with_a_session(self):
        self.server = self.start("--header-time", "60", "--connections", "40", "--kept-connections", "8")
        cookie = self.server.login()
        # 32 of the 40 places may hold connections that have shown no session.
        self.half_open("127.0.5.1", 16)
        self.half_open("127.0.5.2", 16)
        time.sleep(0.3)
        status, _, body = self.server.request("GET", "/", source="127.0.5.3")
        self.assertEqual((status, body), (503, b"The server is full. Try again in a moment.\n"))
        self.assertEqual(self.server.request("GET", "/api/stations", cookie=cookie, source="127.0.5.3")[0], 200)
        self.assertTrue(self.server.log(r"refused a connection from 127\.0\.5\.3: the places left are kept"))

    def test_at_the_limit_of_descriptors_the_server_waits_and_comes_back(self):
        with open(WEB, "rb") as f:
            if b"__ubsan_handle" in f.read():
                # The sanitizers' runtime takes a descriptor to look at memory
                # and reports a fault when there is none left.
                self.skipTest("the sanitizers need descriptors of their own")
        server = self.start(descriptors=(40, 64))
        with open("/proc/%d/limits" % server.proc.pid) as f:
            self.assertRegex(f.read(), r"Max open files\s+64\s+64")  # the soft limit raised to the hard
        self.assertTrue(server.log(r"^sciscore-web: started: .*, 64 descriptors$"))
        held = []
        for _ in range(70):
            held.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
        self.assertTrue(server.log(r"cannot take a connection: Too many open files; waiting 200 ms"))

        def cpu():
            with open("/proc/%d/stat" % server.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        before = cpu()
        time.sleep(2)
        self.assertLess(cpu() - before, 0.5)  # a spin takes the whole 2 s
        for s in held:
            s.close()
        self.assertEqual(server.request("GET", "/")[0], 200)


class SessionTest(ServiceTest):
    OPTIONS = ("--sessions", "4", "--teacher-places", "2", "--sessions-per-address", "3")

    def test_one_live_session_per_station(self):
        code = self.code()
        first = self.server.join("test1-01", code, source="127.0.6.1")
        for _ in range(5):
            last = self.server.join("test1-01", code, source="127.0.6.2")
            self.assertIsNotNone(last)
        with self.assertRaises(Refused):
            self.server.socket("/station/test1-01/ws", first)
        self.server.socket("/station/test1-01/ws", last).close()

    def test_the_teachers_places_and_the_caps_per_address(self):
        codes = self.server.stations(self.server.login())  # one teacher's session
        self.assertIsNotNone(self.server.join("test1-01", codes["test1-01"]["code"], source="127.0.6.1"))
        # Four sessions in all, two of them the teacher's: one more station fits, no third.
        self.assertEqual(self.join_status(codes["test1-02"]["code"], "127.0.6.1", "test1-02"), 303)
        self.assertEqual(self.join_status(codes["test2-01"]["code"], "127.0.6.1", "test2-01"), 503)
        self.assertTrue(self.server.log(r"^sciscore-web: refused a session from 127\.0\.6\.1: "
                                        r"sessions in all but the teacher's places$"))
        self.assertIsNotNone(self.server.login())
        self.assertIsNone(self.server.login())
        self.assertTrue(self.server.log(r"refused a session from 127\.0\.0\.1: sessions in all$"))

    def test_a_cap_per_address_and_a_lab_behind_a_proxy(self):
        server = self.start("--sessions-per-address", "1", "--proxy", "127.0.0.1")
        codes = server.stations(server.login(source="127.0.6.9"))
        forwarded = lambda address: {"X-Forwarded-For": "10.9.9.9, 10.9.9.8, " + address}  # the client may say anything first
        # Behind the proxy, each student's machine is a client of its own.
        for n, station in enumerate(("test1-01", "test1-02", "test2-01")):
            self.assertEqual(self.join_status(codes[station]["code"], None, station, server,
                                              forwarded("10.0.0.%d" % n)), 303)
        self.assertEqual(self.join_status(codes["test1-01"]["code"], "127.0.6.9", "test1-01", server), 503)
        self.assertTrue(server.log(r"^sciscore-web: refused a session from 127\.0\.6\.9: sessions of one address$"))
        for _ in range(5):
            self.join_status("WRONG1", None, server=server, headers=forwarded("10.0.0.7"))
        self.assertEqual(self.join_status("WRONG1", None, server=server, headers=forwarded("10.0.0.7")), 429)
        self.assertEqual(self.join_status("WRONG1", None, server=server, headers=forwarded("10.0.0.8")), 403)
        self.assertTrue(server.log(r"^sciscore-web: wrong code for test1-01 from 10\.0\.0\.8$"))
        # Without a name of a client, the proxy is one client like any other.
        for _ in range(5):
            self.join_status("WRONG1", None, server=server)
        self.assertEqual(self.join_status("WRONG1", None, server=server), 429)
        # A server with no proxy named takes no client's word for its address.
        for _ in range(5):
            self.join_status("WRONG1", "127.0.6.5", headers=forwarded("10.0.1.1"))
        self.assertEqual(self.join_status("WRONG1", "127.0.6.5", headers=forwarded("10.0.1.2")), 429)


class HeaderTest(ServiceTest):

    def test_the_station_cookie_and_redirect_come_from_its_name(self):
        code = self.code()
        for target in ("/station/test1-01/join?x;Domain=evil.example;Path=/", "/station/test1%2D01/join",
                       "/station/test1-01/join?/../../x", "/station/test1-01/join?%0d%0aX-Evil:1"):
            status, headers, _ = self.server.request("POST", target, "code=" + code, {"Origin": self.server.origin})
            self.assertEqual(status, 303, target)
            self.assertEqual(headers["location"], "/station/test1-01", target)
            self.assertRegex(headers["set-cookie"],
                             r"^sciscore-station=[0-9a-f]{64}; Path=/station/test1-01; HttpOnly; SameSite=Strict$")
            self.assertNotIn("x-evil", headers)


class LogTest(ServiceTest):

    def test_every_event_is_a_line_and_a_flood_is_summed_up(self):
        cookie = self.server.login()
        self.assertIsNone(self.server.login("wrong password", source="127.0.8.1"))
        code = self.server.stations(cookie)["test1-01"]["code"]
        station = self.server.join("test1-01", code, source="127.0.8.2")
        t = Terminal(self.server.socket("/station/test1-01/ws", station))
        t.settle()
        t.ws.key("ESC")
        t.event("ended")
        t.ws.close()
        with self.assertRaises(Refused):
            self.server.socket("/ws", cookie, origin="http://evil.example")
        self.server.request("POST", "/logout", "", {"Origin": "http://evil.example"}, cookie)
        os.chmod(os.path.join(self.cls, "management", "as_act.dat"), 0)
        if os.access(os.path.join(self.cls, "management", "as_act.dat"), os.R_OK):  # root reads it all the same
            os.rename(os.path.join(self.cls, "management", "as_act.dat"), os.path.join(self.cls, "as_act.dat"))
        self.assertEqual(self.server.request("GET", "/report", cookie=cookie)[0], 500)
        for _ in range(40):  # from this machine: never refused, each one a wrong code
            self.join_status("WRONG1", None)
        expected = [
            r"started: http://127\.0\.0\.1:\d+/, 3 stations, \d+ descriptors",
            r"signed in from 127\.0\.0\.1",
            r"wrong password from 127\.0\.8\.1",
            r"joined test1-01 from 127\.0\.8\.2",
            r"PC started for test1-01: as_mn1\.exe, pid \d+",
            r"PC ended for test1-01: as_mn1\.exe, exit status \d+",
            r"refused a screen's socket from 127\.0\.0\.1: wrong origin",
            r"refused a form from 127\.0\.0\.1: it comes from another site",
            r"the report of test 1 failed: .+",
        ]
        for pattern in expected:
            self.assertEqual(len(self.server.log("^sciscore-web: %s$" % pattern)), 1, pattern)
        self.assertEqual(len(self.server.log(r"wrong code for test1-01 from 127\.0\.0\.1$")), 5)
        self.server.stop()
        lines = self.server.log()
        self.assertIn("sciscore-web: wrong code for test1-01 from 127.0.0.1 (35 more times in the last minute)",
                      lines)
        self.assertTrue(any(re.match(r"^sciscore-web: stopping: ending 2 sessions$", line) for line in lines))
        # fail2ban's own matcher picks the addresses of the wrong tries out.
        logfile = self.ws.path("log")
        with open(logfile, "w") as f:
            f.write("".join("2027-01-01 10:00:00 %s\n" % line for line in lines))
        p = subprocess.run(["fail2ban-regex", "-v", logfile,
                            r"sciscore-web: wrong (password|code for \S+) from <HOST>"],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stdout, r"Failregex: 7 total")
        self.assertIn("127.0.8.1", p.stdout)


    def test_a_flood_from_many_addresses_is_summed_up_in_one_line(self):
        for n in range(130):
            self.join_status("WRONG1", "127.0.10.%d" % n)
        self.assertEqual(len(self.server.log(r"wrong code", timeout=0)), 120)
        self.assertEqual(len(self.server.log()), 121)  # and the start, which is no client's event
        self.server.stop()
        lines = self.server.log()
        self.assertEqual(lines[-2:], ["sciscore-web: stopping: ending 0 sessions",
                                      "sciscore-web: 10 more events in the last minute were not written one by one"])


class TlsTest(ServiceTest):

    def test_hsts_under_tls_and_a_clear_answer_to_plain_http(self):
        key, cert = self.ws.path("key.pem"), self.ws.path("cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
        tls = self.start("--tls-cert", cert, "--tls-key", key, "--header-time", "1")
        context = ssl.create_default_context(cafile=cert)
        context.check_hostname = False
        import http.client
        conn = http.client.HTTPSConnection("127.0.0.1", tls.port, context=context, timeout=30)
        conn.request("GET", "/")
        r = conn.getresponse()
        r.read()
        self.assertEqual(r.getheader("Strict-Transport-Security"), "max-age=31536000")
        self.assertNotIn("strict-transport-security", self.server.request("GET", "/")[1])
        with socket.create_connection(("127.0.0.1", tls.port), timeout=10) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = b""
            while True:
                more = s.recv(4096)
                if not more:
                    break
                answer += more
        self.assertRegex(answer, rb"^HTTP/1.1 400 ")
        self.assertIn(b"This server speaks HTTPS only: open the address with https:// in front.", answer)
        # A connection that says nothing is closed within the time for a request.
        with socket.create_connection(("127.0.0.1", tls.port), timeout=10) as s:
            self.assertEqual(s.recv(4096), b"")

    def test_plain_http_beyond_this_machine_is_warned_of(self):
        for listen, warned in (("127.0.0.1:0", False), ("0.0.0.0:0", True)):
            p = subprocess.Popen([WEB, self.cls, "--listen", listen], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=program_env(), stdin=subprocess.DEVNULL)
            self.assertIn(b"serving", p.stdout.readline())
            p.terminate()
            _, err = p.communicate(timeout=15)
            self.assertEqual(b"warning: plain HTTP beyond this machine" in err, warned, err)


class EnvironmentTest(ServiceTest):

    def test_a_pc_is_given_a_small_environment(self):
        server = self.start(env={"SECRET_OF_THE_SERVER": "1", "LC_ALL": "C.UTF-8", "SCISCORE_KEYS": "/x",
                                 "TERM": "xterm", "LINES": "50"})
        station = server.join("test1-01", self.code(server=server))
        t = Terminal(server.socket("/station/test1-01/ws", station))
        t.settle()
        pcs = server.children()
        with open("/proc/%d/environ" % pcs[0], "rb") as f:
            env = dict(e.decode().split("=", 1) for e in f.read().split(b"\0") if b"=" in e)
        t.ws.close()
        allowed = {"PATH", "HOME", "USER", "LOGNAME", "TZ", "TMPDIR", "XDG_STATE_HOME", "LANG", "LANGUAGE", "LPDEST",
                   "PRINTER", "CUPS_SERVER", "CUPS_SERVERROOT", "CUPS_USER", "CUPS_ENCRYPTION", "ASAN_OPTIONS",
                   "UBSAN_OPTIONS", "LSAN_OPTIONS", "TERM", "SCISCORE_WEB", "SCISCORE_PRINTER"}
        self.assertEqual({k for k in env if not k.startswith("LC_")} - allowed, set())
        self.assertEqual((env["LC_ALL"], env["TERM"], env["PATH"]), ("C.UTF-8", "dumb", os.environ["PATH"]))
        self.assertNotIn("SCISCORE_KEYS", env)


if __name__ == "__main__":
    main()
