"""listdel items C and D: the delete screen, freeing a roster slot and removing
the score file, one student after another."""

import os

from harness import E2ETest, EXIT_ESC, EXIT_SCRIPT_END, main, read_bytes
from disks import (ManagementDisk, Student, help_file, names_on, record, roster_bytes, roster, roster_line, snapshot,
                   topic_answers)
from test_data_concurrency import Held

# Test 2's class: students in slots 1, 2, 3, 5, 7 and 20; slot 7's score file
# is already gone.
CLASS_2 = ManagementDisk(2, [
    Student(1, "ADAMS, JOHN", 8, topic_answers(13, 10, 10)),
    Student(2, "BAKER, SUE", 1, topic_answers(2, 2, 2)),
    Student(3, "CHEN, LI", 4, topic_answers(16, 12, 12)),
    Student(5, "DIAZ, ROSA", 8, topic_answers(10, 10, 10)),
    Student(7, "EVANS, TOM", 4, topic_answers(1, 1, 1), has_file=False),
    Student(20, "HENDERSON, MARGARET ANN", 8, topic_answers(16, 12, 12)),
], free={4: "*OLD, NAME              comp. 20"})


def roster_rows(folder, name):
    return read_bytes(os.path.join(folder, name)).split(b"\r\n")


class ListdelDeleteTest(E2ETest):

    def test_delete_screen(self):
        disk = CLASS_2.make(self.ws)
        r = self.ws.run("listdel", "d", disk)
        self.assertEqual(r.status, EXIT_SCRIPT_END)
        self.assertGolden(r.key_screens()[1].golden_text(), "listdel/delete_screen.txt")

    def test_delete_slot_5_of_test_2(self):
        disk = CLASS_2.make(self.ws)
        before = snapshot(disk)
        # The marker starts on slot 1; Down goes to 2, 3, then 5 (4 is free).
        r = self.ws.run("listdel", "d DOWN DOWN DOWN ENTER ESC", disk)
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        after = snapshot(disk)
        old_rows = before["sci2.dat"].split(b"\r\n")
        new_rows = after["sci2.dat"].split(b"\r\n")
        self.assertEqual(new_rows[4], b"*")
        self.assertEqual(new_rows[:4] + new_rows[5:], old_rows[:4] + old_rows[5:])
        self.assertEqual(len(new_rows), 33)  # 32 lines, each with its CR LF
        del before["ss_ac2.x05"], before["sci2.dat"], after["sci2.dat"]
        self.assertEqual(after, before)
        # The delete screen again, without the student; ESC then leaves it.
        again = r.key_screens()[-2]
        self.assertEqual(again.row(8)[2:40].strip(), "")
        self.assertEqual(again.at(4, 2, 16), "[X]ADAMS, JOHN  ")
        self.assertEqual(r.key_screens()[-1].row(4)[17:21], "[X]A")

    def test_student_whose_score_file_is_gone(self):
        disk = CLASS_2.make(self.ws)
        # Down four times: slots 2, 3, 5, 7.
        r = self.ws.run("listdel", "d DOWN DOWN DOWN DOWN ENTER", disk)
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        self.assertEqual(roster_rows(disk, "sci2.dat")[6], b"*")
        screens = r.key_screens()
        self.assertEqual(screens[-1].row(10)[2:40].strip(), "")   # slot 7's row is empty
        self.assertIsNone(screens[-1].find("ERROR"))
        self.assertEqual(screens[-1].rows[17:24], screens[1].rows[17:24])  # no message box

    def test_one_after_another_and_the_last_goes_back_to_the_menu(self):
        disk = ManagementDisk(1, [Student(9, "ONLY, ONE", 8, topic_answers(1, 1, 1)),
                                  Student(32, "LAST, SLOT", 4, topic_answers(2, 2, 2))]).make(self.ws)
        r = self.ws.run("listdel", "c ENTER ENTER", disk)
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        screens = r.key_screens()
        # slot 32 alone: the delete screen shows it on the right column
        self.assertEqual(screens[2].at(19, 40, 13), "[X]LAST, SLOT")
        self.assertEqual(screens[2].attr(19, 41), "C")
        # after the last one, straight back to the menu without a message
        self.assertEqual(screens[3].rows, screens[0].rows)
        self.assertEqual(read_bytes(os.path.join(disk, "sci1.dat")), roster_bytes(roster()))
        self.assertEqual(names_on(disk), ["as_act.dat", "mang2.hlp", "sci1.dat"])

    def test_a_slot_changed_since_it_was_shown_is_not_deleted(self):
        # The delete screen stands on STUDENT 03 while another terminal
        # deletes him and saves another student into his slot: ENTER then
        # says the roster changed, and deletes nothing.
        files = help_file("listdel")
        files["sci1.dat"] = roster({s: roster_line("STUDENT %02d" % s, "comp.", 20) for s in range(1, 5)})
        for s in range(1, 5):
            files["ss_act.x%02d" % s] = record("STUDENT %02d" % s, slot=s)
        disk = self.ws.disk("m", files)
        held = Held(self.ws, "listdel", disk, {}, "held")
        held.send("c", "DOWN", "DOWN")
        held.wait_for_key_read(4)
        changed = roster({s: roster_line("STUDENT %02d" % s if s != 3 else "NEWCOMER", "comp.", 20)
                          for s in range(1, 5)})
        with open(os.path.join(disk, "sci1.dat"), "wb") as f:
            f.write(roster_bytes(changed))
        with open(os.path.join(disk, "ss_act.x03"), "wb") as f:
            f.write(record("NEWCOMER", slot=3))
        before = snapshot(disk)
        status, screens, err = held.finish("ENTER", "SPACE", "ESC", "ESC")
        self.assertEqual(status, EXIT_ESC, err)
        box = [s for s in screens if s.event == "key" and s.find("ROSTER CHANGED: NOT DELETED")]
        self.assertTrue(box)
        self.assertEqual(snapshot(disk), before)

    def test_the_delete_screen_follows_the_roster_on_the_disk(self):
        # The delete screen stands on STUDENT 01 while another terminal
        # deletes STUDENT 03. ENTER deletes STUDENT 01; the screen then shows
        # the roster as the disk has it, so DOWN from STUDENT 02 goes on to
        # STUDENT 04. Each deleted slot's token goes with it.
        files = help_file("listdel")
        files["sci1.dat"] = roster({s: roster_line("STUDENT %02d" % s, "comp.", 20) for s in range(1, 5)})
        tokens = ["%x" % s * 32 for s in range(1, 5)] + ["*"] * 28
        files[".sci1.dat.own"] = tokens
        for s in range(1, 5):
            files["ss_act.x%02d" % s] = record("STUDENT %02d" % s, slot=s)
        disk = self.ws.disk("m", files)
        held = Held(self.ws, "listdel", disk, {}, "held")
        held.send("c")
        held.wait_for_key_read(2)
        r = self.ws.run("listdel", "c DOWN DOWN ENTER ESC ESC", disk)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        status, screens, err = held.finish("ENTER", "DOWN", "ENTER", "ESC", "ESC")
        self.assertEqual(status, EXIT_ESC, err)
        self.assertEqual(read_bytes(os.path.join(disk, "sci1.dat")),
                         roster_bytes(roster({2: roster_line("STUDENT 02", "comp.", 20)})))
        self.assertEqual(names_on(disk), ["mang2.hlp", "sci1.dat", "ss_act.x02"])
        self.assertEqual(read_bytes(os.path.join(disk, ".sci1.dat.own")),
                         roster_bytes(["*", tokens[1]] + ["*"] * 30))

    def test_esc_changes_nothing_on_disk(self):
        disk = CLASS_2.make(self.ws)
        before = snapshot(disk)
        r = self.ws.run("listdel", "d DOWN RIGHT ESC", disk)
        self.assertEqual(r.status, EXIT_SCRIPT_END)
        self.assertEqual(snapshot(disk), before)

    def test_no_students_on_file(self):
        empty = ManagementDisk(2, [], free={32: "*GONE"})
        r = self.ws.run("listdel", "d SPACE", empty.make(self.ws))
        self.assertEqual(r.status, EXIT_SCRIPT_END)
        screens = r.key_screens()
        self.assertEqual(screens[1].at(18, 29, 19), "NO STUDENTS on FILE")
        self.assertEqual(screens[2].rows, screens[0].rows)
        r = self.ws.run("listdel", "d ESC", empty.make(self.ws))
        self.assertEqual(r.status, EXIT_ESC)

    def test_missing_roster_is_fatal(self):
        disk = self.ws.disk("bare", help_file("listdel"))
        r = self.ws.run("listdel", "c", disk)
        self.assertFatal(r, "can't open file", "READ_FILE")


if __name__ == "__main__":
    main()
