"""sciscore-mkdisk: the disks it makes, the keys it takes, the disks it refuses."""

import os
import subprocess

from harness import BIN, E2ETest, EXIT_ESC, SOURCE, main, read_bytes
from disks import SAMPLE_KEY_CORRECT, SAMPLE_KEY_TOPICS, roster, roster_bytes

MKDISK = os.path.join(BIN, "sciscore-mkdisk")
DATA = os.path.join(SOURCE, "data")

FREE_ROSTER = roster_bytes(roster())

# The sample key of Test 1 that the disk maker writes by default.
ANSWERS, TOPICS = SAMPLE_KEY_CORRECT, SAMPLE_KEY_TOPICS

MANAGEMENT_FILES = ["as_ac2.dat", "as_act.dat", "listdel.exe", "manage.exe", "manage.hlp", "mang1.hlp",
                    "mang2.hlp", "saveload.exe", "sci1.dat", "sci2.dat", "smang.txt"]


def mkdisk(*args):
    return subprocess.run([MKDISK] + list(args), capture_output=True, text=True)


class MkdiskTest(E2ETest):

    def test_management_disk(self):
        disk = self.ws.path("m")
        p = mkdisk("management", disk)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(sorted(os.listdir(disk)), MANAGEMENT_FILES)
        self.assertEqual(read_bytes(os.path.join(disk, "sci1.dat")), FREE_ROSTER)
        self.assertEqual(read_bytes(os.path.join(disk, "sci2.dat")), FREE_ROSTER)
        for name in ("as_act.dat", "as_ac2.dat", "mang1.hlp", "mang2.hlp", "manage.hlp"):
            self.assertEqual(read_bytes(os.path.join(disk, name)), read_bytes(os.path.join(DATA, name)), name)
        # the sample key as the programs read it: title, CR LF, 80 digits, no line end
        self.assertEqual(read_bytes(os.path.join(disk, "as_act.dat")),
                         b"SCIENCE TEST #1 KEY\r\n" + (ANSWERS + TOPICS).encode())
        # the programs are copies, so the disk stands on its own
        for name, built in (("manage.exe", "manage.exe"), ("listdel.exe", "listdel"), ("saveload.exe", "saveload")):
            path = os.path.join(disk, name)
            self.assertFalse(os.path.islink(path))
            self.assertTrue(os.access(path, os.X_OK))
            self.assertEqual(read_bytes(path), read_bytes(os.path.join(BIN, built)), name)

    def test_test_disks(self):
        for kind, files in (("test1", ["as_mn1.exe", "science1.txt"]), ("test2", ["as_mn2.exe", "science2.txt"])):
            with self.subTest(kind=kind):
                disk = self.ws.path(kind)
                p = mkdisk(kind, disk)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(sorted(os.listdir(disk)), files)
                self.assertTrue(os.access(os.path.join(disk, files[0]), os.X_OK))

    def test_makes_the_folders_above_the_disk(self):
        cases = [
            # folder, relative to the workspace: two missing levels, a doubled
            # and a trailing slash, below a folder that exists
            "science/anna",
            "class//2024/bob/",
        ]
        for folder in cases:
            with self.subTest(folder=folder):
                p = mkdisk("test1", self.ws.path(folder))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(sorted(os.listdir(self.ws.path(folder))), ["as_mn1.exe", "science1.txt"])
        # relative to where the tool runs
        p = subprocess.run([MKDISK, "management", "term/room-12"], cwd=self.ws.root, capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(sorted(os.listdir(self.ws.path("term", "room-12"))), MANAGEMENT_FILES)

    def test_folders_above_that_cannot_be_made(self):
        self.ws.disk("stick", {"notes.txt": ["mine"]})
        p = mkdisk("test1", self.ws.path("stick", "notes.txt", "anna"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("%s is not a folder" % self.ws.path("stick", "notes.txt"), p.stderr)
        self.assertEqual(os.listdir(self.ws.path("stick")), ["notes.txt"])
        # a refused key makes no folder at all, above the disk either
        key = self.ws.path("key.txt")
        with open(key, "wb") as f:
            f.write(b"")
        p = mkdisk("--key1", key, "management", self.ws.path("never", "m"))
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(self.ws.path("never")))

    def test_refuses_a_disk_that_holds_data(self):
        cases = [
            ("management", "smang.txt"), ("management", "science2.txt"), ("test1", "sci1.dat"),
            ("test2", "ss_act.dat"), ("management", "ss_ac2.x07"), ("test1", "as_act.dat"),
        ]
        for kind, name in cases:
            with self.subTest(kind=kind, name=name):
                disk = self.ws.disk("d-" + name, {name: ["kept"]})
                p = mkdisk(kind, disk)
                self.assertEqual(p.returncode, 1)
                self.assertIn("already holds a disk's data (%s)" % name, p.stderr)
                self.assertIn("nothing was written", p.stderr)
                self.assertEqual(os.listdir(disk), [name])
                self.assertEqual(read_bytes(os.path.join(disk, name)), b"kept\r\n")

    def test_a_made_disk_is_not_made_again(self):
        disk = self.ws.path("m")
        mkdisk("management", disk)
        with open(os.path.join(disk, "sci1.dat"), "ab") as f:
            f.write(b"ANNA\r\n")
        before = read_bytes(os.path.join(disk, "sci1.dat"))
        for kind in ("management", "test1"):
            p = mkdisk(kind, disk)
            self.assertEqual(p.returncode, 1)
            self.assertIn("as_ac2.dat, as_act.dat, sci1.dat, sci2.dat, smang.txt", p.stderr)
        self.assertEqual(read_bytes(os.path.join(disk, "sci1.dat")), before)

    def test_other_files_do_not_stop_it(self):
        disk = self.ws.disk("stick", {"notes.txt": ["mine"]})
        p = mkdisk("test1", disk)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(sorted(os.listdir(disk)), ["as_mn1.exe", "notes.txt", "science1.txt"])

    def test_teacher_keys(self):
        # blanks and line ends between digits, LF line ends and a Ctrl-Z are fine
        key1 = self.ws.path("key1.txt")
        with open(key1, "wb") as f:
            f.write(b"MY CLASS KEY 1\n" + " ".join(ANSWERS[i:i + 10] for i in range(0, 40, 10)).encode() +
                    b"\r\n" + TOPICS.encode() + b"\n\x1aold rest")
        key2 = self.ws.path("key2.txt")
        with open(key2, "wb") as f:
            f.write(b"KEY 2\r\n" + TOPICS[::-1].encode().replace(b"3", b"4") + b"\n" + TOPICS.encode())
        disk = self.ws.path("m")
        p = mkdisk("--key1", key1, "--key2", key2, "management", disk)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read_bytes(os.path.join(disk, "as_act.dat")),
                         b"MY CLASS KEY 1\r\n" + (ANSWERS + TOPICS).encode())
        self.assertEqual(read_bytes(os.path.join(disk, "as_ac2.dat")),
                         b"KEY 2\r\n" + (TOPICS[::-1].replace("3", "4") + TOPICS).encode())

    def test_bad_keys_are_refused_before_anything_is_written(self):
        good = ANSWERS + TOPICS
        cases = [
            (b"", "needs a title line"),
            (b"T\n" + good[:79].encode(), "79 digits after the title line"),
            (b"T\n" + good.encode() + b"1", "81 digits after the title line"),
            (b"T\n" + (ANSWERS + TOPICS).encode().replace(b"2", b"x", 1), "'x' is not a digit"),
            (b"T\n" + ("5" + good[1:]).encode(), "question 1 has answer 5; answers are 1 to 4"),
            (b"T\n" + ("0" + good[1:]).encode(), "question 1 has answer 0"),
            (b"T\n" + (ANSWERS + TOPICS[:39] + "4").encode(), "question 40 has topic 4; topics are 1 to 3"),
            (b"T\n" + (ANSWERS + TOPICS.replace("3", "1")).encode(), "has topic 3; every topic needs"),
            (b"A" * 23 + b"\n" + good.encode(), "the title line has 23 characters; at most 22"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                key = self.ws.path("key.txt")
                with open(key, "wb") as f:
                    f.write(data)
                disk = self.ws.path("never")
                p = mkdisk("--key2", key, "management", disk)
                self.assertEqual(p.returncode, 1)
                self.assertIn(message, p.stderr)
                self.assertFalse(os.path.exists(disk))
        p = mkdisk("--key1", self.ws.path("missing.txt"), "management", self.ws.path("never"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("cannot read answer key", p.stderr)

    def test_command_line(self):
        cases = [
            ((), 2, "usage:"),
            (("floppy", "x"), 2, "unknown kind of disk 'floppy'"),
            (("--key1", "k", "test1", "x"), 2, "answer keys go on a management disk only"),
            (("--colour", "test1", "x"), 2, "unknown option --colour"),
            (("test1",), 2, "usage:"),
            (("--key1",), 2, "--key1 needs a file"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                p = mkdisk(*args)
                self.assertEqual(p.returncode, status)
                self.assertIn(message, p.stderr)
        p = mkdisk("--help")
        self.assertEqual(p.returncode, 0)
        self.assertIn("usage: sciscore-mkdisk", p.stdout)
        p = mkdisk("--programs", self.ws.path("nowhere"), "test1", self.ws.path("x"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("cannot find the program as_mn1.exe", p.stderr)
        self.assertFalse(os.path.exists(self.ws.path("x")))

    def test_both_programs_read_the_disks_it_makes(self):
        m, t1, t2 = self.ws.path("m"), self.ws.path("t1"), self.ws.path("t2")
        for kind, disk in (("management", m), ("test1", t1), ("test2", t2)):
            mkdisk(kind, disk)
        # listdel: the help page, then every command finds an empty roster
        r = self.ws.run(os.path.join(m, "listdel.exe"), "F1 SPACE a SPACE b SPACE c SPACE d SPACE ESC", m)
        self.assertEqual(r.status, EXIT_ESC, r.stdout)
        self.assertEqual(sum(1 for s in r.key_screens() if s.find("NO STUDENTS on FILE")), 4)
        # saveload: both loads find no students
        r = self.ws.run(os.path.join(m, "saveload.exe"), "F1 SPACE c SPACE d SPACE ESC", m)
        self.assertEqual(r.status, EXIT_ESC, r.stdout)
        self.assertEqual(sum(1 for s in r.key_screens() if s.find("NO STUDENTS on FILE")), 2)
        # and each save takes its test disk by the label, to find no record on it yet
        for item, disk, title in (("a", t1, "#1"), ("b", t2, "#2")):
            with self.subTest(item=item):
                r = self.ws.run(os.path.join(m, "saveload.exe"), "%s\nDISK %s\nSPACE ESC\n" % (item, disk), m)
                self.assertEqual(r.status, EXIT_ESC, r.stdout)
                self.assertIsNotNone(r.last.find("ERROR reading ACT SCIENCE TEST %s disk" % title))

if __name__ == "__main__":
    main()
