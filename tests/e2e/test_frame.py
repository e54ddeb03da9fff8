"""The program frame of both programs: first screen, menu keys, help page, ways out."""

import os
import subprocess

from harness import BIN, E2ETest, EXIT_ESC, EXIT_SCRIPT_END, main, program_env
from disks import HELP, SAMPLE_HELP, help_file

# Screen row of each menu item's marker; the marker stands at screen column 18.
MARKER_ROWS = [4, 6, 8, 10, 12]


def marker_rows(screen):
    return [r for r in MARKER_ROWS if screen.at(r, 18) == "X"]


class FrameTest(E2ETest):

    def mdisk(self, help_name=HELP["listdel"], help_lines=SAMPLE_HELP):
        return self.ws.disk("mdisk", {help_name: help_lines})

    def test_first_screen_of_each_program(self):
        for program, help_name in HELP.items():
            with self.subTest(program=program):
                disk = self.mdisk(help_name)
                r = self.ws.run(program, "ESC", disk)
                self.assertEqual(r.status, EXIT_ESC)
                first = r.key_screens()[0]
                self.assertEqual(first.cursor, (4, 19))
                self.assertEqual(first.attr(4, 18), "C")
                self.assertGolden(first.golden_text(), "frame/%s_menu.txt" % program)

    def test_esc_clears_the_screen_and_ends_with_157(self):
        r = self.ws.run("listdel", "ESC", self.mdisk())
        self.assertEqual(r.status, EXIT_ESC)
        self.assertEqual(r.last.event, "exit")
        self.assertEqual(r.last.rows, [" " * 80] * 25)
        self.assertEqual(r.last.attrs, ["." * 80] * 25)

    def test_marker_moves(self):
        cases = [
            ("DOWN", [6]),
            ("DOWN DOWN", [8]),
            ("UP", [12]),                      # up on the first item wraps to the fifth
            ("UP DOWN", [4]),                  # down on the fifth wraps to the first
            ("SPACE SPACE SPACE", [10]),
            ("UP SPACE", [4]),                 # SPACE on the fifth wraps too
            ("LEFT RIGHT F2 F9 HOME", [4]),    # other extended keys leave it
            ("DOWN f z 1 ! TAB BKSP", [6]),    # other characters only redraw it
        ]
        disk = self.mdisk()
        for keys, rows in cases:
            with self.subTest(keys=keys):
                r = self.ws.run("listdel", keys, disk)
                self.assertEqual(r.status, EXIT_SCRIPT_END)
                self.assertEqual(marker_rows(r.last), rows)
                self.assertEqual(r.last.attr(rows[0], 18), "C")

    def test_e_and_enter_on_the_fifth_item_start_manage_exe(self):
        for keys in ("e", "E", "UP ENTER"):
            with self.subTest(keys=keys):
                disk = self.mdisk()
                self.ws.install_program("mdisk", "manage.exe")
                log = self.ws.path("argv.log")
                if os.path.exists(log):
                    os.remove(log)
                r = self.ws.run("listdel", keys, disk)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.last.event, "exec manage.exe")
                with open(log) as f:
                    self.assertEqual(f.read(), "exec\n-- cwd %s\n" % os.path.realpath(disk))

    def test_missing_manage_exe_brings_the_menu_back(self):
        r = self.ws.run("saveload", "DOWN e ESC", self.mdisk(HELP["saveload"]))
        self.assertEqual(r.status, EXIT_ESC)
        menus = r.key_screens()
        # the menu of the new pass: redrawn whole, marker back on the first item
        self.assertEqual(marker_rows(menus[-1]), [4])
        self.assertEqual(menus[-1].rows, menus[0].rows)

    def test_help_page(self):
        r = self.ws.run("listdel", "DOWN F1 ESC F1 x SPACE", self.mdisk())
        self.assertEqual(r.status, EXIT_SCRIPT_END)
        screens = r.key_screens()
        before, help_page, after = screens[1], screens[2], screens[-1]
        self.assertGolden(help_page.golden_text(), "frame/listdel_help.txt")
        for s in screens[3:-1]:  # ESC, F1 and x leave the page as it is
            self.assertEqual(s.rows, help_page.rows)
        # SPACE closes it: the menu underneath is unchanged, the marker redrawn where it was
        self.assertEqual(after.rows, before.rows)
        self.assertEqual(after.attrs, before.attrs)

    def test_help_line_limits(self):
        seventy_two = "a" * 71 + "b"
        seventy_three = "c" * 72 + "d"
        cases = [
            # (help lines, expected text of the first interior rows)
            (["2                          3", seventy_two, "next"], [seventy_two, "next"]),
            (["2                          3", seventy_three, "next"], [seventy_three, ""]),
            (["2                          1", "never"], [""]),
            (["2                          30"] + ["line %d" % n for n in range(2, 40)],
             ["line %d" % n for n in range(2, 22)]),
            (["2                          9", "only"], ["only", ""]),  # rows the file lacks show nothing
        ]
        for lines, expected in cases:
            with self.subTest(first=lines[0], second=lines[1][:10]):
                r = self.ws.run("listdel", "F1", self.mdisk(help_lines=lines))
                page = r.last
                shown = [page.at(3 + i, 3, 73).rstrip() for i in range(len(expected))]
                self.assertEqual(shown, expected)

    def test_long_help_line_goes_on_as_the_next_line(self):
        lines = ["3                          3", "x" * 80, "third"]
        r = self.ws.run("listdel", "F1", self.mdisk(help_lines=lines))
        # line 2 is read as 74 characters and line 3 is its rest: "xxxxxx" and its line end
        self.assertEqual(r.last.at(3, 3, 10), "xxxxxx    ")

    def test_help_file_that_cannot_be_opened_is_fatal_and_named(self):
        cases = [
            # (what stands in the help file's place, its reason)
            (None, "No such file or directory"),
            ("folder", "a folder, not a file"),
        ]
        for program, help_name in HELP.items():
            for stand_in, reason in cases:
                with self.subTest(program=program, stand_in=stand_in):
                    disk = self.ws.disk("%s-%s" % (program, stand_in))
                    if stand_in == "folder":
                        os.makedirs(os.path.join(disk, help_name), exist_ok=True)
                    r = self.ws.run(program, "ESC", disk)
                    self.assertFatal(r, "can't open file", "HELP_FILE", "%s: %s" % (help_name, reason))
                    self.assertEqual(r.last.rows, [" " * 80] * 25)

    def test_forty_column_mode_is_fatal(self):
        r = self.ws.run("saveload", "ESC", self.mdisk(HELP["saveload"]), env={"SCISCORE_VIDEO_MODE": "1"})
        self.assertFatal(r, "video must be in 80 column text mode", "main")
        self.assertEqual(r.screens[0].event, "exit")  # before anything is drawn

    def test_monochrome_mode_draws_the_same_menu(self):
        colour = self.ws.run("listdel", "ESC", self.mdisk())
        mono = self.ws.run("listdel", "ESC", self.mdisk(), env={"SCISCORE_VIDEO_MODE": "7"})
        self.assertEqual(mono.screens[0].mode, 7)
        self.assertEqual(mono.screens[0].rows, colour.screens[0].rows)


class NoTerminalTest(E2ETest):

    def test_without_terminal_or_script_one_line_and_nonzero_exit(self):
        disk = self.ws.disk("mdisk", help_file("saveload"))
        env = program_env()
        for program in ("listdel", "saveload"):
            with self.subTest(program=program):
                proc = subprocess.run([os.path.join(BIN, program)], cwd=disk, env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                self.assertNotEqual(proc.returncode, 0)
                self.assertEqual(proc.stdout, b"")
                self.assertEqual(proc.stderr.count(b"\n"), 1)
                self.assertIn(b"terminal", proc.stderr)


if __name__ == "__main__":
    main()
