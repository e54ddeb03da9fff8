"""The folders of SCISCORE_DISKS: one that is not there yet (a stick plugged
in later) is an empty drive until it comes, and relative folders are taken
from where the first program of the system started, across exec too."""

import os
import shutil
import subprocess

from disks import Disks, record, record_name
from harness import BIN, E2ETest, EXIT_ESC, main, program_env, read_bytes
from live import LiveRun


class DriveFoldersTest(E2ETest):

    def test_a_stick_plugged_in_later_is_read_once_it_is_there(self):
        disks = Disks(self.ws)
        m = disks.management()
        stick = self.ws.path("stick")
        run = LiveRun(self.ws, "saveload", m, env={"SCISCORE_DISKS": m + ":" + stick})
        try:
            # The save asks for the test disk; F12 puts the stick in, which is
            # not there: its label check fails as on an empty drive.
            run.keys("a F12 SPACE")
            screens = run.wait_for_key_screens(4)
        except AssertionError:
            run.kill()
            raise
        self.assertEqual(screens[2].disk, "stick")
        self.assertTrue(screens[2].header.endswith(" missing"), screens[2].header)
        self.assertIsNotNone(screens[3].find("NOT a ACT SCIENCE TEST #1 disk"), screens[3].text())
        self.assertTrue(screens[3].header.endswith(" missing"))
        # Plugged in now: the next key finds it, and the save goes through.
        disks.test(name="stick", record_bytes=record("ANNA"))
        run.keys("SPACE SPACE SHIFT-F12 SPACE ESC")
        r = run.finish()
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertFalse(r.key_screens()[4].header.endswith(" missing"))
        saved = record("ANNA", slot=1)
        self.assertEqual(read_bytes(os.path.join(stick, "ss_act.dat")), saved)
        self.assertEqual(read_bytes(os.path.join(m, record_name(1, 1))), saved)

    def test_a_stick_taken_out_and_put_back_between_two_keys(self):
        # The stick's folder goes and comes back (made again, a new folder
        # under the same path) while the save waits at its prompt: the drive
        # follows the folder, and the save reads the stick put back.
        disks = Disks(self.ws)
        m = disks.management()
        stick = disks.test(name="stick", record_bytes=record("FIRST"))
        run = LiveRun(self.ws, "saveload", m, env={"SCISCORE_DISKS": m + ":" + stick})
        try:
            run.keys("a F12")
            run.wait_for_key_screens(3)
            shutil.rmtree(stick)
            disks.test(name="stick", record_bytes=record("PUT BACK"))
            run.keys("SPACE SHIFT-F12 SPACE ESC")
            r = run.finish()
        except AssertionError:
            run.kill()
            raise
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        saved = record("PUT BACK", slot=1)
        self.assertEqual(read_bytes(os.path.join(stick, "ss_act.dat")), saved)
        self.assertEqual(read_bytes(os.path.join(m, record_name(1, 1))), saved)

    def test_a_missing_first_disk_starts_with_the_next_one_there(self):
        disks = Disks(self.ws)
        m = disks.management()
        elsewhere = self.ws.disk("elsewhere")
        stick = self.ws.path("stick")
        r = self.ws.run("saveload", "F12 F12 ESC", elsewhere, env={"SCISCORE_DISKS": stick + ":" + m})
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual([(s.disk, s.header.endswith(" missing")) for s in r.key_screens()],
                         [("mdisk", False), ("stick", True), ("mdisk", False)])

    def test_relative_folders_across_exec(self):
        # The class folder holds the disks; the system starts there with a
        # list relative to it, and every program started by exec keeps it.
        for kind, name in (("management", "management"), ("test1", "anna")):
            subprocess.run([os.path.join(BIN, "sciscore-mkdisk"), kind, self.ws.path("class", name)],
                           check=True, capture_output=True)
        keys = "a F12 SHIFT-F12 e b F12 ESC"
        r = self.ws.run(os.path.join(BIN, "manage.exe"), keys, self.ws.path("class"),
                        env={"SCISCORE_DISKS": "management:anna"})
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        events = [(s.program, s.event, s.disk) for s in r.screens]
        self.assertEqual(events, [
            ("manage.exe", "key", "management"), ("manage.exe", "exec listdel.exe", "management"),
            ("listdel.exe", "key", "management"), ("listdel.exe", "key", "anna"),
            ("listdel.exe", "key", "management"), ("listdel.exe", "exec manage.exe", "management"),
            ("manage.exe", "key", "management"), ("manage.exe", "exec saveload.exe", "management"),
            ("saveload.exe", "key", "management"), ("saveload.exe", "key", "anna"),
            ("saveload.exe", "exit", "anna"),
        ])


    def test_a_start_folder_handed_on_for_another_list_is_not_taken(self):
        # A program started from inside a session of another list inherits
        # that session's start folder: its own relative folders are taken
        # from where it starts all the same.
        disks = Disks(self.ws)
        disks.management("class/management")
        os.makedirs(self.ws.path("other", "management"))  # no help file: not a disk of this class
        record_path = self.ws.path("start-record")
        with open(record_path, "wb") as f:
            f.write(b"sciscore start folder\0" + self.ws.path("other").encode() + b"\0management:anna\0")
        keys = self.ws.path("keys.txt")
        with open(keys, "w") as f:
            f.write("ESC\n")
        fd = os.open(record_path, os.O_RDONLY)
        try:
            os.dup2(fd, 62)
            r = subprocess.run([os.path.join(BIN, "saveload")], cwd=self.ws.path("class"), pass_fds=(62,),
                               env=program_env({"SCISCORE_KEYS": keys, "SCISCORE_DISKS": "management"}),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        finally:
            os.close(62)
            os.close(fd)
        self.assertEqual(r.returncode, EXIT_ESC, (r.stdout, r.stderr))


class KeyScriptErrorTest(E2ETest):

    def test_control_bytes_of_a_bad_item_are_shown_escaped(self):
        disks = Disks(self.ws)
        m = disks.management()
        r = self.ws.run("saveload", "a \x1b[2J\x07 ESC", m)
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, b"sciscore: key script: unknown key: \\x1b[2J\\x07\n")


if __name__ == "__main__":
    main()
