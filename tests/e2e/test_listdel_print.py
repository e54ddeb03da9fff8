"""listdel items A and B: the list screen, the F9 prompt, the printer check and
the printed score sheet, through every kind of printer the PC offers."""

import os
import subprocess
import time

from harness import BIN, GOLDEN, E2ETest, EXIT_ESC, EXIT_SCRIPT_END, main, program_env, read_bytes
from disks import CLASS_1, ManagementDisk, Student, help_file, saved_line, topic_answers

IN_PROGRESS_RULE = "  " + "=" * 72 + " \n"


def in_progress_block(name):
    name_part = name if len(name) >= 23 else name + "\n"
    return "   STUDENT: " + name_part + " \n    Test in Progress \n" + IN_PROGRESS_RULE + " \n"


class ListdelPrintTest(E2ETest):

    def printer(self):
        return self.ws.path("lpt1.prn")

    def run_list(self, management, keys, env=None, printer=None):
        disk = management.make(self.ws)
        settings = {"SCISCORE_PRINTER": printer or self.printer()}
        settings.update(env or {})
        return self.ws.run("listdel", keys, disk, env=settings)

    def printed(self, path=None):
        path = path or self.printer()
        return read_bytes(path) if os.path.exists(path) else None

    def test_whole_sheet(self):
        r = self.run_list(CLASS_1, "a F9 ESC")
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertGoldenBytes(self.printed(), "listdel/sheet_test1.prn")
        # Back at the menu after the one print run.
        self.assertEqual(r.key_screens()[-1].row(4)[17:21], "[X]A")

    def test_list_screen_with_the_f9_prompt(self):
        r = self.run_list(CLASS_1, "a")
        self.assertEqual(r.status, EXIT_SCRIPT_END)
        prompt = r.key_screens()[1]
        self.assertGolden(prompt.golden_text(), "listdel/list_screen.txt")

    def test_other_keys_at_the_prompt_are_ignored_and_esc_prints_nothing(self):
        r = self.run_list(CLASS_1, "a ENTER SPACE x F1 F8 SHIFT-F12 UP ESC")
        self.assertEqual(r.status, EXIT_SCRIPT_END)
        screens = r.key_screens()
        for s in screens[2:-1]:
            self.assertEqual(s.rows, screens[1].rows)
        self.assertEqual(screens[-1].row(4)[17:21], "[X]A")  # ESC went back to the menu
        self.assertIsNone(self.printed())

    def test_sheet_without_a_complete_student_has_no_class_block(self):
        disk = ManagementDisk(2, [
            Student(4, "LEE, AMY", 1, topic_answers(16, 12, 12)),
            Student(30, "HENDERSON, MARGARET ANN", 5, topic_answers(0, 0, 0)),
            Student(31, "MISSING, FILE", 8, topic_answers(16, 12, 12), has_file=False),
        ])
        r = self.run_list(disk, "b F9")
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        expected = ("\n\n\n   ACT SCIENCE TEST # 2 SCORES\n   ===========================\n\n"
                    + in_progress_block("LEE, AMY") + in_progress_block("HENDERSON, MARGARET ANN"))
        self.assertEqual(self.printed(), expected.encode("ascii"))

    def test_only_student_in_slot_32(self):
        disk = ManagementDisk(2, [Student(32, "LAST, SLOT", 8, topic_answers(16, 12, 12))])
        r = self.run_list(disk, "b F9")
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        prompt = r.key_screens()[1]
        self.assertEqual(prompt.row(19)[43:75], saved_line("LAST, SLOT", 8, 40))
        sheet = self.printed().decode("ascii")
        self.assertIn("   STUDENT: LAST, SLOT\n \n   Total Questions         =  40\n", sheet)
        self.assertIn("   Number of Students in Class =   1 \n", sheet)

    def test_no_students_on_file(self):
        empty = ManagementDisk(1, [], free={1: "*GONE, STUDENT          comp. 35"})
        for keys, status in (("a SPACE", EXIT_SCRIPT_END), ("a ESC", EXIT_ESC)):
            with self.subTest(keys=keys):
                r = self.run_list(empty, keys)
                self.assertEqual(r.status, status)
                box = r.key_screens()[1]
                self.assertEqual(box.at(18, 29, 19), "NO STUDENTS on FILE")
                self.assertEqual(box.attr(18, 29), "E")
                self.assertEqual(box.at(21, 22, 35), "<SPACE BAR> CONTINUE :  <ESC> EXIT ")
                if status == EXIT_ESC:
                    self.assertEqual(r.last.rows, box.rows)  # the box stays on screen
                else:
                    self.assertEqual(r.last.rows, r.key_screens()[0].rows)  # the menu again
                self.assertIsNone(self.printed())

    def test_printer_not_ready_and_esc(self):
        cases = [("busy", "     PRINTER BUSY"), ("offline", " PRINTER NOT SELECTED")]
        for status, message in cases:
            with self.subTest(status=status):
                r = self.run_list(CLASS_1, "a F9 ESC", env={"SCISCORE_PRINTER_STATUS": status})
                self.assertEqual(r.status, EXIT_ESC)
                shown = r.last
                self.assertEqual(shown.at(19, 20, len(message)), message)
                self.assertEqual(shown.attr(19, 22), "P")
                self.assertEqual(shown.at(20, 20, 23), "<Space Bar to Continue>")
                self.assertEqual(shown.attr(20, 20), "P")
                self.assertIsNone(self.printed())

    def test_unopenable_file_printer_is_not_selected(self):
        printer = self.ws.path("no-such-folder", "lpt1.prn")
        r = self.run_list(CLASS_1, "a F9 SPACE", printer=printer)
        self.assertEqual(r.status, EXIT_SCRIPT_END)
        screens = r.key_screens()
        self.assertEqual(screens[2].at(19, 20, 21), " PRINTER NOT SELECTED")
        # SPACE takes the box down: the list screen and its prompt again.
        self.assertEqual(screens[3].rows, screens[1].rows)
        self.assertEqual(screens[3].attrs, screens[1].attrs)
        self.assertFalse(os.path.exists(os.path.dirname(printer)))

    def test_not_ready_then_ready_prints_once(self):
        """The printer is a file in a folder that does not exist at the first
        F9 (not selected); the folder is made while the program waits at the
        F9 prompt again, and the second F9 prints. The keys come through a
        pipe, so the test acts between the two presses."""
        disk = CLASS_1.make(self.ws)
        printer = self.ws.path("lpt", "sheet.prn")
        fifo = self.ws.path("keys.fifo")
        screen = self.ws.path("live-screen.txt")
        os.mkfifo(fifo)
        env = program_env({"SCISCORE_KEYS": fifo, "SCISCORE_SCREEN": screen, "SCISCORE_PRINTER": printer})
        proc = subprocess.Popen([os.path.join(BIN, "listdel")], cwd=disk, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            with open(fifo, "w") as keys:
                keys.write("a F9 SPACE\n")
                keys.flush()
                # menu, list prompt, printer message, list prompt again
                self.wait_for_dumps(screen, 4, proc)
                self.assertIsNone(self.printed(printer))
                os.mkdir(os.path.dirname(printer))
                keys.write("F9\n")
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, EXIT_SCRIPT_END, err)
        # Exactly the sheet of one run: every complete student counted once.
        self.assertGoldenBytes(self.printed(printer), "listdel/sheet_test1.prn")

    def wait_for_dumps(self, screen, count, proc):
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(screen):
                with open(screen, encoding="utf-8") as f:
                    if sum(1 for line in f if line.startswith("=== listdel key ")) >= count:
                        return
            self.assertIsNone(proc.poll(), "the program ended early")
            time.sleep(0.02)
        self.fail("the program did not come back to the F9 prompt")

    def test_command_printer(self):
        out = self.ws.path("piped.prn")
        r = self.run_list(CLASS_1, "a F9", printer="|/bin/cat > '%s'" % out)
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        self.assertGoldenBytes(read_bytes(out), "listdel/sheet_test1.prn")
        # A command that reads nothing does not end the program.
        r = self.run_list(CLASS_1, "a F9", printer="|exit 0")
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)

    def test_file_printer_appends_each_run(self):
        with open(self.printer(), "wb") as f:
            f.write(b"EARLIER JOB\n")
        r = self.run_list(CLASS_1, "a F9 a F9 ESC")
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        sheet = read_bytes(os.path.join(GOLDEN, "listdel", "sheet_test1.prn"))
        self.assertEqual(self.printed(), b"EARLIER JOB\n" + sheet + sheet)

    def test_relative_printer_path_stays_where_the_program_started(self):
        start = CLASS_1.make(self.ws, "start")
        other = CLASS_1.make(self.ws, "other")
        r = self.ws.run("listdel", "DISK %s\na F9" % other, start, env={"SCISCORE_PRINTER": "sheet.prn"})
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(other, "sheet.prn")))
        self.assertGoldenBytes(read_bytes(os.path.join(start, "sheet.prn")), "listdel/sheet_test1.prn")

    def test_relative_printer_path_stays_across_exec(self):
        """The teacher starts manage.exe in the class folder, whose list of
        disks puts the management disk into the drive; manage.exe starts
        listdel there. The relative printer file is still the one in the
        class folder, not one on the management disk."""
        subprocess.run([os.path.join(BIN, "sciscore-mkdisk"), "management", self.ws.path("class", "management")],
                       check=True, capture_output=True)
        disk = CLASS_1.make(self.ws, os.path.join("class", "management"))
        # The list of disks is absolute: the printer's setting alone needs
        # the folder handed on.
        r = self.ws.run(os.path.join(BIN, "manage.exe"), "a a F9 ESC ESC", self.ws.path("class"),
                        env={"SCISCORE_DISKS": self.ws.path("class", "management"), "SCISCORE_PRINTER": "sheet.prn"})
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertIn(("listdel.exe", "management"), [(s.program, s.disk) for s in r.screens])
        self.assertFalse(os.path.exists(os.path.join(disk, "sheet.prn")))
        self.assertGoldenBytes(read_bytes(self.ws.path("class", "sheet.prn")), "listdel/sheet_test1.prn")

    def test_fatal_contexts(self):
        no_key = ManagementDisk(1, CLASS_1.students, key=False)
        cases = [
            # (disk folder files, keys, message, context)
            (help_file("listdel"), "a", "can't open file", "READ_FILE"),
            (help_file("listdel"), "b", "can't open file", "READ_FILE"),
            (no_key.files(), "a F9", "can't open file", "READ_SCORES"),
            (dict(no_key.files(), **{"as_act.dat": b""}), "a F9", "I/O error", "READ_SCORES"),
        ]
        for n, (files, keys, message, context) in enumerate(cases):
            with self.subTest(keys=keys, context=context):
                disk = self.ws.disk("fatal%d" % n, files)
                r = self.ws.run("listdel", keys, disk, env={"SCISCORE_PRINTER": self.printer()})
                self.assertFatal(r, message, context)
                self.assertIsNone(self.printed())  # before anything is printed


if __name__ == "__main__":
    main()
