"""sciscore-mkdisk: the disks it makes, the keys it takes, the disks it refuses."""

import grp
import os
import pwd
import shutil
import stat
import subprocess

from harness import BIN, E2ETest, EXIT_ESC, SOURCE, main, read_bytes
from disks import SAMPLE_KEY_CORRECT, SAMPLE_KEY_TOPICS, record, roster, roster_bytes

MKDISK = os.path.join(BIN, "sciscore-mkdisk")
DATA = os.path.join(SOURCE, "data")

FREE_ROSTER = roster_bytes(roster())

# The sample key of Test 1 that the disk maker writes by default.
ANSWERS, TOPICS = SAMPLE_KEY_CORRECT, SAMPLE_KEY_TOPICS

MANAGEMENT_FILES = [".sciscore-lock", "as_ac2.dat", "as_act.dat", "listdel.exe", "manage.exe", "manage.hlp",
                    "mang1.hlp", "mang2.hlp", "saveload.exe", "sci1.dat", "sci2.dat", "smang.txt"]
TEST1_FILES = [".sciscore-lock", "as_mn1.exe", "science1.txt"]
TEST2_FILES = [".sciscore-lock", "as_mn2.exe", "science2.txt"]


def mkdisk(*args):
    return subprocess.run([MKDISK] + list(args), capture_output=True, text=True)


def mkdisk_failing(call, n, *args):
    """The disk maker with the n-th call of the kind failing (ENOSPC), as on
    a disk that fills up."""
    return subprocess.run(["strace", "-qq", "-f", "-e", "trace=" + call, "-e",
                           "inject=%s:error=ENOSPC:when=%d" % (call, n), "--", MKDISK] + list(args),
                          capture_output=True, text=True)


