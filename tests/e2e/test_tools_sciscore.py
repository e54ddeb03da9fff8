"""sciscore [CLASS]: the one command that starts the system, on a class's
management disk with every disk of the class in the drive's list."""

import os
import subprocess

from harness import BIN, E2ETest, EXIT_ESC, main

MKDISK = os.path.join(BIN, "sciscore-mkdisk")
SCISCORE = os.path.join(BIN, "sciscore")

# Around the drive's list from the management disk: back to the last disk,
# forward twice; the disk in the drive at each key, then at the exit.
ROUND = "SHIFT-F12 F12 F12 ESC"
ROUND_DISKS = ["management", "test2-01", "management", "test1-01", "test1-01"]


class SciscoreTest(E2ETest):

    def make_class(self, name="class-a", *counts):
        folder = self.ws.path(name)
        p = subprocess.run([MKDISK, "class", folder] + list(counts or ("--test1", "2", "--test2", "1")),
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return folder

    def assertMenuRound(self, r):
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual([s.program for s in r.screens], ["manage.exe"] * len(ROUND_DISKS))
        self.assertEqual([s.disk for s in r.screens], ROUND_DISKS)
        self.assertIsNotNone(r.screens[0].find("SCIENCE MANAGEMENT SYSTEM - [Main Menu]"))

    def test_a_class_named_from_anywhere(self):
        folder = self.make_class()
        elsewhere = self.ws.disk("elsewhere")
        for name in (folder, os.path.relpath(folder, elsewhere), os.path.join(folder, "management")):
            with self.subTest(name=name):
                self.assertMenuRound(self.ws.run(SCISCORE, ROUND, elsewhere, args=[name]))

    def test_in_a_class_folder_or_its_management_disk(self):
        folder = self.make_class()
        for cwd in (folder, os.path.join(folder, "management")):
            with self.subTest(cwd=cwd):
                # The class's list wins over one the environment had.
                r = self.ws.run(SCISCORE, ROUND, cwd, env={"SCISCORE_DISKS": "/nowhere"})
                self.assertMenuRound(r)

    def test_a_management_disk_outside_a_class(self):
        """A management disk whose folder is in no class (beside another
        management disk) starts there, with the list the environment has,
        if any."""
        shared = self.ws.disk("shared")
        for name in ("one", "two"):
            p = subprocess.run([MKDISK, "management", os.path.join(shared, name)], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
        disk = os.path.join(shared, "one")
        r = self.ws.run(SCISCORE, "F12 ESC", disk)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual([s.disk for s in r.screens], ["-", "-", "-"])
        t = self.ws.disk("t")
        r = self.ws.run(SCISCORE, "F12 ESC", disk, env={"SCISCORE_DISKS": disk + ":" + t})
        self.assertEqual([s.disk for s in r.screens], ["one", "t", "t"])

    def test_outside_any_disk_it_says_what_to_do(self):
        """One paragraph on how to make a class and start it, and no screen;
        a test disk is no place to start either."""
        folder = self.make_class()
        for cwd in (self.ws.disk("home"), os.path.join(folder, "test1-01")):
            with self.subTest(cwd=cwd):
                r = self.ws.run(SCISCORE, "ESC", cwd)
                self.assertEqual(r.status, 1)
                self.assertEqual(r.screens, [])
                text = r.stderr.decode()
                self.assertIn("sciscore-mkdisk class", text)
                self.assertIn("sciscore ~/science/class-a", text)
                self.assertLessEqual(len(text.splitlines()), 8)
                self.assertNotIn("ERROR", text + r.stdout.decode())

    def test_a_class_that_cannot_start(self):
        """No management disk, two of them, a management disk without its
        menu, a folder that is not there, a wrong command line: a line that
        says so, and no screen."""
        none = self.ws.disk("none")
        subprocess.run([MKDISK, "test1", os.path.join(none, "t1")], check=True, capture_output=True)
        two = self.make_class("two")
        subprocess.run([MKDISK, "management", os.path.join(two, "second")], check=True, capture_output=True)
        bare = self.make_class("bare")
        os.remove(os.path.join(bare, "management", "manage.exe"))
        cases = [
            ([none], 1, "holds no management disk"),
            ([two], 1, "holds 2 management disks"),
            ([bare], 1, "holds no manage.exe"),
            ([self.ws.path("gone")], 1, "cannot find"),
            (["--frobnicate"], 2, "unknown option --frobnicate"),
            ([two, bare], 2, "one class at a time"),
        ]
        for args, status, says in cases:
            with self.subTest(args=args):
                r = self.ws.run(SCISCORE, "ESC", self.ws.root, args=args)
                self.assertEqual(r.status, status)
                self.assertIn(says, r.stderr.decode())
                self.assertEqual(r.screens, [])

    def test_help_and_version(self):
        p = subprocess.run([SCISCORE, "--help"], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0)
        self.assertTrue(p.stdout.startswith("usage: sciscore [CLASS]"), p.stdout)
        p = subprocess.run([SCISCORE, "--version"], capture_output=True, text=True)
        self.assertRegex(p.stdout, r"^sciscore \d+\.\d+\.\d+\n$")


if __name__ == "__main__":
    main()
