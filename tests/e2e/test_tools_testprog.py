"""The test programs as_mn1.exe and as_mn2.exe: a student takes the test and the
record "ss_act.dat" is kept in the layout listdel and saveload read."""

import os

from harness import E2ETest, EXIT_ESC, EXIT_SCRIPT_END, main, read_bytes
from disks import SAMPLE_KEY_CORRECT, TEST_RECORD, TESTS, Disks, record

# A student who gives every answer of the test program's key.
KEY_DIGITS = SAMPLE_KEY_CORRECT
# The test disk's record as it was last saved to (or loaded from) the
# management disk.
SAVED = ".ss_act.dat.saved"


class TestProgramTest(E2ETest):

    def tdisk(self, test=1, stored=None, files=None):
        """A fresh test disk for every run, with its test program."""
        name = "t%d-%d" % (test, len(os.listdir(self.ws.root)))
        disk = Disks(self.ws).test(name, t=test, record_bytes=stored, files=files)
        self.ws.install_program(name, TESTS[test]["program"], tool=TESTS[test]["program"])
        return disk

    def run_test(self, keys, test=1, stored=None, env=None, files=None):
        disk = self.tdisk(test, stored, files)
        r = self.ws.run(os.path.join(disk, TESTS[test]["program"]), keys, disk, env=env)
        path = os.path.join(disk, TEST_RECORD)
        return r, (read_bytes(path) if os.path.exists(path) else None)

    def test_name_entry(self):
        cases = [
            # keys typed at the name prompt, the name kept
            ('"Anna Lee" ENTER', "Anna Lee"),
            # a leading blank and the emphasis switches { } @ are not taken;
            # BKSP takes back a character; trailing blanks are dropped
            ('SPACE "Ann{a}@ Le" BKSP "e  " ENTER', "Anna Le"),
            # a name never begins with "*", which marks a free roster line
            ('"*" SPACE "*Jo*" ENTER', "Jo*"),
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
                self.assertEqual(data, record(name, 0, 99, "", number1=0, number2=1))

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
        self.assertEqual(data, record("Anna", 1, 99, "123", number1=3, number2=1))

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
                self.assertEqual(data, record("Al", 1, 99, digits, number1=answered, number2=1))

    def test_goes_on_from_the_record_and_keeps_its_slot(self):
        old = record("Carla Diaz", 1, 7, "1234123412", number1=10, number2=2)
        r, data = self.run_test("3 ESC", stored=old)
        self.assertEqual(r.status, EXIT_ESC)
        first = r.key_screens()[0]
        self.assertIsNotNone(first.find("STUDENT: Carla Diaz"))
        self.assertIsNotNone(first.find("QUESTION 11 OF 40"))
        # third sitting, slot 07 untouched
        self.assertEqual(data, record("Carla Diaz", 1, 7, "12341234123", number1=11, number2=3))

    def test_a_count_of_answers_out_of_range_goes_on_within_the_test(self):
        cases = [
            # answers counted in the record, the question it goes on from,
            # the record after one more answer
            (40, "QUESTION 40 OF 40", record("Carla", 8, 7, "1" * 39 + "3", number1=40, number2=3)),
            (-3, "QUESTION  1 OF 40", record("Carla", 1, 7, "3" + "1" * 39, number1=1, number2=3)),
        ]
        for count, question, after in cases:
            with self.subTest(count=count):
                r, data = self.run_test("3 ESC", stored=record("Carla", 1, 7, "1" * 40, number1=count, number2=2))
                self.assertIsNotNone(r.key_screens()[0].find(question))
                self.assertEqual(data, after)

    def test_last_answer_completes_the_test(self):
        keys = '"Ben Carter" ENTER ' + " ".join(KEY_DIGITS)
        for end, status in (("SPACE", 0), ("ESC", EXIT_ESC)):
            with self.subTest(end=end):
                r, data = self.run_test(keys + " " + end)
                self.assertEqual(r.status, status)
                self.assertEqual(data, record("Ben Carter", 8, 99, KEY_DIGITS, number1=40, number2=1))
                done = r.key_screens()[-1]
                self.assertEqual(done.find("ACT SCIENCE TEST #1 COMPLETE"), (18, 22))
                self.assertEqual(done.attr(18, 22), "C")
                self.assertIsNotNone(done.find("40:3"))
        self.assertEqual(r.last.event, "exit")

    def test_completed_record(self):
        old = record("Ben Carter", 8, 2, KEY_DIGITS, number1=40, number2=1)
        saved = {SAVED: old}
        cases = [
            # what the disk keeps as last saved, whether N gives it to a new student
            ("never saved", {}, False),
            ("saved while in progress", {SAVED: record("Ben Carter", 1, 2, KEY_DIGITS[:20], number1=20,
                                                       number2=1)}, False),
            ("another student's record saved", {SAVED: record("Ann Carter", 8, 2, KEY_DIGITS, number1=40,
                                                              number2=1)}, False),
            ("saved as it stands", saved, True),
        ]
        for what, files, offered in cases:
            with self.subTest(what):
                # the student can only leave; the record stays as it is
                r, data = self.run_test("1 SPACE ENTER ESC", stored=old, files=files)
                self.assertEqual(r.status, EXIT_ESC)
                self.assertEqual(data, old)
                self.assertIsNotNone(r.key_screens()[0].find("STUDENT: Ben Carter"))
                self.assertEqual(r.key_screens()[0].find("<N> NEW STUDENT :  <ESC> EXIT") is not None, offered)
                r, data = self.run_test('N "Dana" ENTER 4 ESC', stored=old, files=files)
                if offered:
                    # N gives the disk to a new student: a new record, not registered
                    self.assertEqual(data, record("Dana", 1, 99, "4", number1=1, number2=1))
                else:
                    # N does nothing: the finished test waits for the teacher
                    self.assertEqual(data, old)
                    self.assertEqual(r.status, EXIT_ESC)
                    self.assertGolden(r.key_screens()[-1].golden_text(), "system/testprog_not_saved.txt")

    def test_status_four_counts_as_complete(self):
        old = record("Old Style", 4, 3, KEY_DIGITS, number1=40, number2=1)
        r, data = self.run_test("1 ESC", stored=old)
        self.assertEqual(data, old)

    def test_test_two_program(self):
        r, data = self.run_test('"Emma" ENTER 2 ESC', test=2)
        self.assertEqual(r.status, EXIT_ESC)
        self.assertEqual(r.last.event, "exit")
        screen = r.key_screens()[-1]
        self.assertIn(" ACT SCIENCE TEST #2 ", screen.row(0))
        self.assertEqual(data, record("Emma", 1, 99, "2", number1=1, number2=1))

    def test_forty_column_mode_is_fatal(self):
        r, data = self.run_test("ESC", env={"SCISCORE_VIDEO_MODE": "1"})
        self.assertFatal(r, "video must be in 80 column text mode", "main")
        self.assertIsNone(data)


if __name__ == "__main__":
    main()
