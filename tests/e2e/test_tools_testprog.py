"""The test programs as_mn1.exe and as_mn2.exe: a student takes the test and the
record "ss_act.dat" is kept in the layout listdel and saveload read."""

import os

from harness import (BIN, E2ETest, EXIT_ESC, EXIT_FATAL, EXIT_SCRIPT_END, main, read_bytes,
                     write_text_file)


def record_bytes(name, number1, number2, status, slot, answers):
    """A record file as the writers produce it; name without its line end."""
    text = name + ("\n" if len(name) < 23 else "")
    text += "%04d\n%04d\n%d\n%02d\n" % (number1, number2, status, slot)
    return text.replace("\n", "\r\n").encode("cp437") + "".join(str(a) for a in answers).encode()


def answers_of(digits):
    return [int(d) for d in digits] + [0] * (40 - len(digits))


KEY_DIGITS = "2413314224131242334112432143312441232143"


class TestProgramTest(E2ETest):

    def tdisk(self, test=1, record=None):
        """A fresh test disk for every run."""
        name = "t%d-%d" % (test, len(os.listdir(self.ws.root)))
        disk = self.ws.disk(name, {"science%d.txt" % test: ["ACT SCIENCE TEST #%d DISK" % test]})
        self.ws.install_program(name, "as_mn%d.exe" % test, tool="as_mn%d.exe" % test)
        if record is not None:
            write_text_file(os.path.join(disk, "ss_act.dat"), record)
        return disk

    def run_test(self, keys, test=1, record=None, env=None):
        disk = self.tdisk(test, record)
        r = self.ws.run(os.path.join(disk, "as_mn%d.exe" % test), keys, disk, env=env)
        path = os.path.join(disk, "ss_act.dat")
        return r, (read_bytes(path) if os.path.exists(path) else None)

    def test_name_entry(self):
        cases = [
            # keys typed at the name prompt, the name kept
            ('"Anna Lee" ENTER', "Anna Lee"),
            # a leading blank and the emphasis switches { } @ are not taken;
            # BKSP takes back a character; trailing blanks are dropped
            ('SPACE "Ann{a}@ Le" BKSP "e  " ENTER', "Anna Le"),
            # ENTER with no name (or blanks only) asks on; BKSP on nothing does nothing
            ('ENTER BKSP "x" BKSP ENTER "Bo" ENTER', "Bo"),
            # at most 22 characters, so the name line keeps its line end
            ('"ABCDEFGHIJKLMNOPQRSTUVWXYZ" ENTER', "ABCDEFGHIJKLMNOPQRSTUV"),
        ]
        for keys, name in cases:
            with self.subTest(keys=keys):
                r, data = self.run_test(keys + " ESC")
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                # written at once: no answer yet, first sitting, not registered
                self.assertEqual(data, record_bytes(name, 0, 1, 0, 99, [0] * 40))

    def test_name_prompt_screen(self):
        r, data = self.run_test('"Anna"')
        self.assertEqual(r.status, EXIT_SCRIPT_END)
        self.assertIsNone(data)  # nothing is written before the name is given
        self.assertGolden(r.last.golden_text(), "system/testprog_name.txt")
        self.assertEqual(r.last.cursor, (20, 26))

    def test_answers_are_kept_one_by_one(self):
        r, data = self.run_test('"Anna" ENTER 0 5 9 x F1 1 2 3 ESC')
        self.assertEqual(r.status, EXIT_ESC)
        # only 1 to 4 answer; the record is in progress after the first answer
        self.assertEqual(data, record_bytes("Anna", 3, 1, 1, 99, answers_of("123")))

    def test_question_screen(self):
        r, _ = self.run_test('"Anna Baker" ENTER 1 2 3 4 UP')
        self.assertGolden(r.last.golden_text(), "system/testprog_question.txt")
        self.assertEqual(r.last.cursor, (14, 29))

    def test_review_goes_back_over_answered_questions_only(self):
        cases = [
            # keys after five answers 1 2 3 4 1, the answers and number1 kept
            ("UP UP 4", "12341", 5),        # changes question 4, then stands on 5
            ("UP UP 4 3", "12343", 5),      # and answers 5 anew
            ("UP 2 2", "123422", 6),        # after the change, the next new question
            ("DOWN DOWN 2", "123412", 6),   # DOWN stops at the first open question
            ("UP " * 7 + "3", "32341", 5),  # UP stops at question 1
        ]
        for keys, digits, answered in cases:
            with self.subTest(keys=keys):
                r, data = self.run_test('"Al" ENTER 1 2 3 4 1 %s ESC' % keys)
                self.assertEqual(data, record_bytes("Al", answered, 1, 1, 99, answers_of(digits)))

    def test_goes_on_from_the_record_and_keeps_its_slot(self):
        old = record_bytes("Carla Diaz", 10, 2, 1, 7, answers_of("1234123412"))
        r, data = self.run_test("3 ESC", record=old)
        self.assertEqual(r.status, EXIT_ESC)
        first = r.key_screens()[0]
        self.assertIsNotNone(first.find("STUDENT: Carla Diaz"))
        self.assertIsNotNone(first.find("QUESTION 11 OF 40"))
        # third sitting, slot 07 untouched
        self.assertEqual(data, record_bytes("Carla Diaz", 11, 3, 1, 7, answers_of("12341234123")))

    def test_last_answer_completes_the_test(self):
        keys = '"Ben Carter" ENTER ' + " ".join(KEY_DIGITS)
        for end, status in (("SPACE", 0), ("ESC", EXIT_ESC)):
            with self.subTest(end=end):
                r, data = self.run_test(keys + " " + end)
                self.assertEqual(r.status, status)
                self.assertEqual(data, record_bytes("Ben Carter", 40, 1, 8, 99, answers_of(KEY_DIGITS)))
                done = r.key_screens()[-1]
                self.assertEqual(done.find("ACT SCIENCE TEST #1 COMPLETE"), (18, 22))
                self.assertEqual(done.attr(18, 22), "C")
                self.assertIsNotNone(done.find("40:3"))
        self.assertEqual(r.last.event, "exit")

    def test_completed_record(self):
        old = record_bytes("Ben Carter", 40, 1, 8, 2, answers_of(KEY_DIGITS))
        # the student can only leave; the record stays as it is
        r, data = self.run_test("1 SPACE ENTER ESC", record=old)
        self.assertEqual(r.status, EXIT_ESC)
        self.assertEqual(data, old)
        self.assertIsNotNone(r.key_screens()[0].find("STUDENT: Ben Carter"))
        self.assertIsNotNone(r.key_screens()[0].find("<N> NEW STUDENT :  <ESC> EXIT"))
        # N gives the disk to a new student: a new record, not registered
        r, data = self.run_test('N "Dana" ENTER 4 ESC', record=old)
        self.assertEqual(data, record_bytes("Dana", 1, 1, 1, 99, answers_of("4")))

    def test_status_four_counts_as_complete(self):
        old = record_bytes("Old Style", 40, 1, 4, 3, answers_of(KEY_DIGITS))
        r, data = self.run_test("1 ESC", record=old)
        self.assertEqual(data, old)

    def test_test_two_program(self):
        r, data = self.run_test('"Emma" ENTER 2 ESC', test=2)
        self.assertEqual(r.status, EXIT_ESC)
        self.assertEqual(r.last.event, "exit")
        screen = r.key_screens()[-1]
        self.assertIn(" ACT SCIENCE TEST #2 ", screen.row(0))
        self.assertEqual(data, record_bytes("Emma", 1, 1, 1, 99, answers_of("2")))

    def test_forty_column_mode_is_fatal(self):
        r, data = self.run_test("ESC", env={"SCISCORE_VIDEO_MODE": "1"})
        self.assertFatal(r, "video must be in 80 column text mode", "main")
        self.assertIsNone(data)


if __name__ == "__main__":
    main()
