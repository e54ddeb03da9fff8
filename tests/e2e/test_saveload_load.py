"""saveload's load (items C and D): a registered student's record goes onto a test disk,
whose test program is then started."""

import os

from harness import EXIT_ESC, PROMPT, disk_line, expected_box, main, message, read_bytes
from disks import TESTS, DisksTest, answers, record, record_name, roster, roster_line, snapshot

TEACHER = 2001

STUDENTS = {
    1: {2: "ANNE ADAMS", 7: "BOB BROWN", 20: "CAROL CLARK"},
    2: {1: "DAN DAVIS", 9: "EVE EVANS"},
}


def registered(screen):
    """The grid's registered slots (brackets in front) -> the names shown."""
    shown = {}
    for slot in range(1, 33):
        row = slot + 3 if slot <= 16 else slot - 13
        marker = 2 if slot <= 16 else 43
        field = screen.at(row, marker, 3)
        if field in ("[ ]", "[X]"):
            shown[slot] = screen.at(row, marker + 3, 20).rstrip()
    return shown


def prompt_box(title, name):
    """The load's test disk prompt: three rows, the key prompt on the last."""
    return expected_box((0, 4, "Place ACT" + title + "disk in drive", "C"),
                           (2, 4, "STUDENT: ", "."), (2, 13, name, "C"),
                           (4, 4, PROMPT, "."))


