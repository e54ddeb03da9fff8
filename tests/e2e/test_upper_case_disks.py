"""Disks whose files carry DOS upper-case names (SMANG.TXT, SCI1.DAT), as a
disk copied from the old system or from a FAT stick holds them: every
program finds every file it reads whatever the case of its name, replaces
an existing file under its existing name (never a second file that differs
only in case), gives a new file the name as it spells it, and starts the
programs MANAGE.EXE, LISTDEL.EXE and AS_MN1.EXE.
"""

import os

from harness import EXIT_ESC, E2ETest, disk_line, main, read_bytes
from disks import (names_on, Disks, answers, first_taken, help_file, key_file, record, roster, roster_bytes, roster_line,
                   snapshot)

JOHN = record("JOHN SMITH", 8, 99, answers(30))
JOHN5 = record("JOHN SMITH", 8, 5, answers(30))


def upper(files):
    return {name.upper(): data for name, data in files.items()}


class UpperCaseDisksTest(E2ETest):

    def management(self, name="M", extra=None):
        files = dict(help_file("listdel"))
        files.update(help_file("saveload"))
        files.update({"manage.hlp": ["2                          2", "help"], "smang.txt": ["MANAGEMENT"],
                      "sci1.dat": first_taken(4), "sci2.dat": roster(), "as_act.dat": key_file(1),
                      "as_ac2.dat": key_file(2)})
        files.update({"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s) for s in range(1, 5)})
        files.update(extra or {})
        return self.ws.disk(name, upper(files))

    def started(self):
        path = self.ws.path("argv.log")
        if not os.path.exists(path):
            return []
        return [line[len("-- cwd "):] for line in open(path).read().splitlines() if line.startswith("-- cwd ")]

    def test_every_file_each_program_reads_and_writes(self):
        cases = [
            # program, keys, what the disks hold afterwards: names added,
            # names replaced (by their new bytes or None: unchanged bytes
            # but present), names removed; the folder a program started in.
            ("listdel prints", "listdel", ["a", "F9", "ESC"], {}, set(), None),
            ("listdel deletes", "listdel", ["c", "DOWN", "ENTER", "ESC", "ESC"],
             {"SCI1.DAT": roster_bytes(roster({1: roster_line("STUDENT 01", "comp.", 20),
                                               3: roster_line("STUDENT 03", "comp.", 20),
                                               4: roster_line("STUDENT 04", "comp.", 20)}))},
             {"SS_ACT.X02"}, None),
            ("listdel starts MANAGE.EXE", "listdel", ["e"], {}, set(), "M"),
            ("saveload saves a new student", "saveload",
             ["a", "DISK {T}", "SPACE", "DISK {M}", "SPACE", "ESC"],
             {"SS_ACT.DAT": JOHN5, "ss_act.x05": JOHN5, "SCI1.DAT": None}, set(), None),
            # (the second SPACE lets the load replace John's test, never saved)
            ("saveload loads", "saveload", ["c", "ENTER", "DISK {T}", "SPACE", "SPACE"],
             {"SS_ACT.DAT": record("STUDENT 01", slot=1)}, set(), "T"),
            ("manage starts LISTDEL.EXE", "manage.exe", ["a"], {}, set(), "M"),
            ("manage starts AS_MN1.EXE", "manage.exe", ["c", "DISK {T}", "SPACE"], {}, set(), "T"),
        ]
        for what, program, keys, changed, removed, started_in in cases:
            with self.subTest(what):
                self.ws.cleanup()
                self.ws = type(self.ws)()
                m = self.management()
                t = Disks(self.ws).test("T", record_bytes=JOHN)
                os.rename(os.path.join(t, "science1.txt"), os.path.join(t, "SCIENCE1.TXT"))
                os.rename(os.path.join(t, "ss_act.dat"), os.path.join(t, "SS_ACT.DAT"))
                for disk, name in (("M", "MANAGE.EXE"), ("M", "LISTDEL.EXE"), ("T", "AS_MN1.EXE")):
                    self.ws.install_program(disk, name)
                if program == "manage.exe":
                    self.ws.install_program("M", "MANAGE.EXE", tool="manage.exe")
                    program = os.path.join(m, "MANAGE.EXE")
                before = {"M": snapshot(m), "T": snapshot(t)}
                printer = self.ws.path("printer.txt")
                env = {"SCISCORE_DISKS": m + ":" + t, "SCISCORE_PRINTER": printer}
                r = self.ws.run(program, [k.format(M=m, T=t) for k in keys], m, env=env)
                if started_in is None:
                    self.assertEqual(r.status, EXIT_ESC, r.stderr)
                else:
                    self.assertEqual(self.started(), [self.ws.path(started_in)])
                after = {"M": snapshot(m), "T": snapshot(t)}
                expected = {d: dict(files) for d, files in before.items()}
                for name, data in changed.items():
                    disk = "T" if name == "SS_ACT.DAT" else "M"
                    expected[disk][name] = after[disk].get(name) if data is None else data
                for name in removed:
                    del expected["M"][name]
                self.assertEqual(after, expected)
                if what == "listdel prints":
                    self.assertIn("STUDENT: STUDENT 04", read_bytes(printer).decode("cp437"))
                if what == "saveload saves a new student":
                    self.assertIn(b"JOHN SMITH              comp. 30", after["M"]["SCI1.DAT"])

    def test_the_test_program_goes_on_from_its_record(self):
        t = Disks(self.ws).test("T", record_bytes=record("ANNA", 1, 99, "12", number1=2, number2=1))
        os.rename(os.path.join(t, "ss_act.dat"), os.path.join(t, "SS_ACT.DAT"))
        self.ws.install_program("T", "AS_MN1.EXE", tool="as_mn1.exe")
        r = self.ws.run(os.path.join(t, "AS_MN1.EXE"), ["3", "ESC"], t)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual(names_on(t), ["AS_MN1.EXE", "SS_ACT.DAT", "science1.txt"])
        self.assertEqual(read_bytes(os.path.join(t, "SS_ACT.DAT")), record("ANNA", 1, 99, "123", number1=3, number2=2))


if __name__ == "__main__":
    main()
