"""The one disk drive: SCISCORE_DISKS, F12 and Shift-F12, start-up outside the list,
the disk across exec, and no disk list at all."""

import os

from harness import EXIT_ESC, EXIT_SCRIPT_END, box, disk_line, main, message, read_bytes
from disks import DisksTest, first_taken, help_file, record

HELP = help_file("saveload")


class DriveTest(DisksTest):

    def disks_env(self, *names):
        return {"SCISCORE_DISKS": ":".join(self.ws.path(n) for n in names)}

    def test_f12_and_shift_f12_go_through_the_list(self):
        for name in ("a", "b", "c"):
            self.ws.disk(name, HELP)
        r = self.ws.run("saveload", "F12 F12 F12 SHIFT-F12 SHIFT-F12 ESC", self.ws.path("a"),
                        env=self.disks_env("a", "b", "c"))
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual([s.disk for s in r.screens], ["a", "b", "c", "a", "c", "b", "b"])
        # the programs never see the keys: the screen stays as it is
        for s in r.key_screens():
            self.assertEqual((s.rows, s.attrs, s.cursor), (r.screens[0].rows, r.screens[0].attrs, r.screens[0].cursor))

    def test_from_a_disk_outside_the_list(self):
        # A disk put in by the script that is not on the list: F12 goes to
        # the first disk of the list, Shift-F12 to the last.
        for name in ("a", "b", "c", "elsewhere"):
            self.ws.disk(name, HELP)
        r = self.ws.run("saveload", [disk_line(self.ws.path("elsewhere")), "SHIFT-F12",
                                     disk_line(self.ws.path("elsewhere")), "F12", "ESC"],
                        self.ws.path("b"), env=self.disks_env("a", "b", "c"))
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual([s.disk for s in r.screens], ["b", "elsewhere", "c", "elsewhere", "a", "a"])

    def test_start_outside_the_list_takes_the_first_disk(self):
        self.ws.disk("elsewhere")
        self.ws.disk("first", HELP)  # the help file is only on the first disk
        self.ws.disk("second")
        r = self.ws.run("saveload", "F12 ESC", self.ws.path("elsewhere"), env=self.disks_env("first", "second"))
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual([s.disk for s in r.screens], ["first", "second", "second"])

    def test_the_disk_survives_exec(self):
        self.ws.disk("m", HELP)
        self.ws.disk("t", HELP)
        # a copy of saveload stands in for the menu program on the second disk
        self.ws.install_program("t", "manage.exe", tool="saveload")
        r = self.ws.run("saveload", "F12 e F12 ESC", self.ws.path("m"), env=self.disks_env("m", "t"))
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        events = [(s.program, s.event, s.disk) for s in r.screens]
        self.assertEqual(events, [
            ("saveload", "key", "m"), ("saveload", "key", "t"), ("saveload", "exec manage.exe", "t"),
            # the program started finds the same disk in the drive, and the same list
            ("manage.exe", "key", "t"), ("manage.exe", "key", "m"), ("manage.exe", "exit", "m"),
        ])

    def test_a_whole_save_and_load_with_f12(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        t = self.disks.test(record_bytes=record("JOHN SMITH"))
        self.ws.install_program("tdisk", "as_mn1.exe")
        env = self.disks_env("mdisk", "tdisk")
        r = self.ws.run("saveload", "a F12 SPACE SHIFT-F12 SPACE c DOWN DOWN DOWN DOWN ENTER F12 SPACE",
                        m, env=env)
        self.assertEqual(r.status, 0, r.stderr)
        saved = record("JOHN SMITH", slot=5)
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), saved)
        self.assertEqual(read_bytes(os.path.join(t, "ss_act.dat")), saved)
        self.assertEqual(r.last.event, "exec as_mn1.exe")
        with open(self.ws.path("argv.log")) as f:
            self.assertEqual(f.read(), "exec\n-- cwd %s\n" % os.path.realpath(t))

    def test_without_a_disk_list_f12_does_nothing(self):
        # Disks put in by the script make no list for F12 either.
        m = self.disks.management()
        t = self.disks.test(record_bytes=record("JOHN SMITH"))
        r = self.ws.run("saveload", ["F12", disk_line(t), disk_line(m), "F12", "SHIFT-F12", "a"], m)
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        self.assertEqual({s.disk for s in r.screens}, {"-"})
        # the roster was read from the management disk: the save asks for the test disk
        self.assertEqual(box(r.last), message("Place ACT SCIENCE TEST #1 disk in drive", "C"))


if __name__ == "__main__":
    main()
