"""A class's scores are never overwritten, dropped or filed under another
name: the scenarios in which a class really uses its disks (a save broken
off, a slot freed and given again, a stick from another class, another
class's management disk put back, the other test's disk, short files, a
name like a free line, a test disk that was never saved). Every scenario
checks every file on every disk afterwards.
"""

import os

from harness import EXIT_ESC, box, disk_line, expected_box, main, message, read_bytes, PROMPT
from disks import (TESTS, DisksTest, answers, first_taken, full_roster, key_file, record, roster,
                   roster_bytes, roster_line, snapshot)
from test_data_concurrency import Held

JOHN = record("JOHN SMITH")          # a new student's test disk: slot 99, complete, 36 right
ANNA = record("ANNA LEE", 1, 99, answers(10))  # a new student in progress
JOHN_LINE = roster_line("JOHN SMITH", "comp.", 36)
ANNA_LINE = roster_line("ANNA LEE", "*****", 0)


def taken_by(n, name="STUDENT"):
    """Slot -> line for slots 1..n taken by "<name> nn"."""
    return {s: roster_line("%s %02d" % (name, s), "comp.", 20) for s in range(1, n + 1)}


class DataSafetyTest(DisksTest):

    def save(self, tdisk, mdisk, t=1):
        """A whole save: the test disk, then the management disk back."""
        return [TESTS[t]["save"], disk_line(tdisk), "SPACE", disk_line(mdisk), "SPACE"]

    def saves(self, *keys):
        r = self.run_saveload([k for ks in keys for k in ks] + ["ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        return r

    def assertDisk(self, folder, files):
        self.assertEqual(snapshot(folder), {name: data if isinstance(data, bytes) else roster_bytes(data)
                                            for name, data in files.items()})

    def management_files(self, folder, lines, scores):
        """What a management disk laid out by Disks.management holds: its
        untouched files, Test 1's roster lines and the score files given."""
        files = {name: data for name, data in snapshot(folder).items()
                 if not name.startswith("ss_act.x") and name != "sci1.dat"}
        files["sci1.dat"] = lines
        files.update(scores)
        return files

    # ---- a recorded slot that now holds another student -----------------------

    def test_slot_left_on_the_test_disk_by_esc_then_given_to_another(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        john = self.disks.test("john", record_bytes=JOHN)
        anna = self.disks.test("anna", record_bytes=ANNA)
        # ESC at the management disk prompt: John's disk carries slot 5, the
        # roster has it free; Anna is then given slot 5; John is saved again.
        r = self.run_saveload(["a", disk_line(john), "SPACE", disk_line(m), "ESC"])
        self.assertEqual(r.status, EXIT_ESC)
        self.assertEqual(read_bytes(os.path.join(john, "ss_act.dat")), record("JOHN SMITH", slot=5))
        r = self.saves(self.save(anna, m), self.save(john, m))
        lines = first_taken(4)
        lines[4], lines[5] = ANNA_LINE, JOHN_LINE
        self.assertDisk(m, self.management_files(m, lines, {
            "ss_act.x05": record("ANNA LEE", 1, 5, answers(10)), "ss_act.x06": record("JOHN SMITH", slot=6)}))
        self.assertDisk(john, {"science1.txt": ["ACT SCIENCE"], "ss_act.dat": record("JOHN SMITH", slot=6)})
        self.assertDisk(anna, {"science1.txt": ["ACT SCIENCE"], "ss_act.dat": record("ANNA LEE", 1, 5, answers(10))})

    def test_slot_freed_by_a_delete_and_given_again(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        # listdel runs on the same management disk, with its help file
        with open(os.path.join(m, "mang2.hlp"), "wb") as f:
            f.write(read_bytes(os.path.join(m, "mang1.hlp")))
        john = self.disks.test("john", record_bytes=JOHN)
        anna = self.disks.test("anna", record_bytes=ANNA)
        self.saves(self.save(john, m))
        # John (slot 5, the fifth name) is deleted; Anna takes slot 5.
        r = self.ws.run("listdel", ["c", "DOWN", "DOWN", "DOWN", "DOWN", "ENTER", "ESC", "ESC"], m,
                        env=self.all_disks())
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(m, "ss_act.x05")))
        self.saves(self.save(anna, m), self.save(john, m))
        lines = first_taken(4)
        lines[4], lines[5] = ANNA_LINE, JOHN_LINE
        self.assertDisk(m, self.management_files(m, lines, {
            "ss_act.x05": record("ANNA LEE", 1, 5, answers(10)), "ss_act.x06": record("JOHN SMITH", slot=6)}))
        self.assertEqual(read_bytes(os.path.join(john, "ss_act.dat")), record("JOHN SMITH", slot=6))

    def test_slot_from_another_class(self):
        cases = [
            # roster of this class, the slot John's disk carries from another
            # class, the slot he gets, and his roster line's place
            ("first free slot", roster(taken_by(4, "OURS")), "03", 5),
            ("the slot free here is kept", roster({1: roster_line("OURS 01", "comp.", 20)}), "03", 3),
        ]
        for what, lines, carried, slot in cases:
            with self.subTest(what):
                self.fresh_workspace()
                m = self.disks.management(rosters={1: lines})
                john = self.disks.test("john", record_bytes=record("JOHN SMITH", slot=carried))
                self.saves(self.save(john, m))
                expected = list(lines)
                expected[slot - 1] = JOHN_LINE
                scores = {"ss_act.x%02d" % slot: record("JOHN SMITH", slot=slot)}
                self.assertDisk(m, self.management_files(m, expected, scores))
                self.assertEqual(read_bytes(os.path.join(john, "ss_act.dat")), record("JOHN SMITH", slot=slot))

    def test_slot_taken_on_a_full_roster(self):
        m = self.disks.management(rosters={1: full_roster()})
        john = self.disks.test("john", record_bytes=record("JOHN SMITH", slot=7))
        m_before, john_before = snapshot(m), snapshot(john)
        r = self.saves(["a", disk_line(john), "SPACE", "SPACE"])
        self.assertBox(r.key_screens()[3], message("DATABASE FULL", "E"))
        self.assertEqual(snapshot(m), m_before)
        self.assertEqual(snapshot(john), john_before)

    # ---- another management disk put back -------------------------------------

    def test_another_class_disk_put_back_with_the_slot_taken(self):
        ours = self.disks.management(rosters={1: first_taken(4)})
        theirs_lines = roster(taken_by(6, "THEIRS"))
        theirs = self.disks.management("theirs", rosters={1: theirs_lines},
                                       files={"ss_act.x05": record("THEIRS 05", slot=5)})
        john = self.disks.test("john", record_bytes=JOHN)
        ours_before, theirs_before = snapshot(ours), snapshot(theirs)
        # Slot 5 is free on our roster; their disk is put back, where it is
        # taken. The test disk is asked for once more, its saved mark taken
        # back, then the management disk.
        r = self.saves(self.save(john, theirs) + ["SPACE", disk_line(john), "SPACE", disk_line(theirs), "SPACE"])
        s = r.key_screens()
        self.assertBox(s[5], message("SLOT TAKEN: SAVE THIS DISK AGAIN", "E"))
        self.assertBox(s[6], message("Place ACT SCIENCE TEST #1 disk in drive", "C"))
        self.assertBox(s[8], message("Place MANAGEMENT disk back in drive ", "C"))
        self.assertEqual(s[10].rows, s[0].rows)
        self.assertEqual(snapshot(ours), ours_before)
        self.assertEqual(snapshot(theirs), theirs_before)
        self.assertEqual(read_bytes(os.path.join(john, "ss_act.dat")), record("JOHN SMITH", slot=5))
        self.assertNotIn(".ss_act.dat.saved", os.listdir(john))
        # Saved again, onto our disk: slot 5 is still free there and his.
        self.saves(self.save(john, ours))
        lines = first_taken(4)
        lines[4] = JOHN_LINE
        self.assertDisk(ours, self.management_files(ours, lines, {"ss_act.x05": record("JOHN SMITH", slot=5)}))
        self.assertEqual(snapshot(theirs), theirs_before)
        # Saved as it stands; their disk put back again: the copy from
        # before is not put back either (its score file may be gone).
        self.assertIn(".ss_act.dat.saved", os.listdir(john))
        self.saves(self.save(john, theirs) + ["SPACE", disk_line(john), "SPACE", disk_line(theirs), "SPACE"])
        self.assertNotIn(".ss_act.dat.saved", os.listdir(john))
        self.assertEqual(snapshot(theirs), theirs_before)

    # ---- the other test's disk ------------------------------------------------

    def test_other_tests_disk_at_the_read_retry(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        empty = self.disks.test("empty")
        test2 = self.disks.test("test2", t=2, record_bytes=record("TEST TWO STUDENT", slot=9))
        john = self.disks.test("john", record_bytes=JOHN)
        m_before, empty_before, test2_before = snapshot(m), snapshot(empty), snapshot(test2)
        r = self.saves(["a", disk_line(empty), "SPACE", disk_line(test2), "SPACE", "SPACE",
                        disk_line(john), "SPACE", disk_line(m), "SPACE"])
        s = r.key_screens()
        self.assertBox(s[3], message("ERROR reading ACT SCIENCE TEST #1 disk", "E"))
        self.assertBox(s[5], message("NOT a ACT SCIENCE TEST #1 disk", "E"))
        self.assertBox(s[6], message("Place ACT SCIENCE TEST #1 disk in drive", "C"))
        self.assertEqual(snapshot(empty), empty_before)
        self.assertEqual(snapshot(test2), test2_before)
        lines = first_taken(4)
        lines[4] = JOHN_LINE
        self.assertDisk(m, self.management_files(m, lines, {"ss_act.x05": record("JOHN SMITH", slot=5)}))
        # Test 2's roster and files are as they were.
        self.assertEqual(read_bytes(os.path.join(m, "sci2.dat")), m_before["sci2.dat"])

    # ---- short files -------------------------------------------------------------

    def test_short_record_after_a_full_one(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        full = self.disks.test("full", record_bytes=record("FULL RECORD", answer_digits=answers(40)))
        short = self.disks.test("short", record_bytes=b"JO\r\n0012\r\n0005\r\n8\r\n99")
        self.saves(self.save(full, m), self.save(short, m))
        jo = record("JO", 8, 6, "0" * 40, number1=12, number2=5)
        lines = first_taken(4)
        lines[4] = roster_line("FULL RECORD", "comp.", 40)
        lines[5] = roster_line("JO", "comp.", 0)
        self.assertDisk(m, self.management_files(m, lines, {
            "ss_act.x05": record("FULL RECORD", slot=5, answer_digits=answers(40)), "ss_act.x06": jo}))
        self.assertDisk(short, {"science1.txt": ["ACT SCIENCE"], "ss_act.dat": jo})

    def test_short_answer_key_prints_no_other_tests_topics(self):
        # Test 2 printed first (its key whole), then Test 1, whose key ends
        # after its answers: Test 1's topics have no questions at all.
        students = {1: roster_line("ANNA LEE", "comp.", 40)}
        short_key = ("ACT SCIENCE 1 KEY\r\n" + "1234" * 10).encode("ascii")
        m = self.ws.disk("m", {"mang2.hlp": ["2                          2", "help"], "sci1.dat": roster(students),
                               "sci2.dat": roster(students), "as_act.dat": short_key, "as_ac2.dat": key_file(2),
                               "ss_act.x01": record("ANNA LEE", slot=1, answer_digits=answers(40)),
                               "ss_ac2.x01": record("ANNA LEE", slot=1, answer_digits=answers(40))})
        before = snapshot(m)
        printer = self.ws.path("printer.txt")
        r = self.ws.run("listdel", ["b", "F9", "a", "F9", "ESC"], m, env={"SCISCORE_PRINTER": printer})
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        sheets = read_bytes(printer).decode("cp437").split("   ACT SCIENCE TEST #1 SCORES")
        self.assertEqual(len(sheets), 2)
        test1 = sheets[1]
        for topic in ("Data Representation", "Research Summaries", "Conflicting Viewpoints"):
            line = next(l for l in test1.split("\n") if topic in l and "QUESTIONS" not in l)
            self.assertRegex(line, r"\s0\s+0\s+0\.0 $", line)
        self.assertIn("Questions Correct       =  40", test1)
        self.assertEqual(snapshot(m), before)

    # ---- a name like a free line ---------------------------------------------------

    def test_name_that_begins_with_a_star(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        star = self.disks.test("star", record_bytes=record("*JOHN SMITH"))
        m_before, star_before = snapshot(m), snapshot(star)
        r = self.saves(["a", disk_line(star), "SPACE", "SPACE"])
        s = r.key_screens()
        self.assertBox(s[3], message("BAD NAME on ACT SCIENCE TEST #1 disk", "E"))
        self.assertEqual(s[4].rows, s[0].rows)
        self.assertEqual(snapshot(m), m_before)
        self.assertEqual(snapshot(star), star_before)

    # ---- a load over a test that was never saved -------------------------------

    def test_load_over_an_unsaved_test(self):
        carla = record("CARLA DIAZ", 1, 99, answers(12))
        for key, replaced in (("ESC", False), ("SPACE", True)):
            with self.subTest(key=key):
                self.fresh_workspace()
                lines = roster({2: JOHN_LINE})
                m = self.disks.management(rosters={1: lines}, files={"ss_act.x02": record("JOHN SMITH", slot=2)})
                tdisk = self.disks.test(record_bytes=carla)
                self.ws.install_program("tdisk", "as_mn1.exe")
                m_before, t_before = snapshot(m), snapshot(tdisk)
                r = self.run_saveload(["c", "ENTER", disk_line(tdisk), "SPACE", key])
                s = r.key_screens()
                warning = expected_box((0, 4, "UNSAVED TEST on this disk", "E"), (2, 4, "STUDENT: ", "."),
                                       (2, 13, "CARLA DIAZ", "E"), (4, 4, PROMPT, "."))
                self.assertBox(s[4], warning)
                self.assertEqual(snapshot(m), m_before)
                if replaced:
                    self.assertEqual(r.last.event, "exec as_mn1.exe")
                    t_before["ss_act.dat"] = record("JOHN SMITH", slot=2)
                else:
                    self.assertEqual(r.status, EXIT_ESC)
                    self.assertEqual(r.last.event, "exit")
                self.assertEqual(snapshot(tdisk), t_before)

    def test_load_over_an_unsaved_test_that_goes_on_meanwhile(self):
        # While the warning is shown, the student answers one more question
        # on the disk (at another terminal): SPACE tells of the record as it
        # is now, and only the next SPACE replaces it.
        m = self.disks.management(rosters={1: roster({2: JOHN_LINE})}, files={"ss_act.x02": record("JOHN SMITH", slot=2)})
        tdisk = self.disks.test(record_bytes=record("CARLA DIAZ", 1, 99, answers(12)))
        self.ws.install_program("tdisk", "as_mn1.exe")
        held = Held(self.ws, "saveload", m, self.all_disks(), "load")
        held.send("c", "ENTER", disk_line(tdisk), "SPACE")
        held.wait_for_key_read(5)
        with open(os.path.join(tdisk, "ss_act.dat"), "wb") as f:
            f.write(record("CARLA DIAZ", 1, 99, answers(13)))
        held.send("SPACE")
        held.wait_for_key_read(6)
        self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")), record("CARLA DIAZ", 1, 99, answers(13)))
        status, screens, err = held.finish("SPACE")
        self.assertEqual(status, 0, err)
        s = [x for x in screens if x.event == "key"]
        self.assertEqual(box(s[5]), box(s[4]))
        self.assertIn("UNSAVED TEST on this disk", s[5].rows[18])
        self.assertEqual(screens[-1].event, "exec as_mn1.exe")
        self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")), record("JOHN SMITH", slot=2))

    def test_load_over_a_saved_or_fresh_test_asks_nothing(self):
        for what, stored in (("saved", record("CARLA DIAZ", 8, 3)), ("name only", record("CARLA", 0, 99, ""))):
            with self.subTest(what):
                self.fresh_workspace()
                m = self.disks.management(rosters={1: roster({2: JOHN_LINE})},
                                          files={"ss_act.x02": record("JOHN SMITH", slot=2)})
                tdisk = self.disks.test(record_bytes=stored)
                self.ws.install_program("tdisk", "as_mn1.exe")
                r = self.run_saveload(["c", "ENTER", disk_line(tdisk), "SPACE"])
                self.assertEqual(r.last.event, "exec as_mn1.exe")
                self.assertEqual(read_bytes(os.path.join(tdisk, "ss_act.dat")), record("JOHN SMITH", slot=2))


if __name__ == "__main__":
    main()
