"""The road of one score record through the whole system, on disks made by the
disk maker, with the programs finding each other on the disks across exec:
a student takes Test 1, saveload saves the record, listdel lists and prints it,
saveload loads it back and the test program goes on from it, and listdel
finally deletes the student."""

import os
import subprocess

from harness import BIN, E2ETest, EXIT_ESC, main, read_bytes
from disks import SAMPLE_KEY_CORRECT, record, roster, roster_bytes

# The student's answers against the disk maker's key: 33 of the 40 right.
WRONG = (2, 7, 11, 19, 26, 33, 38)
ANSWERS = "".join(("2" if SAMPLE_KEY_CORRECT[i] == "1" else "1") if i in WRONG else SAMPLE_KEY_CORRECT[i]
                  for i in range(40))
NAME = "Anna Baker"


def record_bytes(number1, number2, status, slot, answers):
    """Anna's record: questions answered, sittings, status, slot, answers so far."""
    return record(NAME, status, slot, answers, number1=number1, number2=number2)


def keys(digits):
    return " ".join(digits)


class RoadTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.m, self.t1, self.t2 = self.ws.path("m"), self.ws.path("t1"), self.ws.path("t2")
        for kind, disk in (("management", self.m), ("test1", self.t1), ("test2", self.t2)):
            subprocess.run([os.path.join(BIN, "sciscore-mkdisk"), kind, disk], check=True, capture_output=True)
        self.printer = self.ws.path("printer.txt")
        self.env = {"SCISCORE_DISKS": ":".join((self.m, self.t1, self.t2)), "SCISCORE_PRINTER": self.printer,
                    "SCISCORE_PRINTER_STATUS": "ready"}

    def system(self, script):
        """Starts manage.exe on the management disk, as the teacher does."""
        return self.ws.run(os.path.join(self.m, "manage.exe"), script, self.m, env=self.env)

    def file(self, disk, name):
        path = os.path.join(disk, name)
        return read_bytes(path) if os.path.exists(path) else None

    def test_road_of_a_score_record(self):
        m, t1 = self.m, self.t1
        key_files = {name: self.file(m, name) for name in ("as_act.dat", "as_ac2.dat", "sci2.dat")}

        # 1. The student takes Test 1 from the menu and stops after 20 answers.
        r = self.system("c\nDISK %s\nSPACE \"%s\" ENTER %s ESC\n" % (t1, NAME, keys(ANSWERS[:20])))
        self.assertEqual(r.status, EXIT_ESC, r.stdout)
        self.assertEqual([s.program for s in r.screens][-1], "as_mn1.exe")
        self.assertEqual(self.file(t1, "ss_act.dat"), record_bytes(20, 1, 1, 99, ANSWERS[:20]))

        # 2. saveload saves it (a new student: slot 1), listdel lists and prints
        #    it, saveload loads it back and the test program goes on from it.
        r = self.system(
            "b a\nDISK %s\nSPACE\nDISK %s\nSPACE\n" % (t1, m) +      # save
            "e a a F9 e " +                                          # list and print
            "b c ENTER\nDISK %s\nSPACE\n" % t1 +                     # load
            "%s SPACE\n" % keys(ANSWERS[20:]))                       # the rest of the test
        self.assertEqual(r.status, 0, r.stdout)
        programs = []
        for s in r.screens:
            if not programs or programs[-1] != s.program:
                programs.append(s.program)
        self.assertEqual(programs, ["manage.exe", "saveload.exe", "manage.exe", "listdel.exe", "manage.exe",
                                    "saveload.exe", "as_mn1.exe"])
        listed = [s for s in r.key_screens("listdel.exe") if s.find(" List/Print - SCIENCE #1 ")][0]
        self.assertEqual(listed.at(4, 5, 32), "Anna Baker              *****  0")
        going_on = r.key_screens("as_mn1.exe")[0]
        self.assertIsNotNone(going_on.find("QUESTION 21 OF 40"))
        # the record carries slot 01 from the save, and the test is complete now
        self.assertEqual(self.file(m, "ss_act.x01"), record_bytes(20, 1, 1, 1, ANSWERS[:20]))
        self.assertEqual(self.file(t1, "ss_act.dat"), record_bytes(40, 2, 8, 1, ANSWERS))

        # 3. saveload saves the complete record into its slot again, listdel
        #    prints the full report, then deletes the student.
        r = self.system("b a\nDISK %s\nSPACE\nDISK %s\nSPACE\n" % (t1, m) + "e a a F9 c ENTER ESC")
        self.assertEqual(r.status, EXIT_ESC, r.stdout)
        listed = [s for s in r.key_screens("listdel.exe") if s.find(" List/Print - SCIENCE #1 ")][0]
        self.assertEqual(listed.at(4, 5, 32), "Anna Baker              comp. 33")
        deleting = [s for s in r.key_screens("listdel.exe") if s.find(" D E L E T E - SCIENCE #1 ")][0]
        self.assertEqual(deleting.at(4, 2, 3), "[X]")

        # At the end: the management disk as it was made, the test disk with
        # the complete record and its slot, and two printed sheets.
        self.assertEqual(self.file(m, "sci1.dat"), roster_bytes(roster()))
        self.assertEqual(sorted(n for n in os.listdir(m) if n.startswith("ss_")), [])
        for name, data in key_files.items():
            self.assertEqual(self.file(m, name), data, name)
        self.assertEqual(self.file(t1, "ss_act.dat"), record_bytes(40, 2, 8, 1, ANSWERS))
        self.assertEqual(sorted(os.listdir(self.t2)), [".sciscore-lock", "as_mn2.exe", "science2.txt"])
        self.assertGoldenBytes(self.file(self.ws.root, "printer.txt"), "system/road_printer.txt")


if __name__ == "__main__":
    main()