class LoadTest(DisksTest):

    def management(self, students=STUDENTS, files=None):
        rosters = {t: roster({s: roster_line(n, "comp.", 30) for s, n in students[t].items()})
                   for t in (1, 2)}
        scores = {}
        for t in (1, 2):
            for s, n in students[t].items():
                scores[record_name(t, s)] = record(n, 8, s, answers(30))
        scores.update(files or {})
        return self.disks.management(rosters=rosters, files=scores)

    def test_load_writes_the_record_and_starts_the_test_program(self):
        cases = [
            # test, picker keys, picked slot, the score file's slot line
            (1, ["ENTER"], 2, 2),
            (1, ["DOWN", "ENTER"], 7, 12),   # copied by hand: its own slot line wins
            (1, ["RIGHT", "ENTER"], 20, 20),
            (2, ["DOWN", "ENTER"], 9, 9),
        ]
        for t, pick, slot, slot_line in cases:
            with self.subTest(test=t, slot=slot):
                self.fresh_workspace()
                info = TESTS[t]
                name = STUDENTS[t][slot]
                score_file = record_name(t, slot)
                stored = record(name, 4, slot_line, answers(12), number1=-12)
                m = self.management(files={score_file: stored})
                # the test disk holds another student's record, replaced without a question
                tdisk = self.disks.test(t=t, record_bytes=record("SOMEONE ELSE", 1, 5))
                self.ws.install_program("tdisk", info["program"])
                m_before, t_before = snapshot(m), snapshot(tdisk)

                keys = [info["load"]] + pick + [disk_line(tdisk), "SPACE"]
                r = self.run_saveload(keys)
                self.assertEqual(r.status, 0, r.stderr)
                s = r.key_screens()
                self.assertEqual(registered(s[1]), STUDENTS[t])
                prompt = s[len(pick) + 1]
                self.assertBox(prompt, prompt_box(info["title"], name))
                self.assertEqual(r.last.event, "exec " + info["program"])
                self.assertEqual(r.last.disk, "tdisk")
                # the grid stays behind the message window
                self.assertEqual(registered(r.last), STUDENTS[t])
                with open(self.ws.path("argv.log")) as f:
                    self.assertEqual(f.read(), "exec\n-- cwd %s\n" % os.path.realpath(tdisk))
                self.assertChanged(t_before, tdisk, {"ss_act.dat": stored})
                self.assertEqual(snapshot(m), m_before)

    def test_prompt_screen(self):
        self.management()
        tdisk = self.disks.test()
        r = self.run_saveload(["c", "DOWN", "ENTER", disk_line(tdisk), "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertGolden(r.key_screens()[3].golden_text(), "saveload/load_prompt.txt")

    def test_picker_offers_only_the_chosen_tests_students(self):
        m = self.management()
        m_before = snapshot(m)
        r = self.run_saveload(["c", "ESC", "d", "ESC", "c", "ESC", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        s = r.key_screens()
        self.assertEqual(registered(s[1]), STUDENTS[1])
        self.assertEqual(s[1].at(5, 3), "X")           # the marker on the first student, slot 2
        self.assertEqual(s[2].rows, s[0].rows)          # ESC in the picker: the menu again
        self.assertEqual(registered(s[3]), STUDENTS[2])
        self.assertEqual(s[3].at(4, 3), "X")
        self.assertEqual(registered(s[5]), STUDENTS[1])
        self.assertEqual(snapshot(m), m_before)

    def test_only_student_in_slot_32(self):
        self.management(students={1: {32: "LAST ONE"}, 2: {}})
        tdisk = self.disks.test()
        r = self.run_saveload(["c", "UP", "LEFT", "ENTER", disk_line(tdisk), "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        s = r.key_screens()
        self.assertEqual(registered(s[1]), {32: "LAST ONE"})
        self.assertBox(s[4], prompt_box(" SCIENCE TEST #1 ", "LAST ONE"))
        self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")), record("LAST ONE", 8, 32, answers(30)))
        # no test program on the test disk: the menu again, the test disk in the drive
        self.assertEqual(s[6].rows, s[0].rows)
        self.assertEqual(s[6].disk, "tdisk")

    def test_the_test_disk_gets_the_token_of_its_slot(self):
        # The test disk keeps the token of the slot loaded (here slot 32,
        # the last), in place of the one it kept for another student; where
        # the management disk keeps none for the slot, or the old one cannot
        # be replaced, the disk keeps none, and goes by the name alone.
        old, kept = "0123456789abcdef" * 2, "fedcba9876543210" * 2
        cases = [
            # what, the table's line for slot 32, run as, the test disk's token after
            ("the slot's token", kept, None, kept),
            ("none kept for the slot", "*", None, None),
            ("an old token the user may only read", kept, TEACHER, None),
        ]
        for what, line, uid, after in cases:
            with self.subTest(what):
                if uid is not None and os.geteuid() != 0:
                    continue
                self.fresh_workspace()
                m = self.management(students={1: {32: "LAST ONE"}, 2: {}},
                                    files={".sci1.dat.own": ["*"] * 31 + [line]})
                tdisk = self.disks.test(record_bytes=record("SOMEONE ELSE", 8, 3), files={".ss_act.dat.own": [old]})
                if uid is not None:
                    os.chmod(self.ws.root, 0o755)
                    for name in os.listdir(tdisk):
                        os.chown(os.path.join(tdisk, name), uid, uid)
                    os.chown(tdisk, uid, uid)
                    os.chmod(os.path.join(tdisk, ".ss_act.dat.own"), 0o444)
                r = self.ws.run("saveload", ["c", "ENTER", disk_line(tdisk), "SPACE", "ESC"], m,
                                env=self.all_disks(), uid=uid)
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")), record("LAST ONE", 8, 32, answers(30)))
                token = os.path.join(tdisk, ".ss_act.dat.own")
                self.assertEqual(read_bytes(token) if os.path.exists(token) else None,
                                 None if after is None else after.encode() + b"\r\n")

    def test_missing_score_file_gives_the_grid_again(self):
        m = self.management()
        os.remove(os.path.join(m, "ss_act.x07"))
        tdisk = self.disks.test(record_bytes=record("SOMEONE ELSE"))
        t_before = snapshot(tdisk)
        r = self.run_saveload(["c", "DOWN", "ENTER", "SPACE", "ENTER", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        s = r.key_screens()
        self.assertBox(s[3], message("ERROR reading STUDENT file", "E"))
        # the grid drawn anew, the message window gone, the marker on the first student
        self.assertEqual(s[4].rows, s[1].rows)
        self.assertEqual(s[4].attrs, s[1].attrs)
        self.assertBox(s[5], prompt_box(" SCIENCE TEST #1 ", "ANNE ADAMS"))
        self.assertEqual(snapshot(tdisk), t_before)

    def test_disk_without_the_label_asks_again_for_the_same_student(self):
        self.management()
        wrong = self.disks.test("test2disk", t=2, record_bytes=record("SOMEONE ELSE"))
        tdisk = self.disks.test()
        self.ws.install_program("tdisk", "as_mn1.exe")
        wrong_before = snapshot(wrong)
        r = self.run_saveload(["c", "DOWN", "DOWN", "ENTER", disk_line(wrong), "SPACE", "SPACE",
                               disk_line(tdisk), "SPACE"])
        self.assertEqual(r.status, 0, r.stderr)
        s = r.key_screens()
        self.assertBox(s[6], message("NOT a ACT SCIENCE TEST #1 disk", "E"))
        self.assertBox(s[7], prompt_box(" SCIENCE TEST #1 ", "CAROL CLARK"))
        self.assertEqual(r.last.event, "exec as_mn1.exe")
        self.assertEqual(snapshot(wrong), wrong_before)
        self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")),
                         record("CAROL CLARK", 8, 20, answers(30)))

    def test_no_students_on_file(self):
        m = self.management(students={1: {}, 2: STUDENTS[2]})
        m_before = snapshot(m)
        r = self.run_saveload(["c", "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        s = r.key_screens()
        self.assertBox(s[1], message("NO STUDENTS on FILE", "E"))
        # no grid: the menu stays around the message window
        self.assertIsNone(s[1].find("NAMES"))
        self.assertEqual(s[1].rows[5:17], s[0].rows[5:17])
        self.assertEqual(s[2].rows, s[0].rows)
        self.assertEqual(snapshot(m), m_before)

    def test_esc_at_the_prompt_writes_nothing(self):
        m = self.management()
        tdisk = self.disks.test(record_bytes=record("SOMEONE ELSE"))
        m_before, t_before = snapshot(m), snapshot(tdisk)
        r = self.run_saveload(["c", "ENTER", disk_line(tdisk), "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertBox(r.last, prompt_box(" SCIENCE TEST #1 ", "ANNE ADAMS"))
        self.assertEqual(snapshot(m), m_before)
        self.assertEqual(snapshot(tdisk), t_before)


if __name__ == "__main__":
    main()
