"""The teacher's sessions and the stations' codes over the server's own
sockets: a new sign-in is never shut out by the PCs of pages that have
gone, the teacher ends the others from the page, a station's code renewed
ends its sessions; each page that ends is told why."""

import re
import time

from harness import E2ETest, main
from web_support import Server, Terminal, make_class, set_password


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
