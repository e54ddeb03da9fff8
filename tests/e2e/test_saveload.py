"""saveload's save (items A and B): a test disk's record goes to the management disk.

Every run starts in the management disk's folder with SCISCORE_DISKS naming
all the disks of the workspace, so the dump headers name the disk in the
drive; the script changes disks with DISK lines. The screen dumped when the
n-th item of the script is taken is key_screens()[n].
"""

import os

from harness import EXIT_ESC, disk_line, main, message, read_bytes
from disks import (TESTS, DisksTest, answers, data_on, first_taken, full_roster, record, roster, roster_bytes,
                   roster_line, snapshot)


class SaveTest(DisksTest):

    def save_keys(self, t, tdisk, mdisk):
        return [TESTS[t]["save"], disk_line(tdisk), "SPACE", disk_line(mdisk), "SPACE", "ESC"]

    def test_new_student_takes_the_first_free_slot(self):
        cases = [
            # test, status, answers right, label and count on the roster line
            (1, 8, 36, "comp.", 36),
            (1, 3, 36, "     ", 0),
            (1, 1, 40, "*****", 0),
            (2, 4, 40, "comp.", 40),
        ]
        for t, status, right, label, count in cases:
            with self.subTest(test=t, status=status):
                self.fresh_workspace()
                info = TESTS[t]
                m = self.disks.management(rosters={t: first_taken(4)})
                original = record("JOHN SMITH", status, 99, answers(right))
                tdisk = self.disks.test(t=t, record_bytes=original)
                m_before, t_before = snapshot(m), snapshot(tdisk)

                r = self.run_saveload(self.save_keys(t, tdisk, m))
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                s = r.key_screens()
                # the test disk prompt, shown with the management disk still in
                self.assertEqual(s[1].disk, "mdisk")
                self.assertBox(s[1], message("Place ACT" + info["title"] + "disk in drive", "C"))
                self.assertEqual(s[2].disk, "tdisk")
                # the management disk prompt, the test disk in the drive
                self.assertBox(s[3], message("Place MANAGEMENT disk back in drive ", "C"))
                self.assertEqual(s[3].disk, "tdisk")
                # the menu again, drawn as at the start
                self.assertEqual(s[5].rows, s[0].rows)
                self.assertEqual(s[5].disk, "mdisk")

                saved = record("JOHN SMITH", status, 5, answers(right))
                self.assertChanged(t_before, tdisk, {"ss_act.dat": saved})
                lines = first_taken(4)
                lines[4] = roster_line("JOHN SMITH", label, count)
                self.assertChanged(m_before, m, {info["prefix"] + "05": saved,
                                                 info["roster"]: roster_bytes(lines)})

    def test_dialogue_screens(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
        r = self.run_saveload(self.save_keys(1, tdisk, m))
        s = r.key_screens()
        self.assertGolden(s[1].golden_text(), "saveload/save_place_test.txt")
        self.assertGolden(s[3].golden_text(), "saveload/save_place_management.txt")

    def test_full_roster_and_a_new_student(self):
        m = self.disks.management(rosters={1: full_roster()})
        tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
        m_before, t_before = snapshot(m), snapshot(tdisk)
        r = self.run_saveload(["a", disk_line(tdisk), "SPACE", "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        s = r.key_screens()
        self.assertBox(s[3], message("DATABASE FULL", "E"))
        # the menu comes back with the test disk in the drive
        self.assertEqual(s[4].rows, s[0].rows)
        self.assertEqual(s[4].disk, "tdisk")
        self.assertEqual(snapshot(m), m_before)
        self.assertEqual(snapshot(tdisk), t_before)

    def test_recorded_slot_is_kept(self):
        # The recorded slot holds this student, or is free: the student keeps
        # it, even on a full roster. (A slot that holds another student now
        # is test_data_safety's.)
        own = full_roster()
        own[6] = roster_line("JOHN SMITH", "*****", 0)
        cases = [
            # name, roster, recorded slot, score files already on the management disk
            ("full roster", own, "07", {"ss_act.x07": record("JOHN SMITH", status=1, slot=7)}),
            ("free line", first_taken(4), "20", {}),
            ("its own line, trailing blanks", roster({3: "JOHN SMITH    ", 9: "OTHER"}), "03",
             {"ss_act.x03": record("JOHN SMITH", status=1, slot=3)}),
            # the last slot, saved again
            ("slot 32", roster({32: roster_line("JOHN SMITH", "*****", 0)}), "32",
             {"ss_act.x32": record("JOHN SMITH", status=1, slot=32)}),
        ]
        for what, lines, slot, files in cases:
            with self.subTest(what):
                self.fresh_workspace()
                m = self.disks.management(rosters={1: lines}, files=files)
                tdisk = self.disks.test(record_bytes=record("JOHN SMITH", slot=slot))
                m_before, t_before = snapshot(m), snapshot(tdisk)
                r = self.run_saveload(self.save_keys(1, tdisk, m))
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                saved = record("JOHN SMITH", slot=slot)
                self.assertChanged(t_before, tdisk, {"ss_act.dat": saved})
                expected = list(lines)
                expected[int(slot) - 1] = roster_line("JOHN SMITH", "comp.", 36)
                # the free slots stay free; only the recorded slot's line and file change
                self.assertChanged(m_before, m, {"ss_act.x" + slot: saved, "sci1.dat": roster_bytes(expected)})

    def test_disk_without_the_test_label(self):
        m = self.disks.management()
        wrong = self.disks.test("test2disk", t=2, record_bytes=record("WRONG DISK"))
        tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
        wrong_before = snapshot(wrong)
        r = self.run_saveload(["a", disk_line(wrong), "SPACE", "SPACE",
                               disk_line(tdisk), "SPACE", disk_line(m), "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        s = r.key_screens()
        self.assertBox(s[3], message("NOT a ACT SCIENCE TEST #1 disk", "E"))
        self.assertGolden(s[3].golden_text(), "saveload/save_not_test.txt")
        self.assertBox(s[4], message("Place ACT SCIENCE TEST #1 disk in drive", "C"))
        self.assertBox(s[6], message("Place MANAGEMENT disk back in drive ", "C"))
        self.assertEqual(snapshot(wrong), wrong_before)
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x01")), record("JOHN SMITH", slot=1))

    def test_test_disk_without_its_record(self):
        # The read is tried again after every SPACE, the disk's label checked
        # each time; a disk without the label put in during the wait is told
        # so, and the test disk prompt comes again.
        m = self.disks.management()
        empty = self.disks.test("emptytest")
        unlabelled = self.disks.test("unlabelled", label=False, record_bytes=record("WRONG DISK"))
        tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
        empty_before, unlabelled_before = snapshot(empty), snapshot(unlabelled)
        r = self.run_saveload(["a", disk_line(empty), "SPACE", "SPACE", "SPACE",
                               disk_line(unlabelled), "SPACE", "SPACE", disk_line(tdisk), "SPACE",
                               disk_line(m), "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        s = r.key_screens()
        error = message("ERROR reading ACT SCIENCE TEST #1 disk", "E")
        self.assertBox(s[3], error)
        self.assertBox(s[4], error)
        self.assertBox(s[5], error)
        self.assertEqual(s[6].disk, "unlabelled")
        self.assertBox(s[7], message("NOT a ACT SCIENCE TEST #1 disk", "E"))
        self.assertBox(s[8], message("Place ACT SCIENCE TEST #1 disk in drive", "C"))
        self.assertBox(s[10], message("Place MANAGEMENT disk back in drive ", "C"))
        self.assertEqual(snapshot(empty), empty_before)
        self.assertEqual(snapshot(unlabelled), unlabelled_before)
        self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")), record("JOHN SMITH", slot=1))
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x01")), record("JOHN SMITH", slot=1))

    def test_record_whose_numbers_cannot_be_read(self):
        m = self.disks.management()
        bad = self.disks.test("baddisk", record_bytes=record("JOHN SMITH", number2="xx"))
        tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
        bad_before = snapshot(bad)
        r = self.run_saveload(["a", disk_line(bad), "SPACE", disk_line(tdisk), "SPACE",
                               disk_line(m), "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        s = r.key_screens()
        self.assertBox(s[3], message("ERROR reading ACT SCIENCE TEST #1 disk", "E"))
        self.assertBox(s[5], message("Place MANAGEMENT disk back in drive ", "C"))
        self.assertEqual(snapshot(bad), bad_before)
        self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")), record("JOHN SMITH", slot=1))

    def test_damaged_slot_is_refused(self):
        for slot in ("00", "33", "45", "-1"):
            with self.subTest(slot=slot):
                m = self.disks.management(rosters={1: first_taken(4)})
                tdisk = self.disks.test(record_bytes=record("JOHN SMITH", slot=slot))
                m_before, t_before = snapshot(m), snapshot(tdisk)
                r = self.run_saveload(["a", disk_line(tdisk), "SPACE", "SPACE", "ESC"])
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                s = r.key_screens()
                self.assertBox(s[3], message("BAD SLOT on ACT SCIENCE TEST #1 disk", "E"))
                self.assertEqual(s[4].rows, s[0].rows)
                self.assertEqual(snapshot(m), m_before)
                self.assertEqual(snapshot(tdisk), t_before)

    def test_disk_without_the_management_label(self):
        m = self.disks.management()
        other = self.disks.management("otherm", label=False)
        tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
        other_before = snapshot(other)
        r = self.run_saveload(["a", disk_line(tdisk), "SPACE", "SPACE", disk_line(other), "SPACE", "SPACE",
                               disk_line(m), "SPACE", "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        s = r.key_screens()
        place = message("Place MANAGEMENT disk back in drive ", "C")
        self.assertBox(s[3], place)
        # the test disk itself is no management disk
        self.assertBox(s[4], message("NOT a MANAGEMENT disk", "E"))
        self.assertBox(s[6], place)
        self.assertEqual(s[6].disk, "otherm")
        self.assertBox(s[7], message("NOT a MANAGEMENT disk", "E"))
        self.assertBox(s[9], place)
        self.assertEqual(snapshot(other), other_before)
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x01")), record("JOHN SMITH", slot=1))
        self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")), record("JOHN SMITH", slot=1))

    def test_another_management_disk_keeps_its_roster(self):
        # The slot was found on the first disk; the disk put back has it free:
        # the student goes there, and every other line of that disk's roster
        # stays as it is. (One that has the slot taken is test_data_safety's.)
        m = self.disks.management(rosters={1: first_taken(4)})
        theirs = roster({s: roster_line("CLASS B %02d" % s, "comp.", 30) for s in (1, 2, 9, 32)})
        other = self.disks.management("otherm", rosters={1: theirs})
        tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
        m_before, other_before = snapshot(m), snapshot(other)
        r = self.run_saveload(self.save_keys(1, tdisk, other))
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        lines = list(theirs)
        lines[4] = roster_line("JOHN SMITH", "comp.", 36)
        saved = record("JOHN SMITH", slot=5)
        self.assertEqual(snapshot(m), m_before)
        self.assertChanged(other_before, other, {"ss_act.x05": saved, "sci1.dat": roster_bytes(lines)})

    def test_esc_at_the_management_prompt(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
        m_before = snapshot(m)
        r = self.run_saveload(["a", disk_line(tdisk), "SPACE", disk_line(m), "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        # the program ends at once: the prompt stays on screen
        self.assertEqual(r.last.event, "exit")
        self.assertBox(r.last, message("Place MANAGEMENT disk back in drive ", "C"))
        self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")), record("JOHN SMITH", slot=5))
        self.assertEqual(snapshot(m), m_before)

    def test_esc_at_the_test_prompt_writes_nothing(self):
        m = self.disks.management()
        tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
        m_before, t_before = snapshot(m), snapshot(tdisk)
        r = self.run_saveload(["a", disk_line(tdisk), "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertBox(r.last, message("Place ACT SCIENCE TEST #1 disk in drive", "C"))
        self.assertEqual(snapshot(m), m_before)
        self.assertEqual(snapshot(tdisk), t_before)

    def test_two_saves_in_one_run(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        first = self.disks.test("first", record_bytes=record("CHRISTOPHER LONGNAME"))
        second = self.disks.test("second", record_bytes=record("AL", 1, answer_digits=answers(5)))
        r = self.run_saveload(self.save_keys(1, first, m)[:-1] + self.save_keys(1, second, m))
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        lines = first_taken(4)
        lines[4] = roster_line("CHRISTOPHER LONGNAME", "comp.", 36)
        lines[5] = roster_line("AL", "*****", 0)
        self.assertEqual(read_bytes(os.path.join(m, "sci1.dat")), roster_bytes(lines))
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x06")), record("AL", 1, 6, answers(5)))
        self.assertEqual(read_bytes(os.path.join(second, "ss_act.dat")), record("AL", 1, 6, answers(5)))

    def test_fatal_errors(self):
        cases = [
            # what is missing, keys (None: a whole save), fatal message, context
            ("roster", ["a"], "can't open file", "READ_FILE"),
            ("answer key", None, "can't open file", "READ_SCORES"),
        ]
        for what, keys, text, context in cases:
            with self.subTest(what):
                self.fresh_workspace()
                m = self.disks.management(answer_keys=what != "answer key")
                if what == "roster":
                    os.remove(os.path.join(m, "sci1.dat"))
                tdisk = self.disks.test(record_bytes=record("JOHN SMITH"))
                before = data_on(m)
                r = self.run_saveload(keys or self.save_keys(1, tdisk, m))
                self.assertFatal(r, text, context)
                # the key is read before anything is written: no score file
                # or token of a student the roster does not list
                self.assertEqual(data_on(m), before)


if __name__ == "__main__":
    main()
