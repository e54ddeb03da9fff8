"""Faults around sciscore-web: a page that goes away and comes back finds
its PC as it left it; a second window takes the PC over; a sheet printed
while the page is away is kept; a program that dies or ends in a fatal
error is told on the page; an answer is on the page while the disk
writes it; the server stopped or killed loses nothing on disk."""

import os
import signal
import socket
import time

from harness import E2ETest, main, read_bytes
from web_support import ANSWERS, Server, Terminal, make_class, register_student, set_password


def lowest_free_descriptor(pid):
    used = {int(fd) for fd in os.listdir("/proc/%d/fd" % pid)}
    return min(set(range(1024)) - used)


class FaultTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.cls = make_class(self.ws.root, 1, 0)
        set_password(self.cls)
        self.server = Server(self.cls)
        self.cookie = self.server.login()

    def tearDown(self):
        self.server.stop()
        super().tearDown()

    def teacher(self):
        t = Terminal(self.server.socket(cookie=self.cookie))
        t.settle()
        return t

    def station(self):
        code = self.server.stations(self.server.login())["test1-01"]["code"]
        t = Terminal(self.server.socket("/station/test1-01/ws", self.server.join("test1-01", code)))
        t.settle()
        return t

    def test_a_page_that_comes_back_finds_its_pc_as_it_was(self):
        t = self.teacher()
        t.keys("a", "a")  # listdel, Test 1's list: no students yet
        self.assertIn("NO STUDENTS on FILE", t.screen.text())
        screen, pcs = t.screen.text(), self.server.children()
        t.ws.close()      # the tab closed, or the network gone
        time.sleep(0.5)
        self.assertEqual(self.server.children(), pcs)
        back = Terminal(self.server.socket(cookie=self.cookie))
        back.keys_sent = t.keys_sent
        back.settle()
        self.assertEqual(back.screen.text(), screen)
        self.assertEqual(back.event("running")["program"], "listdel.exe")
        back.keys("SPACE")  # the box's SPACE: listdel's menu
        self.assertIn("List/Print Students in SCIENCE TEST #1 File", back.screen.text())
        # A second window takes the PC; the first is told.
        other = Terminal(self.server.socket(cookie=self.cookie))
        self.assertEqual(back.event("taken")["t"], "taken")
        other.keys_sent = back.keys_sent
        other.settle()
        self.assertEqual(other.screen.text(), back.screen.text())

    def test_a_sheet_printed_while_the_page_is_away_is_kept(self):
        register_student(self.ws, os.path.join(self.cls, "management"), "Anna Baker", ANSWERS)
        t = self.teacher()
        t.keys("a", "a")
        t.ws.key("F9")
        t.ws.close()
        time.sleep(1)
        back = Terminal(self.server.socket(cookie=self.cookie))
        sheets = back.event("sheets")["list"]
        self.assertEqual([s["title"] for s in sheets], ["ACT SCIENCE TEST #1 SCORES"])
        status, headers, body = self.server.request("GET", "/print/%d.txt" % sheets[0]["id"], cookie=self.cookie)
        self.assertEqual(status, 200)
        self.assertIn("CLASS AVERAGE", body.decode())
        self.assertIn("attachment", headers["content-disposition"])

    def test_a_program_that_dies_is_told_on_the_page(self):
        t = self.teacher()
        t.keys("a")
        pc = self.server.children()[0]
        os.kill(pc, signal.SIGKILL)
        ended = t.event("ended")
        self.assertEqual((ended["program"], ended["how"], ended["status"]), ("listdel.exe", "signal", 9))
        # Started again: the menu, on the same page.
        t.screen.events.clear()
        t.ws.send_frame(2, b"R")
        self.assertEqual(t.event("running")["program"], "manage.exe")

    def test_a_fatal_error_shows_its_lines_on_the_screen(self):
        os.remove(os.path.join(self.cls, "management", "mang2.hlp"))
        t = self.teacher()
        t.ws.key("a")
        ended = t.event("ended")
        self.assertEqual((ended["program"], ended["how"], ended["status"]), ("listdel.exe", "exit", 99))
        rows = t.screen.rows()
        self.assertEqual(len([r for r in rows if r.startswith("ERROR : can't open file")]), 23, "\n".join(rows))

    def test_a_whole_class_at_once_runs_a_test_program_at_every_station(self):
        """Thirty stations, each from an address of its own as a lab's
        machines are: every PC gets its link, whatever descriptor the
        server's end of the link has. Idle connections once bring the
        server's lowest free descriptor to 59, so that a station's page
        takes 59 and its link's two ends 60 and 61, the link's own number
        in the PC."""
        cls = make_class(self.ws.root, 30, 0, name="big")
        set_password(cls)
        self.server.stop()
        self.server = Server(cls)
        stations = self.server.stations(self.server.login())
        terminals, idle = [], []
        for n, name in enumerate(sorted(stations)):
            free = lowest_free_descriptor(self.server.proc.pid)
            if free <= 59 < free + 4:
                while lowest_free_descriptor(self.server.proc.pid) < 59:
                    idle.append(socket.create_connection(("127.0.0.1", self.server.port)))
                    time.sleep(0.05)
            cookie = self.server.join(name, stations[name]["code"], source="127.0.2.%d" % (n + 1))
            self.assertIsNotNone(cookie, name)
            terminals.append(Terminal(self.server.socket("/station/%s/ws" % name, cookie)))
        for t in terminals:
            t.settle()
            self.assertIn("NEW STUDENT: TYPE YOUR NAME", t.screen.text())
            t.ws.close()
        self.assertEqual(len(self.server.children()), 30)
        for s in idle:
            s.close()

    def test_an_answer_shows_before_its_record_is_written(self):
        """The screen goes out before the disk's syncs, as the PC's screen
        is always on display: the answer just typed is marked on the page
        while its record is written; the next question comes after."""
        t = self.station()
        t.type("Zoe")
        t.keys("ENTER")
        t.ws.type(ANSWERS[0])
        t.keys_sent += 1
        t.pump(lambda t: t.screen.keys_read == t.keys_sent)
        self.assertFalse(t.screen.waiting)
        self.assertIn("QUESTION  1 OF 40", t.screen.text())
        self.assertIn(" 1:" + ANSWERS[0] + "   2:-", t.screen.text())
        t.settle()
        self.assertIn("QUESTION  2 OF 40", t.screen.text())
        record = os.path.join(self.cls, "test1-01", "ss_act.dat")
        self.assertIn(b"\r\n" + ANSWERS[0].encode(), read_bytes(record))

    def test_the_server_killed_or_stopped_loses_no_answer(self):
        t = self.station()
        t.type("Zoe")
        t.keys("ENTER", *ANSWERS[:5])
        record = os.path.join(self.cls, "test1-01", "ss_act.dat")
        self.assertIn(b"\r\n" + ANSWERS[:5].encode(), read_bytes(record))
        pc = self.server.children()[0]
        self.server.proc.kill()  # no time to tidy up
        self.server.proc.wait()
        for _ in range(100):     # the program finds the link gone and ends
            if not os.path.exists("/proc/%d" % pc) or open("/proc/%d/stat" % pc).read().split()[2] == "Z":
                break
            time.sleep(0.05)
        else:
            self.fail("the PC outlived its server")
        self.server.stop()
        self.server = Server(self.cls)
        t = self.station()
        self.assertIn("QUESTION  6 OF 40", t.screen.text())
        t.keys(*ANSWERS[5:7])
        self.server.stop()  # SIGTERM: the PCs are ended, their records whole
        self.assertIn(b"\r\n" + ANSWERS[:7].encode(), read_bytes(record))
        self.assertEqual(self.server.proc.returncode, 0)


if __name__ == "__main__":
    main()
