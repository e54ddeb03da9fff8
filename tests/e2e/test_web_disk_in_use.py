"""A disk in use is never written twice at once, with a station and the
teacher at it together through sciscore-web: the teacher's save of the
station's disk, in every order against the student's test, loses no answer
of the student and no slot of the save."""

import os

from harness import E2ETest, main, read_bytes
from web_support import ANSWERS, Server, Terminal, make_class, parse_record, set_password


def box(terminal):
    """The message window's interior rows."""
    return "\n".join(r[18:62] for r in terminal.screen.rows()[18:23])


class DiskInUseTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.cls = make_class(self.ws.root, 1, 0)
        set_password(self.cls)
        self.m = os.path.join(self.cls, "management")
        self.t1 = os.path.join(self.cls, "test1-01")
        self.server = Server(self.cls)
        cookie = self.server.login()
        code = self.server.stations(cookie)["test1-01"]["code"]
        self.teacher = Terminal(self.server.socket(cookie=cookie))
        self.teacher.settle()
        self.station = Terminal(self.server.socket("/station/test1-01/ws", self.server.join("test1-01", code)))
        self.station.settle()

    def tearDown(self):
        self.teacher.ws.close()
        self.station.ws.close()
        self.server.stop()
        super().tearDown()

    def answer(self, digits):
        self.station.keys(*digits)

    def leave_test(self):
        self.station.ws.key("ESC")
        self.station.event("ended")

    def start_again(self):
        self.station.ws.send_frame(2, b"R")
        self.station.keys_sent = 0
        self.station.screen.events.clear()
        self.station.settle()

    def save_to_the_test_disk(self):
        """saveload's save of Test 1, up to the test disk's turn: the
        station's disk put in with F12, SPACE."""
        self.teacher.keys("b", "a", "F12", "SPACE")

    def finish_save(self):
        """The management disk put back (F12 round the list) and SPACE."""
        self.assertIn("Place MANAGEMENT disk back in drive", box(self.teacher))
        self.teacher.keys("F12", "SPACE")
        self.assertNotIn("DISK IN USE", box(self.teacher))

    def test_the_save_waits_while_the_student_is_at_the_test(self):
        self.station.type("Zoe")
        self.station.keys("ENTER")
        self.answer(ANSWERS[:4])
        self.save_to_the_test_disk()
        self.assertIn("DISK IN USE", box(self.teacher))
        self.answer(ANSWERS[4:8])  # the student goes on meanwhile
        self.leave_test()
        self.teacher.keys("SPACE", "SPACE")  # the box, then the test disk again
        self.finish_save()
        self.assertEqual(parse_record(read_bytes(os.path.join(self.m, "ss_act.x01"))), ("Zoe", 1, ANSWERS[:8]))
        self.assertEqual(parse_record(read_bytes(os.path.join(self.t1, "ss_act.dat"))), ("Zoe", 1, ANSWERS[:8]))

    def test_a_student_who_starts_while_the_save_has_the_disk_keeps_its_slot(self):
        self.station.type("Zoe")
        self.station.keys("ENTER")
        self.answer(ANSWERS[:4])
        self.leave_test()
        self.save_to_the_test_disk()  # the record read, its slot given: 1
        self.start_again()            # the student comes back meanwhile
        self.answer(ANSWERS[4:6])
        self.finish_save()
        self.answer(ANSWERS[6:8])
        self.leave_test()
        self.assertEqual(parse_record(read_bytes(os.path.join(self.m, "ss_act.x01"))), ("Zoe", 1, ANSWERS[:4]))
        self.assertEqual(parse_record(read_bytes(os.path.join(self.t1, "ss_act.dat"))), ("Zoe", 1, ANSWERS[:8]))

    def test_a_save_between_the_students_start_and_first_answer_keeps_both(self):
        self.station.type("Zoe")
        self.station.keys("ENTER")
        self.answer(ANSWERS[:4])
        self.leave_test()
        self.start_again()  # the test program has the record, no answer yet
        self.save_to_the_test_disk()
        saved_now = "DISK IN USE" not in box(self.teacher)
        self.answer(ANSWERS[4:8])
        self.leave_test()
        if not saved_now:
            self.teacher.keys("SPACE", "SPACE")
        self.finish_save()
        management = parse_record(read_bytes(os.path.join(self.m, "ss_act.x01")))
        self.assertEqual(management[:2], ("Zoe", 1))
        self.assertIn(management[2], (ANSWERS[:4], ANSWERS[:8]))
        self.assertEqual(parse_record(read_bytes(os.path.join(self.t1, "ss_act.dat"))), ("Zoe", 1, ANSWERS[:8]))


if __name__ == "__main__":
    main()
