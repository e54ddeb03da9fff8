"""The teacher's sessions and the stations' codes over the server's own
sockets: a new sign-in is never shut out by the PCs of pages that have
gone, the teacher ends the others from the page, a station's code renewed
ends its sessions; each page that ends is told why."""

import os
import re
import time
import urllib.parse

from harness import E2ETest, main
from web_support import ANSWERS, PASSWORD, Server, Terminal, make_class, set_password


def form_message(server, path, cookie):
    status, _, body = server.request("GET", path, cookie=cookie)
    m = re.search(r'role="alert">([^<]*)<', body.decode())
    return m.group(1) if m else ""


class SessionsTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.cls = make_class(self.ws.root, 1, 0)
        set_password(self.cls)
        self.server = Server(self.cls, "--teacher-pcs", "2")

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def teacher(self, cookie):
        t = Terminal(self.server.socket(cookie=cookie))
        t.settle()
        return t

    def test_a_new_sign_in_takes_over_the_pc_no_page_shows(self):
        first, second = self.server.login(), self.server.login()
        a = self.teacher(first)
        a.keys("a", "a")  # listdel's list: where the teacher left it
        screen = a.screen.text()
        a.ws.close()      # the tab closed
        time.sleep(0.3)
        b = self.teacher(second)
        b.ws.close()
        time.sleep(0.3)
        self.assertEqual(len(self.server.children()), 2)
        # The third: the oldest session's PC, as it was; that session ends, and says why.
        third = self.server.login()
        c = Terminal(self.server.socket(cookie=third))
        c.keys_sent = a.keys_sent
        c.settle()
        self.assertEqual(c.screen.text(), screen)
        self.assertEqual(len(self.server.children()), 2)
        self.assertEqual(self.server.request("GET", "/api/session", cookie=first)[0], 401)
        self.assertIn("took over", form_message(self.server, "/", first))
        self.assertEqual(self.server.request("GET", "/api/session", cookie=second)[0], 204)
        c.ws.close()

    def test_where_every_pc_is_shown_the_teacher_ends_the_others(self):
        cookies = [self.server.login() for _ in range(3)]
        shown = [self.teacher(c) for c in cookies[:2]]
        third = Terminal(self.server.socket(cookie=cookies[2]))
        self.assertEqual(third.event("busy")["pcs"], 2)
        status, _, _ = self.server.request("POST", "/api/end-others", "", {"Origin": self.server.origin},
                                           cookie=cookies[2])
        self.assertEqual(status, 204)
        for t in shown:
            self.assertEqual(t.event("expired")["t"], "expired")
        self.assertIn("ended this session from another PC", form_message(self.server, "/", cookies[0]))
        again = self.teacher(cookies[2])
        self.assertIn("[X]A", again.screen.rows()[4])
        again.ws.close()

    def test_a_code_renewed_ends_the_stations_sessions(self):
        teacher = self.server.login()
        old = self.server.stations(teacher)["test1-01"]["code"]
        student = self.server.join("test1-01", old)
        t = Terminal(self.server.socket("/station/test1-01/ws", student))
        t.type("Zoe")
        status, _, body = self.server.request("POST", "/api/stations/renew", "station=test1-01",
                                              {"Origin": self.server.origin}, cookie=teacher)
        self.assertEqual(status, 200)
        self.assertEqual(t.event("expired")["t"], "expired")
        self.assertIn("a new code", form_message(self.server, "/station/test1-01", student))
        new = self.server.stations(teacher)["test1-01"]["code"]
        self.assertNotEqual(new, old)
        self.assertIn(new, body.decode())
        self.assertIsNone(self.server.join("test1-01", old))
        # The station's PC goes on: the new code finds the name half typed.
        back = Terminal(self.server.socket("/station/test1-01/ws", self.server.join("test1-01", new)))
        back.keys_sent = t.keys_sent
        back.settle()
        self.assertIn("Zoe", back.screen.text())
        for who in (None, student):  # the teacher's alone
            status, _, _ = self.server.request("POST", "/api/stations/renew", "station=test1-01",
                                               {"Origin": self.server.origin}, cookie=who)
            self.assertEqual(status, 401)
        self.assertEqual(self.server.stations(teacher)["test1-01"]["code"], new)

    def test_the_panel_shows_how_far_each_station_is(self):
        teacher = self.server.login()
        code = self.server.stations(teacher)["test1-01"]["code"]
        t = Terminal(self.server.socket("/station/test1-01/ws", self.server.join("test1-01", code)))
        t.type("Zoë")
        t.keys("ENTER", *ANSWERS[:3])
        st = self.server.stations(teacher)["test1-01"]
        self.assertEqual((st["student"], st["answered"], st["complete"], st["saved"]), ("Zoë", 3, False, False))
        self.assertLessEqual(st["key_ago"], 5)
        self.assertIsNone(st["taken_ago"])
        self.assertEqual(st["address"], self.server.origin + "/station/test1-01")
        # Another window joins: the older session ends, the panel tells of it.
        other = Terminal(self.server.socket("/station/test1-01/ws", self.server.join("test1-01", code)))
        t.event("expired")
        other.keys_sent = t.keys_sent
        other.keys(*ANSWERS[3:40])  # the last answer ends the test
        st = self.server.stations(teacher)["test1-01"]
        self.assertEqual((st["answered"], st["complete"], st["saved"]), (40, True, False))
        self.assertIsNotNone(st["taken_ago"])
        other.ws.key("ESC")  # the student leaves: the disk is free for the save
        other.event("ended")
        other.ws.close()
        # Saved to the management disk by saveload: no longer the one to save next.
        m, disk = os.path.join(self.cls, "management"), os.path.join(self.cls, "test1-01")
        r = self.ws.run(os.path.join(m, "saveload.exe"), "a\nDISK %s\nSPACE\nDISK %s\nSPACE\nESC\n" % (disk, m), m)
        self.assertEqual(r.status, 157, r.stderr)
        st = self.server.stations(teacher)["test1-01"]
        self.assertEqual((st["student"], st["complete"], st["saved"]), ("Zoë", True, True))
        status, _, body = self.server.request("GET", "/stations/cards", cookie=teacher)
        self.assertEqual(status, 200)
        self.assertIn(st["code"], body.decode())
        self.assertIn('aria-label="QR code of %s"' % st["address"], body.decode())

    def test_station_addresses_come_from_the_origin_named(self):
        self.server.stop()
        self.server = Server(self.cls, "--origin", "https://scores.school.example")
        status, headers, _ = self.server.request("POST", "/login", "password=" + urllib.parse.quote(PASSWORD),
                                                 {"Origin": "https://scores.school.example"})
        teacher = headers["set-cookie"].split(";")[0]
        self.assertEqual(self.server.stations(teacher)["test1-01"]["address"],
                         "https://scores.school.example/station/test1-01")

    def test_a_refused_try_says_how_long_to_wait(self):
        for path, field in (("/station/test1-01/join", "code"), ("/login", "password")):
            source = "127.0.3.%d" % len(path)
            for _ in range(5):
                status, _, _ = self.server.request("POST", path, field + "=WRONG99", {"Origin": self.server.origin},
                                                   source=source)
                self.assertEqual(status, 403)
            status, headers, body = self.server.request("POST", path, field + "=WRONG99",
                                                        {"Origin": self.server.origin}, source=source)
            self.assertEqual(status, 429)
            wait = int(headers["retry-after"])
            self.assertGreater(wait, 10)
            self.assertIn("Wait %d seconds, then try again." % wait, body.decode())


if __name__ == "__main__":
    main()
