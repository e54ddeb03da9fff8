"""manage.exe, the management menu: starts listdel and saveload from the
management disk and the test programs from test disks, ends with ESC or E."""

import os
import subprocess

from harness import BIN, E2ETest, EXIT_ESC, EXIT_SCRIPT_END, main

MARKER_ROWS = [4, 6, 8, 10, 12]


class ManageTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.mdisk = self.ws.path("m")
        self.t1 = self.ws.path("t1")
        self.t2 = self.ws.path("t2")
        for kind, folder in (("management", self.mdisk), ("test1", self.t1), ("test2", self.t2)):
            subprocess.run([os.path.join(BIN, "sciscore-mkdisk"), kind, folder], check=True,
                           capture_output=True)
        # stand-ins that log how they were started
        for disk, name in (("m", "listdel.exe"), ("m", "saveload.exe"), ("t1", "as_mn1.exe"),
                           ("t2", "as_mn2.exe")):
            self.ws.install_program(disk, name)

    def run_manage(self, keys):
        return self.ws.run(os.path.join(self.mdisk, "manage.exe"), keys, self.mdisk)

    def started(self):
        """The stand-ins' log: (argument list, folder) of each start."""
        path = self.ws.path("argv.log")
        if not os.path.exists(path):
            return []
        starts, args = [], []
        with open(path) as f:
            for line in f.read().splitlines():
                if line.startswith("-- cwd "):
                    starts.append((args, line[len("-- cwd "):]))
                    args = []
                else:
                    args.append(line)
        return starts

    def test_menu_screen(self):
        r = self.run_manage("ESC")
        self.assertEqual(r.status, EXIT_ESC)
        first = r.key_screens()[0]
        self.assertEqual(first.cursor, (4, 19))
        self.assertGolden(first.golden_text(), "system/manage_menu.txt")
        # ESC clears the screen
        self.assertEqual(r.last.rows, [" " * 80] * 25)

    def test_item_e_ends_the_system(self):
        for keys in ("e", "E", "UP ENTER"):
            with self.subTest(keys=keys):
                r = self.run_manage(keys)
                self.assertEqual(r.status, 0)
                self.assertEqual(r.last.event, "exit")
                self.assertEqual(r.last.rows, [" " * 80] * 25)

    def test_a_and_b_start_the_two_programs(self):
        for keys, program in (("a", "listdel.exe"), ("B", "saveload.exe"), ("ENTER", "listdel.exe"),
                              ("DOWN ENTER", "saveload.exe")):
            with self.subTest(keys=keys):
                r = self.run_manage(keys)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.last.event, "exec " + program)
        self.assertEqual(self.started(), [(["exec"], os.path.realpath(self.mdisk))] * 4)

    def test_a_asks_for_the_management_disk(self):
        # a test disk without its program leaves the test disk in the drive
        os.remove(os.path.join(self.t1, "as_mn1.exe"))
        r = self.run_manage("c\nDISK %s\nSPACE SPACE a SPACE SPACE\nDISK %s\nSPACE\n" % (self.t1, self.mdisk))
        self.assertEqual(r.status, 0, r.stderr)
        # (a DISK line is read where a key is, so it has a screen of its own)
        self.assertEqual(r.key_screens()[3].find("CANNOT START as_mn1.exe"), (18, 22))
        place, wrong, again = r.key_screens()[5:8]
        self.assertEqual(place.find("Place MANAGEMENT disk in drive"), (18, 22))
        self.assertEqual(place.attr(18, 22), "C")
        self.assertEqual(place.find("<SPACE BAR> CONTINUE :  <ESC> EXIT"), (21, 22))
        self.assertEqual(wrong.find("NOT a MANAGEMENT disk"), (18, 22))
        self.assertEqual(wrong.attr(18, 22), "E")
        self.assertEqual(again.rows, place.rows)
        self.assertEqual(r.last.event, "exec listdel.exe")
        self.assertEqual(self.started(), [(["exec"], os.path.realpath(self.mdisk))])

    def test_c_and_d_start_the_test_program_of_a_test_disk(self):
        for keys, disk, program, title in (("c", self.t1, "as_mn1.exe", "#1"),
                                           ("d", self.t2, "as_mn2.exe", "#2")):
            with self.subTest(program=program):
                # the management disk is no test disk; then the right one goes in
                r = self.run_manage("%s SPACE SPACE\nDISK %s\nSPACE\n" % (keys, disk))
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.last.event, "exec " + program)
                place, wrong, again = r.key_screens()[1:4]
                self.assertEqual(place.find("Place ACT SCIENCE TEST %s disk in drive" % title), (18, 22))
                self.assertEqual(place.attr(18, 22), "C")
                self.assertEqual(wrong.find("NOT a ACT SCIENCE TEST %s disk" % title), (18, 22))
                self.assertEqual(wrong.attr(18, 22), "E")
                self.assertEqual(again.rows, place.rows)
                self.assertEqual(self.started()[-1], (["exec"], os.path.realpath(disk)))

    def test_a_program_that_cannot_start_brings_the_menu_back(self):
        os.remove(os.path.join(self.mdisk, "listdel.exe"))
        r = self.run_manage("a SPACE DOWN ESC")
        self.assertEqual(r.status, EXIT_ESC)
        box, menu, moved = r.key_screens()[1:]
        self.assertEqual(box.find("CANNOT START listdel.exe"), (18, 22))
        self.assertEqual(box.attr(18, 22), "E")
        self.assertEqual(menu.rows, r.key_screens()[0].rows)
        self.assertEqual([row for row in MARKER_ROWS if moved.at(row, 18) == "X"], [6])

    def test_esc_at_a_prompt_ends_the_system(self):
        r = self.run_manage("c ESC")
        self.assertEqual(r.status, EXIT_ESC)
        self.assertIsNotNone(r.last.find("Place ACT SCIENCE TEST #1 disk in drive"))

    def test_help_page(self):
        r = self.run_manage("F1 ESC SPACE")
        self.assertEqual(r.status, EXIT_SCRIPT_END)
        menu, page, _, after = r.key_screens()
        self.assertEqual(page.find("THE SCIENCE MANAGEMENT SYSTEM"), (3, 5))
        self.assertEqual(page.attr(3, 5), "H")
        self.assertEqual(after.rows, menu.rows)

    def test_missing_help_file_is_fatal(self):
        os.remove(os.path.join(self.mdisk, "manage.hlp"))
        r = self.run_manage("ESC")
        self.assertFatal(r, "can't open file", "HELP_FILE", "manage.hlp: No such file or directory")


if __name__ == "__main__":
    main()