def staging_left(folder):
    return [n for n in os.listdir(folder) if "sciscore-mkdisk" in n]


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
        for kind, files in (("test1", TEST1_FILES), ("test2", TEST2_FILES)):
            with self.subTest(kind=kind):
                disk = self.ws.path(kind)
                p = mkdisk(kind, disk)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(sorted(os.listdir(disk)), files)
                self.assertTrue(os.access(os.path.join(disk, files[1]), os.X_OK))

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
                self.assertEqual(sorted(os.listdir(self.ws.path(folder))), TEST1_FILES)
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

    def test_data_in_another_case_is_seen(self):
        # a FAT stick written on another system keeps its names in capitals
        for name in ("SCI1.DAT", "Smang.Txt", "SS_AC2.X07"):
            with self.subTest(name=name):
                disk = self.ws.disk("d-" + name, {name: ["kept"]})
                p = mkdisk("management", disk)
                self.assertEqual(p.returncode, 1)
                self.assertIn("already holds a disk's data (%s)" % name, p.stderr)
                self.assertEqual(os.listdir(disk), [name])

    def test_a_failure_leaves_no_half_made_disk(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        # a new folder: not made at all, and no staging folder left beside it
        for n in (1, 4, 9):
            with self.subTest(write=n):
                p = mkdisk_failing("write", n, "management", self.ws.path("class", "m"))
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn("No space left on device; nothing was written", p.stderr)
                self.assertEqual(os.listdir(self.ws.path("class")), [])
        # a folder that is there (a stick): what it held before, and nothing more
        stick = self.ws.disk("stick", {"notes.txt": ["mine"]})
        # (the program is renamed in first, then the label never over a name)
        for call, n in (("write", 2), ("renameat", 1), ("renameat2", 1)):
            with self.subTest(call=call, n=n):
                p = mkdisk_failing(call, n, "test1", stick)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn("nothing was written", p.stderr)
                self.assertEqual(os.listdir(stick), ["notes.txt"])
        # and the disk is made when nothing fails
        self.assertEqual(mkdisk("test1", stick).returncode, 0)
        self.assertEqual(sorted(os.listdir(stick)), [".sciscore-lock", "as_mn1.exe", "notes.txt", "science1.txt"])

    def test_links_another_user_planted(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: the links belong to another user")
        nobody = pwd.getpwnam("nobody")
        secret = self.ws.path("secret")
        with open(secret, "wb") as f:
            f.write(b"root only")
        os.chmod(secret, 0o600)
        stick = self.ws.disk("stick", {})
        os.chown(stick, nobody.pw_uid, nobody.pw_gid)
        for name in ("mang1.hlp", "manage.exe"):
            os.symlink(secret, os.path.join(stick, name))
            os.lchown(os.path.join(stick, name), nobody.pw_uid, nobody.pw_gid)
        # the names are replaced by the disk's own files; the link's target is not written
        p = mkdisk("management", stick)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read_bytes(secret), b"root only")
        self.assertEqual(stat.S_IMODE(os.stat(secret).st_mode), 0o600)
        self.assertFalse(os.path.islink(os.path.join(stick, "mang1.hlp")))
        self.assertEqual(read_bytes(os.path.join(stick, "mang1.hlp")), read_bytes(os.path.join(DATA, "mang1.hlp")))
        # a link under a data name is a disk's data: refused, target untouched
        other = self.ws.disk("other", {})
        os.symlink(secret, os.path.join(other, "sci1.dat"))
        p = mkdisk("management", other)
        self.assertEqual(p.returncode, 1)
        self.assertIn("already holds a disk's data (sci1.dat)", p.stderr)
        self.assertEqual(read_bytes(secret), b"root only")
        # the folder named may be a link only of the user's own
        target = self.ws.disk("target", {})
        link = self.ws.path("planted")
        os.symlink(target, link)
        os.lchown(link, nobody.pw_uid, nobody.pw_gid)
        p = mkdisk("test1", link)
        self.assertEqual(p.returncode, 1)
        self.assertIn("is a symbolic link of another user's", p.stderr)
        self.assertEqual(os.listdir(target), [])
        own = self.ws.path("own")
        os.symlink(target, own)
        self.assertEqual(mkdisk("test1", own).returncode, 0)
        self.assertEqual(sorted(os.listdir(target)), TEST1_FILES)

    def test_class(self):
        folder = self.ws.path("school", "7b")
        p = mkdisk("class", folder, "--test1", "2", "--test2", "1")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["management", "test1-01", "test1-02", "test2-01"])
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "management"))), MANAGEMENT_FILES)
        for name, files in (("test1-02", TEST1_FILES), ("test2-01", TEST2_FILES)):
            self.assertEqual(sorted(os.listdir(os.path.join(folder, name))), files)
        self.assertEqual(staging_left(self.ws.path("school")), [])
        # the last count a two-digit name takes, in a folder that is there
        big = self.ws.disk("big", {"notes.txt": ["mine"]})
        p = mkdisk("class", "--test1", "99", big)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(os.listdir(big)), 101)
        self.assertIn("test1-99", os.listdir(big))
        # a folder that holds disks already is left as it is
        for existing in (folder, big):
            before = sorted(os.listdir(existing))
            p = mkdisk("class", "--test2", "1", existing)
            self.assertEqual(p.returncode, 1)
            self.assertIn("already holds disks or folders of a class", p.stderr)
            self.assertIn("nothing was written", p.stderr)
            self.assertEqual(sorted(os.listdir(existing)), before)
        # beyond, three digits for every disk of that test
        lab = self.ws.path("lab")
        p = mkdisk("class", "--test1", "100", "--test2", "2", lab)
        self.assertEqual(p.returncode, 0, p.stderr)
        names = sorted(os.listdir(lab))
        self.assertEqual((len(names), names[1], names[100], names[101:]),
                         (103, "test1-001", "test1-100", ["test2-01", "test2-02"]))
        cases = [(("--test1", "1000"), "from 0 to 999, not '1000'"), (("--test2", "-1"), "not '-1'"),
                 (("--test1", "x"), "not 'x'")]
        for args, message in cases:
            with self.subTest(args=args):
                p = mkdisk("class", self.ws.path("never"), *args)
                self.assertEqual(p.returncode, 2)
                self.assertIn(message, p.stderr)
        p = mkdisk("test1", "--test1", "2", self.ws.path("never"))
        self.assertEqual(p.returncode, 2)
        self.assertIn("--test1 and --test2 count the disks of a class", p.stderr)
        self.assertFalse(os.path.exists(self.ws.path("never")))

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
        self.assertEqual(sorted(os.listdir(disk)), [".sciscore-lock", "as_mn1.exe", "notes.txt", "science1.txt"])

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

    def test_who_may_read_and_write_the_disks(self):
        # The management disk is its owner's alone, or its group's; a test
        # disk is everyone's to read and run, its owner's (or group's) to
        # write. A save onto the disks makes no file more open than the
        # roster or the record it goes with.
        self.addCleanup(os.umask, os.umask(0o022))
        group = grp.getgrnam("daemon") if os.geteuid() == 0 else grp.getgrgid(os.getgid())
        own = os.getegid()
        cases = [
            # options, the disk's folder, its group, and the modes of the
            # folder, a data file, a program
            ((), "m", own, 0o700, 0o600, 0o700),
            (("--group", group.gr_name), "gm", group.gr_gid, 0o2770, 0o660, 0o770),
            ((), "c/management", own, 0o700, 0o600, 0o700),
            ((), "c/test1-01", own, 0o755, 0o644, 0o755),
            ((), "c", own, 0o755, None, None),
            (("--group", str(group.gr_gid)), "g/management", group.gr_gid, 0o2770, 0o660, 0o770),
            (("--group", str(group.gr_gid)), "g/test1-01", group.gr_gid, 0o2775, 0o664, 0o775),
            (("--group", str(group.gr_gid)), "g", group.gr_gid, 0o2775, None, None),
            ((), "stick", own, 0o751, 0o600, 0o700),  # a folder that exists keeps its mode
        ]
        os.makedirs(self.ws.path("stick"))
        os.chmod(self.ws.path("stick"), 0o751)
        made = set()
        for options, where, _, _, _, _ in cases:
            top = where.split("/")[0]
            if top not in made:
                made.add(top)
                kind = ("class", "--test1", "1") if top in ("c", "g") else ("management",)
                p = mkdisk(*options, kind[0], self.ws.path(top), *kind[1:])
                self.assertEqual(p.returncode, 0, p.stderr)

        def rights(path):
            info = os.stat(path)
            return info.st_gid, stat.S_IMODE(info.st_mode)

        for options, where, gid, folder, data, program in cases:
            with self.subTest(options=options, disk=where):
                disk = self.ws.path(where)
                self.assertEqual(rights(disk), (gid, folder))
                if data is None:
                    continue
                names = os.listdir(disk)
                for name in names:
                    expected = program if name.endswith(".exe") else data
                    if name == ".sciscore-lock":
                        # readable only by those who may write the data
                        expected &= ~(0o040 if not expected & 0o020 else 0) & ~(0o004 if not expected & 0o002 else 0)
                    self.assertEqual(rights(os.path.join(disk, name)), (gid, expected), name)
                if "smang.txt" not in names:
                    continue
                # a save onto the disk: the new score file and the slot
                # tokens get the roster's rights (an older table is cut to
                # them), the test disk's token the record's
                t = self.ws.path("t-" + where.replace("/", "-"))
                mkdisk(*options, "test1", t)
                with open(os.path.join(t, "ss_act.dat"), "wb") as f:
                    f.write(record("JOHN SMITH"))
                os.chmod(os.path.join(t, "ss_act.dat"), 0o640)
                # a token table from before, more open than the roster
                table = os.path.join(disk, ".sci1.dat.own")
                with open(table, "wb") as f:
                    f.write(b"*\r\n" * 32)
                os.chown(table, -1, gid)
                os.chmod(table, 0o666)
                r = self.ws.run(os.path.join(disk, "saveload.exe"),
                                ["a", "DISK " + t, "SPACE", "DISK " + disk, "SPACE", "ESC"], disk,
                                env={"SCISCORE_DISKS": disk + ":" + t})
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                for name in ("ss_act.x01", ".sci1.dat.own"):
                    self.assertEqual(rights(os.path.join(disk, name)), (gid, data), name)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(t, ".ss_act.dat.own")).st_mode), 0o640)

    def test_a_group_the_user_is_not_in(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: runs the disk maker as another user")
        os.chmod(self.ws.root, 0o777)
        for group in ("daemon", "1", "no-such-group"):
            with self.subTest(group=group):
                r = subprocess.run([MKDISK, "--group", group, "management", self.ws.path("m")], capture_output=True,
                                   text=True, preexec_fn=lambda: (os.setgroups([]), os.setgid(2001), os.setuid(2001)))
                self.assertEqual(r.returncode, 2)
                self.assertIn("there is no group" if group == "no-such-group" else "you are not a member", r.stderr)
                self.assertFalse(os.path.exists(self.ws.path("m")))


if __name__ == "__main__":
    main()
