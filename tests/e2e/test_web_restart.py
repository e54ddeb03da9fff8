"""sciscore-web stopped and started again on its port, with the pages of a
teacher and a station open in headless chromium: each page comes back by
itself where it was, with the same codes and the sheets printed before; a
page whose session the server no longer has goes to its form and says why.
"""

import os
import stat
import time

from harness import E2ETest, main
from web_support import ANSWERS, Browser, Server, make_class, register_student, set_password


class RestartTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.cls = make_class(self.ws.root, 1, 0)
        set_password(self.cls)
        self.state = os.path.join(self.cls, ".sciscore-web-state")
        self.browser = Browser(self.ws.path("profile"))
        self.server = Server(self.cls)

    def tearDown(self):
        self.browser.close()
        self.server.stop()
        super().tearDown()

    def restart(self, between=None):
        port = self.server.port
        self.server.stop()
        if between:
            between()
        self.server = Server(self.cls, port=port)
        return time.monotonic()

    def open_both(self):
        teacher = self.browser.tab()
        teacher.login(self.server.origin)
        codes = teacher.evaluate("fetch('/api/stations').then(r => r.json())")
        station = self.browser.tab()
        station.open_station(self.server.origin, "test1-01", codes[0]["code"])
        return teacher, station, codes

    def test_every_page_comes_back_where_it_was(self):
        register_student(self.ws, os.path.join(self.cls, "management"), "Anna Baker", ANSWERS)
        teacher, station, codes = self.open_both()
        teacher.keys("a", "a", "F9")
        teacher.wait_for("window.sciscore.sheets.length === 1")
        station.keys(*"Zoë Fox", "ENTER", *ANSWERS[:5])
        tokens = [c["value"] for c in teacher.call("Network.getAllCookies")["cookies"]]
        self.assertEqual(len(tokens), 2)

        started = self.restart()
        mode = os.stat(self.state).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o600)
        with open(self.state) as f:
            kept = f.read()
        for token in tokens:  # hashed, never the token a browser holds
            self.assertNotIn(token, kept)
        # Each PC is started again (its count of keys from 0): the station's
        # on its disk goes on with the test at question 6, the teacher's at
        # the menu.
        back = "window.sciscore.pc.state === 'running' && window.sciscore.pc.waiting && window.sciscore.pc.keysRead === 0"
        station.wait_for(back + " && window.sciscore.text().join('\\n').includes('QUESTION  6')")
        teacher.wait_for(back + " && window.sciscore.text()[4].includes('[X]A')")
        self.assertLess(time.monotonic() - started, 8)
        self.assertIn("Zoë Fox", "\n".join(station.evaluate("window.sciscore.text()")))
        self.assertEqual(station.evaluate("document.title"), "Station test1-01")
        for tab in (teacher, station):
            self.assertEqual(tab.evaluate("document.getElementById('notice').textContent"), "")
        self.assertEqual(teacher.evaluate("fetch('/api/stations').then(r => r.json())")[0]["code"], codes[0]["code"])
        self.assertEqual(teacher.evaluate("window.sciscore.sheets.map(s => s.id)"), [1])
        self.assertEqual(teacher.evaluate("fetch('/print/1.txt').then(r => r.status)"), 200)

    def test_a_page_whose_session_is_gone_goes_to_its_form_and_says_why(self):
        teacher, station, codes = self.open_both()
        self.restart(between=lambda: os.unlink(self.state))
        teacher.wait_for("!!document.querySelector('input[name=password]')")
        station.wait_for("!!document.querySelector('input[name=code]')")
        for tab in (teacher, station):
            self.assertIn("session has ended", tab.evaluate("document.querySelector('[role=alert]').textContent"))
        # With nothing kept, the codes are new.
        cookie = self.server.login()
        self.assertNotEqual(self.server.stations(cookie)["test1-01"]["code"], codes[0]["code"])

    def test_a_server_killed_keeps_what_it_was_told_a_moment_before(self):
        teacher = self.server.login()
        code = self.server.stations(teacher)["test1-01"]["code"]
        station = self.server.join("test1-01", code)
        time.sleep(0.5)  # the state is written a moment after a change
        before = os.stat(self.state).st_mtime_ns
        self.server.proc.kill()  # no time to tidy up
        self.server.proc.wait()
        self.restart()
        self.assertEqual(self.server.request("GET", "/api/session", cookie=teacher)[0], 204)
        self.assertEqual(self.server.request("GET", "/station/test1-01/session", cookie=station)[0], 204)
        self.assertEqual(self.server.stations(teacher)["test1-01"]["code"], code)
        self.assertGreater(os.stat(self.state).st_mtime_ns, before)  # read, and written again whole
        self.assertEqual([n for n in os.listdir(self.cls) if n.startswith(".sciscore-web-state")],
                         [".sciscore-web-state"])


if __name__ == "__main__":
    main()
