"""A folder that others share: what another user can put in it (links, FIFOs,
devices, a planted lock file), damaged files, a lock that fails, a disk in
use by its test program, a delete that meets a save, and two students of
one name saved at once. No score is lost, overwritten or filed under
another name, no program follows another user's link or waits without end,
and every refusal says why.
"""

import os
import shutil
import stat
import subprocess
import time

from harness import BIN, EXIT_ESC, EXIT_FATAL, E2ETest, disk_line, main, parse_dumps, read_bytes, traced_env
from disks import (TESTS, Disks, answers, first_taken, help_file, key_file, record, roster, roster_bytes,
                   roster_line, snapshot)
from test_data_concurrency import Held, registered, told_slot_taken

TEACHER, STUDENT, OTHER = 2001, 2002, 2003
STRACE = shutil.which("strace")
JOHN = record("JOHN SMITH", 8, 99, answers(30))
SAVE_KEYS = ["a", "DISK {t}", "SPACE", "DISK {m}", "SPACE", "ESC"]

CANNOT_LOCK = "DISK CANNOT BE LOCKED: NOTHING WRITTEN"
IN_USE = "DISK IN USE: TRY AGAIN"


def owned(path, uid, mode=None):
    os.lchown(path, uid, uid)
    if mode is not None and not os.path.islink(path):
        os.chmod(path, mode)
    return path


def box_lines(screen):
    return [screen.at(18 + r, 22, 40).rstrip() for r in range(5)]


def boxes(result):
    """The first two lines of every message box the run waited at."""
    return [box_lines(s)[:2] for s in result.key_screens()]


class SharedFolderTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.disks = Disks(self.ws)

    def save_keys(self, t, m):
        return [k.format(t=t, m=m) for k in SAVE_KEYS]

    def needs_root(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: the files belong to other users")

    def needs_strace(self):
        if STRACE is None:
            self.skipTest("strace is not installed")

    # ---- links another user planted ------------------------------------------------

    def test_links_another_user_planted_are_not_followed(self):
        self.needs_root()
        os.chmod(self.ws.root, 0o755)
        secret = owned(self.ws.disk("root-only", {"secret": ["root's own"]}) + "/secret", 0, 0o600)
        home = owned(self.ws.disk("teacher-home", {".bashrc": ["echo teacher"]}), TEACHER, 0o755)
        bashrc = owned(os.path.join(home, ".bashrc"), TEACHER, 0o644)
        other_home = owned(self.ws.disk("other-home"), OTHER, 0o755)
        profile = os.path.join(other_home, ".bash_profile")

        def class_disks(owner):
            """A management disk and a test disk in folders the student can write."""
            self.made = getattr(self, "made", 0) + 1
            n = self.made
            m = self.disks.management("m%d" % n, rosters={1: first_taken(4)})
            t = self.disks.test("t%d" % n, record_bytes=JOHN)
            for folder in (m, t):
                for name in os.listdir(folder):
                    owned(os.path.join(folder, name), owner, 0o666)
                owned(folder, STUDENT, 0o777)
            return m, t

        def plant(path, target):
            if os.path.lexists(path):
                os.remove(path)
            os.symlink(target, path)
            owned(path, STUDENT)

        # A save by root reads the test disk's record through the link: it is
        # refused as unreadable, and nothing is written anywhere.
        m, t = class_disks(0)
        plant(os.path.join(t, "ss_act.dat"), secret)
        before = snapshot(m), snapshot(t)
        r = self.ws.run("saveload", ["a", disk_line(t), "SPACE", "SPACE", "ESC"], m,
                        env={"SCISCORE_DISKS": m + ":" + t})
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertIn(["ERROR reading ACT SCIENCE TEST #1 disk", ""], boxes(r))
        self.assertEqual((snapshot(m), snapshot(t)), before)

        # A load by the teacher onto a disk whose record is a link to the
        # teacher's own startup file: refused, the file untouched.
        m, t = class_disks(TEACHER)
        with open(os.path.join(m, "ss_act.x02"), "wb") as f:
            f.write(record("STUDENT 02", slot=2))
        owned(os.path.join(m, "ss_act.x02"), TEACHER, 0o644)
        plant(os.path.join(t, "ss_act.dat"), bashrc)
        r = self.ws.run("saveload", ["c", "DOWN", "ENTER", disk_line(t), "SPACE", "SPACE"], m,
                        env={"SCISCORE_DISKS": m + ":" + t, "HOME": home}, uid=TEACHER)
        self.assertFatal(r, "can't open file", "WRITE_X", "ss_act.dat: a symbolic link of another user's, not followed")
        self.assertEqual(read_bytes(bashrc), b"echo teacher\r\n")

        # A save by root of a new student into slot 5, whose score file name
        # the student has planted as a dangling link into another user's home.
        m, t = class_disks(0)
        plant(os.path.join(m, "ss_act.x05"), profile)
        r = self.ws.run("saveload", self.save_keys(t, m), m, env={"SCISCORE_DISKS": m + ":" + t})
        self.assertFatal(r, "can't open file", "WRITE_SCORE",
                         "ss_act.x05: a symbolic link of another user's, not followed")
        self.assertFalse(os.path.lexists(profile))
        self.assertEqual(read_bytes(os.path.join(m, "sci1.dat")), roster_bytes(first_taken(4)))

        # A print by root: a score file planted as a link to a root-only file
        # is left out of the sheet, whose other students print.
        m, t = class_disks(0)
        with open(os.path.join(m, "mang2.hlp"), "wb") as f:
            f.write(read_bytes(os.path.join(m, "mang1.hlp")))
        for s in (1, 2, 4):
            with open(os.path.join(m, "ss_act.x%02d" % s), "wb") as f:
                f.write(record("STUDENT %02d" % s, slot=s))
        plant(os.path.join(m, "ss_act.x03"), secret)
        printer = self.ws.path("sheet.txt")
        r = self.ws.run("listdel", ["a", "F9", "ESC"], m, env={"SCISCORE_PRINTER": printer})
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        sheet = read_bytes(printer)
        self.assertNotIn(b"root's own", sheet)
        self.assertEqual(sheet.count(b"STUDENT: STUDENT"), 3)

        # The teacher's own links, and root's, keep working, wherever they lead.
        for link_owner in (TEACHER, 0):
            m, t = class_disks(TEACHER)
            store = owned(self.ws.disk("store%d" % link_owner), TEACHER, 0o755)
            os.rename(os.path.join(m, "sci1.dat"), os.path.join(store, "sci1.dat"))
            os.symlink(os.path.join(store, "sci1.dat"), os.path.join(m, "sci1.dat"))
            owned(os.path.join(m, "sci1.dat"), link_owner)
            r = self.ws.run("saveload", self.save_keys(t, m), m, env={"SCISCORE_DISKS": m + ":" + t, "HOME": home},
                            uid=TEACHER)
            self.assertEqual(r.status, EXIT_ESC, r.stderr)
            self.assertTrue(os.path.islink(os.path.join(m, "sci1.dat")))
            lines = first_taken(4)
            lines[4] = roster_line("JOHN SMITH", "comp.", 30)
            self.assertEqual(read_bytes(os.path.join(store, "sci1.dat")), roster_bytes(lines))

    def test_hard_links_and_undo_copies_another_user_planted(self):
        # A student who may write the teacher's class folder plants, beside
        # the teacher's files: a hard link to a file of the student's own
        # under the name of a score file still to be written; an undo copy of
        # the roster of the student's own making (the student may not write
        # the roster); and, as the undo copy of one score file, a second name
        # of another student's score file. None is ever read or written
        # through: the sheet prints each student's own record, a save keeps
        # the roster as it is, and the student's file keeps its contents.
        self.needs_root()
        os.chmod(self.ws.root, 0o755)
        files = {"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s) for s in range(1, 5)}
        files.update(help_file("listdel"))
        m = self.disks.management("m", rosters={1: first_taken(4)}, files=files)
        t = self.disks.test("t", record_bytes=JOHN)
        for folder in (m, t):
            for name in os.listdir(folder):
                owned(os.path.join(folder, name), TEACHER, 0o644)
            owned(folder, TEACHER, 0o777)
        own = owned(self.ws.disk("student-home", {"notes": ["the student's notes"]}), STUDENT, 0o755)
        notes = owned(os.path.join(own, "notes"), STUDENT, 0o644)
        os.link(notes, os.path.join(m, "ss_act.x05"))
        forged = roster_bytes(roster({s: roster_line("FORGED %02d" % s, "comp.", 40) for s in range(1, 5)}))
        with open(os.path.join(m, ".sci1.dat.sciscore-undo"), "wb") as f:
            f.write(forged)
        owned(os.path.join(m, ".sci1.dat.sciscore-undo"), STUDENT, 0o644)
        os.link(os.path.join(m, "ss_act.x03"), os.path.join(m, ".ss_act.x04.sciscore-undo"))
        printer = self.ws.path("sheet.txt")
        r = self.ws.run("listdel", ["a", "F9", "ESC"], m, env={"SCISCORE_PRINTER": printer})
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertIn("STUDENT 01", r.key_screens()[1].text())
        sheet = read_bytes(printer)
        self.assertNotIn(b"FORGED", sheet)
        for s in range(1, 5):
            self.assertEqual(sheet.count(b"STUDENT: STUDENT %02d" % s), 1, s)
        r = self.ws.run("saveload", self.save_keys(t, m), m, env={"SCISCORE_DISKS": m + ":" + t})
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        lines = first_taken(4)
        lines[4] = roster_line("JOHN SMITH", "comp.", 30)
        self.assertEqual(read_bytes(os.path.join(m, "sci1.dat")), roster_bytes(lines))
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), record("JOHN SMITH", 8, 5, answers(30)))
        self.assertEqual(read_bytes(notes), b"the student's notes\r\n")
        for s in range(1, 5):
            self.assertEqual(read_bytes(os.path.join(m, "ss_act.x%02d" % s)), record("STUDENT %02d" % s, slot=s))

    # ---- the disk's lock ------------------------------------------------------------

    def test_a_lock_that_cannot_be_had_writes_nothing(self):
        self.needs_strace()
        cases = [
            # which lock fails (the test disk's is taken first), and what
            # the disks hold afterwards
            ("the test disk's lock", 1, "nothing"),
            ("the management disk's lock", 2, "the test disk's slot"),
        ]
        for what, n, left in cases:
            with self.subTest(what):
                m = self.disks.management("m%d" % n, rosters={1: first_taken(4)})
                t = self.disks.test("t%d" % n, record_bytes=JOHN)
                before = snapshot(m), snapshot(t)
                # the management disk's refusal asks for the test disk once more
                keys = ["a", disk_line(t), "SPACE", "SPACE"] + (["ESC"] if n == 1 else [
                    disk_line(m), "SPACE", "SPACE", "SPACE", disk_line(t), "SPACE", disk_line(m), "SPACE", "ESC"])
                r = self.ws.run("saveload", keys, m, env={"SCISCORE_DISKS": m + ":" + t},
                                strace=["-e", "trace=flock", "-e", "inject=flock:error=ENOLCK:when=%d" % n])
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                self.assertIn([CANNOT_LOCK, ".sciscore-lock: No locks available"], boxes(r))
                self.assertEqual(snapshot(m), before[0])
                if left == "nothing":
                    self.assertEqual(snapshot(t), before[1])
                else:
                    self.assertEqual(read_bytes(os.path.join(t, "ss_act.dat")), record("JOHN SMITH", 8, 5, answers(30)))
                    # not left marked saved
                    self.assertNotIn(".ss_act.dat.saved", os.listdir(t))
        # a delete: nothing deleted
        files = help_file("listdel")
        files["sci1.dat"] = first_taken(2)
        files["ss_act.x01"] = record("STUDENT 01", slot=1)
        files["ss_act.x02"] = record("STUDENT 02", slot=2)
        m = self.ws.disk("ld", files)
        before = snapshot(m)
        r = self.ws.run("listdel", ["c", "ENTER", "SPACE", "ESC", "ESC"], m,
                        strace=["-e", "trace=flock", "-e", "inject=flock:error=ENOLCK"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertIn([CANNOT_LOCK, ".sciscore-lock: No locks available"], boxes(r))
        self.assertEqual(snapshot(m), before)
        # a load: nothing written on the test disk, whose prompt comes back
        m = self.disks.management("lm", rosters={1: first_taken(2)},
                                  files={"ss_act.x01": record("STUDENT 01", slot=1)})
        t = self.disks.test("lt", record_bytes=JOHN)
        before = snapshot(t)
        r = self.ws.run("saveload", ["c", "ENTER", disk_line(t), "SPACE", "SPACE", "ESC"], m,
                        env={"SCISCORE_DISKS": m + ":" + t},
                        strace=["-e", "trace=flock", "-e", "inject=flock:error=ENOLCK"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual(boxes(r)[-2:], [[CANNOT_LOCK, ".sciscore-lock: No locks available"],
                                         ["Place ACT SCIENCE TEST #1 disk in drive", ""]])
        self.assertEqual(snapshot(t), before)
        self.assertFalse(os.path.exists(os.path.join(t, ".ss_act.dat.own")))

    def test_one_disk_locked_by_two_users(self):
        # The disk's owner, first to lock a class folder that has no lock
        # file, makes it with the folder's rights: every user who may write
        # the folder locks the disk after that user.
        self.needs_root()
        os.chmod(self.ws.root, 0o755)
        m = self.disks.management("m", rosters={1: first_taken(4)})
        for n, uid in enumerate((TEACHER, OTHER)):
            t = self.disks.test("t%d" % n, record_bytes=record("NEW %d" % n, 8, 99, answers(n)))
            for folder in (m, t):
                for name in os.listdir(folder):
                    if name != ".sciscore-lock":
                        owned(os.path.join(folder, name), STUDENT, 0o666)
                owned(folder, TEACHER, 0o777)
            r = self.ws.run("saveload", self.save_keys(t, m), m, env={"SCISCORE_DISKS": m + ":" + t}, uid=uid)
            self.assertEqual(r.status, EXIT_ESC, r.stderr)
            self.assertNotIn([CANNOT_LOCK], [b[:1] for b in boxes(r)])
        self.assertEqual(registered(m)[0], {**{s: "STUDENT %02d" % s for s in range(1, 5)}, 5: "NEW 0", 6: "NEW 1"})
        info = os.stat(os.path.join(m, ".sciscore-lock"))
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (TEACHER, 0o666))

    def test_saves_at_once_on_a_disk_that_cannot_be_locked(self):
        # Eight terminals saving new students while every lock fails: each is
        # told, none is taken for saved, and the roster is as it was.
        self.needs_strace()
        m = self.disks.management("m", rosters={1: first_taken(4)})
        tdisks = [self.disks.test("t%d" % i, record_bytes=record("NEW %d" % i, 8, 99, answers(i))) for i in range(8)]
        env = {"SCISCORE_DISKS": ":".join([m] + tdisks)}
        procs = []
        for i, t in enumerate(tdisks):
            keys = self.ws.path("k%d" % i)
            with open(keys, "w") as f:
                f.write("\n".join(["a", disk_line(t), "SPACE", disk_line(m), "SPACE", "SPACE", "ESC"]) + "\n")
            screen = self.ws.path("s%d" % i)
            cmd = [STRACE, "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e", "inject=flock:error=ENOLCK:when=2",
                   "--", os.path.join(BIN, "saveload")]
            full = traced_env(env, {"SCISCORE_KEYS": keys, "SCISCORE_SCREEN": screen})
            procs.append((subprocess.Popen(cmd, cwd=m, env=full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE), screen))
        told = 0
        for proc, screen in procs:
            _, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, EXIT_ESC, err)
            told += any(box_lines(s)[0] == CANNOT_LOCK for s in parse_dumps(screen) if s.event == "key")
        self.assertEqual(told, 8)
        self.assertEqual(read_bytes(os.path.join(m, "sci1.dat")), roster_bytes(first_taken(4)))

    def test_planted_lock_files(self):
        self.needs_root()
        dev_null = lambda path: os.symlink("/dev/null", path)
        cases = [
            ("a FIFO", os.mkfifo, "not a regular file (a pipe or a device), not a lock file"),
            ("a link to a device", dev_null, "a symbolic link, not a lock file"),
            ("a folder", os.mkdir, "Is a directory"),
        ]
        for what, plant, reason in cases:
            with self.subTest(what):
                m = self.disks.management("m-" + what, rosters={1: first_taken(4)})
                t = self.disks.test("t-" + what, record_bytes=JOHN)
                plant(os.path.join(t, ".sciscore-lock"))
                start = time.monotonic()
                r = self.ws.run("saveload", ["a", disk_line(t), "SPACE", "SPACE", "ESC"], m,
                                env={"SCISCORE_DISKS": m + ":" + t}, timeout=20)
                self.assertLess(time.monotonic() - start, 15)
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                self.assertIn([CANNOT_LOCK, (".sciscore-lock: " + reason)[:40]], boxes(r))
                self.assertEqual(read_bytes(os.path.join(t, "ss_act.dat")), JOHN)

    def test_a_disk_in_use_by_its_test_program(self):
        # The student takes the test on the disk while the teacher saves it
        # from another terminal: the save is told the disk is in use, and no
        # answer is lost; once the test program has ended, the save goes
        # through with every answer.
        m = self.disks.management("m", rosters={1: first_taken(4)})
        t = self.disks.test("t", record_bytes=record("ANNA", 1, 99, "12", number1=2, number2=1))
        self.ws.install_program("t", "as_mn1.exe", tool="as_mn1.exe")
        student = Held(self.ws, "as_mn1.exe", t, {}, "student")
        student.send("3")
        student.wait_for_key_read(2)  # the third answer is written, the fourth asked
        teacher = Held(self.ws, "saveload", m, {"SCISCORE_DISKS": m + ":" + t}, "teacher")
        teacher.send("a", disk_line(t), "SPACE")
        teacher.wait_for_key_read(4)  # the box that says the disk is in use
        status, screens, err = student.finish("4", "ESC")
        self.assertEqual(status, EXIT_ESC, err)
        status, screens, err = teacher.finish("SPACE", "SPACE", disk_line(m), "SPACE", "ESC")
        self.assertEqual(status, EXIT_ESC, err)
        self.assertIn([IN_USE, ""], [box_lines(s)[:2] for s in screens if s.event == "key"])
        saved = record("ANNA", 1, 5, "1234", number1=4, number2=2)
        self.assertEqual(read_bytes(os.path.join(t, "ss_act.dat")), saved)
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), saved)

    def test_the_test_program_locks_the_disk_put_in_meanwhile(self):
        # The student's stick is swapped for another test disk halfway: the
        # test program writes the next answer onto the disk now in the drive,
        # and holds that disk's lock from then on, so that a save of it from
        # another terminal is told the disk is in use.
        m = self.disks.management("m", rosters={1: first_taken(4)})
        t1 = self.disks.test("t1", record_bytes=record("ANNA", 1, 99, "12", number1=2, number2=0))
        t2 = self.disks.test("t2")
        self.ws.install_program("t1", "as_mn1.exe", tool="as_mn1.exe")
        student = Held(self.ws, os.path.join(t1, "as_mn1.exe"), t1, {"SCISCORE_DISKS": t1 + ":" + t2}, "student")
        student.send("3", "F12", "4")
        deadline = time.monotonic() + 20
        while not os.path.exists(os.path.join(t2, "ss_act.dat")):
            self.assertLess(time.monotonic(), deadline, "the answer never reached the second disk")
            time.sleep(0.005)
        teacher = Held(self.ws, "saveload", m, {"SCISCORE_DISKS": m + ":" + t2}, "teacher")
        teacher.send("a", disk_line(t2), "SPACE")
        teacher.wait_for_key_read(4)
        status, _, err = student.finish("ESC")
        self.assertEqual(status, EXIT_ESC, err)
        status, screens, err = teacher.finish("SPACE", "SPACE", disk_line(m), "SPACE", "ESC")
        self.assertEqual(status, EXIT_ESC, err)
        self.assertIn([IN_USE, ""], [box_lines(s)[:2] for s in screens if s.event == "key"])
        self.assertEqual(read_bytes(os.path.join(t1, "ss_act.dat")), record("ANNA", 1, 99, "123", number1=3, number2=1))
        saved = record("ANNA", 1, 5, "1234", number1=4, number2=1)
        self.assertEqual(read_bytes(os.path.join(t2, "ss_act.dat")), saved)
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), saved)

    def test_a_delete_that_meets_a_save(self):
        # The delete frees slot 3 and then removes its score file slowly; a
        # save that reads the roster in between gives slot 3 to a new
        # student. The new student's score file must survive the delete.
        self.needs_strace()
        rounds, lost = 5, 0
        for n in range(rounds):
            files = help_file("listdel")
            files.update(help_file("saveload"))
            files.update({"smang.txt": ["M"], "as_act.dat": key_file(1), "as_ac2.dat": key_file(2),
                          "sci1.dat": first_taken(4), "sci2.dat": roster()})
            for s in range(1, 5):
                files["ss_act.x%02d" % s] = record("STUDENT %02d" % s, slot=s)
            m = self.ws.disk("m%d" % n, files)
            t = self.disks.test("t%d" % n, record_bytes=JOHN)
            keys = self.ws.path("del%d" % n)
            with open(keys, "w") as f:
                f.write("c\nDOWN\nDOWN\nENTER\nESC\nESC\n")
            delete = subprocess.Popen(
                [STRACE, "-qq", "-o", "/dev/null", "-e", "trace=unlink", "-e",
                 "inject=unlink:delay_enter=1500000", "--", os.path.join(BIN, "listdel")],
                cwd=m, env=traced_env({"SCISCORE_KEYS": keys}), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 20
            while read_bytes(os.path.join(m, "sci1.dat")).split(b"\r\n")[2] != b"*":
                self.assertLess(time.monotonic(), deadline, "the delete never freed the slot")
                time.sleep(0.005)
            r = self.ws.run("saveload", self.save_keys(t, m), m, env={"SCISCORE_DISKS": m + ":" + t})
            self.assertEqual(r.status, EXIT_ESC, r.stderr)
            _, err = delete.communicate(timeout=30)
            self.assertEqual(delete.returncode, EXIT_ESC, err)
            final, wrong = registered(m)
            if final.get(3) != "JOHN SMITH" or wrong:
                lost += 1
        self.assertEqual(lost, 0, "%d of %d rounds lost the new student" % (lost, rounds))

    # ---- students of one name ---------------------------------------------------

    def test_students_of_one_name_saved_at_once(self):
        # Eight disks of eight students all named JOHN SMITH, saved at once:
        # no one is taken for another, whoever finds the slot taken is told
        # and saved again, and in the end each has a row and a score file of
        # their own.
        m = self.disks.management("m", rosters={1: first_taken(4)},
                                  files={"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s) for s in range(1, 5)})
        johns = {i: record("JOHN SMITH", 8, 99, answers(10 + i)) for i in range(8)}
        tdisks = {i: self.disks.test("j%d" % i, record_bytes=johns[i]) for i in range(8)}
        env = {"SCISCORE_DISKS": ":".join([m] + list(tdisks.values()))}
        pending, rounds, saved_again = list(range(8)), 0, 0
        while pending:
            rounds += 1
            self.assertLessEqual(rounds, 8)
            held = {i: Held(self.ws, "saveload", m, env, "%d-%d" % (rounds, i)) for i in pending}
            for i, h in held.items():
                h.send("a", disk_line(tdisks[i]), "SPACE", disk_line(m))
            for h in held.values():
                h.wait_for_key_read(5)
            for h in held.values():
                h.release("SPACE", "ESC")
            refused = told_slot_taken(self, held)
            saved_again += len(refused)
            pending = refused
        final, wrong = registered(m)
        self.assertEqual(wrong, [])
        self.assertEqual(sorted(final.values()), ["JOHN SMITH"] * 8 + ["STUDENT %02d" % s for s in range(1, 5)])
        # every disk's record is in the score file of the slot it carries
        for i, t in tdisks.items():
            on_disk = read_bytes(os.path.join(t, "ss_act.dat"))
            slot = int(on_disk.split(b"\r\n")[4])
            self.assertEqual(on_disk[:-40], johns[i][:-40].replace(b"\r\n99\r\n", b"\r\n%02d\r\n" % slot))
            self.assertEqual(read_bytes(os.path.join(m, "ss_act.x%02d" % slot)), on_disk)
        print("8 of one name at once: %d rounds, %d told the slot was taken and saved again" % (rounds, saved_again))

    def test_a_disk_that_carries_another_students_slot(self):
        # JOHN SMITH of slot 5 is registered; another JOHN SMITH's disk
        # carries slot 5 too (its save was refused, or broken off): saved, it
        # gets a row of its own, and the first John's record stays.
        m = self.disks.management("m", rosters={1: first_taken(4)})
        first = self.disks.test("first", record_bytes=record("JOHN SMITH", 8, 99, answers(31)))
        second = self.disks.test("second", record_bytes=record("JOHN SMITH", 8, 99, answers(17)))
        env = {"SCISCORE_DISKS": ":".join([m, first, second])}
        # The second John's save breaks off at the management disk prompt:
        # his disk carries slot 5, still free. The first John takes slot 5.
        r = self.ws.run("saveload", ["a", disk_line(second), "SPACE", disk_line(m), "ESC"], m, env=env)
        self.assertEqual(r.status, EXIT_ESC)
        r = self.ws.run("saveload", self.save_keys(first, m), m, env=env)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        r = self.ws.run("saveload", self.save_keys(second, m), m, env=env)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), record("JOHN SMITH", 8, 5, answers(31)))
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x06")), record("JOHN SMITH", 8, 6, answers(17)))
        self.assertEqual(read_bytes(os.path.join(second, "ss_act.dat")), record("JOHN SMITH", 8, 6, answers(17)))
        # each disk is saved again into its own row
        for disk, slot, right in ((first, 5, 31), (second, 6, 17)):
            r = self.ws.run("saveload", self.save_keys(disk, m), m, env=env)
            self.assertEqual(r.status, EXIT_ESC, r.stderr)
            self.assertEqual(read_bytes(os.path.join(m, "ss_act.x%02d" % slot)), record("JOHN SMITH", 8, slot, answers(right)))
        self.assertEqual(sorted(registered(m)[0]), [1, 2, 3, 4, 5, 6])

    def test_a_student_of_the_same_name_takes_the_slot_meanwhile(self):
        # JOHN SMITH's disk carries slot 5, which the roster has free (he was
        # deleted since): his save keeps it. While his save waits at the
        # management disk prompt, another JOHN SMITH, new, is saved from
        # another terminal into slot 5, the first free one. Under the lock the
        # row is the same name, but the slot's token is the other disk's: the
        # first save writes nothing and says so, and saved again he gets a
        # row of his own.
        m = self.disks.management("m", rosters={1: first_taken(4)})
        first = self.disks.test("first", record_bytes=record("JOHN SMITH", 8, 5, answers(31)),
                                files={".ss_act.dat.own": ["1" * 32]})
        second = self.disks.test("second", record_bytes=record("JOHN SMITH", 8, 99, answers(17)))
        env = {"SCISCORE_DISKS": ":".join([m, first, second])}
        held = Held(self.ws, "saveload", m, env, "first")
        held.send("a", disk_line(first), "SPACE", disk_line(m))
        held.wait_for_key_read(5)
        r = self.ws.run("saveload", self.save_keys(second, m), m, env=env)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        status, screens, err = held.finish("SPACE", "ESC")
        self.assertEqual(status, EXIT_ESC, err)
        self.assertIn(["SLOT TAKEN: SAVE THIS DISK AGAIN", ""], [box_lines(s)[:2] for s in screens if s.event == "key"])
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), record("JOHN SMITH", 8, 5, answers(17)))
        r = self.ws.run("saveload", self.save_keys(first, m), m, env=env)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x06")), record("JOHN SMITH", 8, 6, answers(31)))
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), record("JOHN SMITH", 8, 5, answers(17)))

    # ---- damaged files and what is not a file ---------------------------------------

    def test_a_roster_that_is_not_whole_is_refused(self):
        lines = first_taken(4)
        cases = [
            ("empty", b"", "fewer lines than the 32 of a roster, 0 read"),
            ("cut short", roster_bytes(lines)[:200], "fewer lines than the 32 of a roster, 26 read"),
            ("33 lines", roster_bytes(lines + ["STUDENT 33"]), "more lines than the 32 of a roster, 32 read"),
            ("zero bytes", roster_bytes(lines[:4]) + b"\0" * 300, "a zero byte in its lines, 5 read"),
        ]
        if os.geteuid() == 0:
            # score files the user may not read still stand beside the roster
            cases.append(("empty, the score files unreadable", b"", "fewer lines than the 32 of a roster, 0 read"))
        for what, data, damage in cases:
            with self.subTest(what):
                m = self.disks.management("m-" + what, files={
                    "sci1.dat": data, "mang2.hlp": help_file("saveload")["mang1.hlp"],
                    **{"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s) for s in range(1, 5)}})
                t = self.disks.test("t-" + what, record_bytes=JOHN)
                uid = None
                if "unreadable" in what:
                    uid = TEACHER
                    for s in range(1, 5):
                        os.chmod(os.path.join(m, "ss_act.x%02d" % s), 0o600)
                before = snapshot(m), snapshot(t)
                reason = "sci1.dat: the roster is not whole (%s) while score files stand beside it" % damage
                for program, keys in (("listdel", ["a", "ESC"]), ("saveload", self.save_keys(t, m))):
                    r = self.ws.run(program, keys, m, env={"SCISCORE_DISKS": m + ":" + t}, uid=uid)
                    self.assertFatal(r, "I/O error", "READ_FILE", reason)
                self.assertEqual((snapshot(m), snapshot(t)), before)
        # without score files an empty roster is an empty class, as it was
        m = self.disks.management("empty-class", files={"sci1.dat": b""})
        t = self.disks.test("t-empty", record_bytes=JOHN)
        r = self.ws.run("saveload", self.save_keys(t, m), m, env={"SCISCORE_DISKS": m + ":" + t})
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x01")), record("JOHN SMITH", 8, 1, answers(30)))

    def test_a_byte_order_mark_makes_no_phantom_row(self):
        m = self.disks.management("m", files={"sci1.dat": b"\xef\xbb\xbf" + roster_bytes(roster()),
                                              "mang2.hlp": help_file("saveload")["mang1.hlp"]})
        r = self.ws.run("listdel", ["a", "SPACE", "ESC"], m)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertIsNotNone(r.key_screens()[1].find("NO STUDENTS on FILE"))

    def test_the_test_program_keeps_a_record_it_cannot_read(self):
        cases = [
            # what, the record's bytes, strace arguments, the reason shown
            ("a bad byte in a number", record("ANNA", 1, 99, "12").replace(b"0012", b"00\xff2", 1).replace(
                b"\r\n0034", b"\r\nX034"), None, "ss_act.dat: a damaged record"),
            ("an I/O error", record("ANNA", 1, 99, "12"), ["-e", "trace=read", "-e", "inject=read:error=EIO"],
             "ss_act.dat: Input/output error"),
        ]
        for what, data, trace, reason in cases:
            with self.subTest(what):
                if trace is not None:
                    self.needs_strace()
                t = self.disks.test("t-" + what, record_bytes=data)
                self.ws.install_program("t-" + what, "as_mn1.exe", tool="as_mn1.exe")
                # the fault only on reads of the record
                trace = None if trace is None else ["-P", os.path.join(t, "ss_act.dat")] + trace
                r = self.ws.run(os.path.join(t, "as_mn1.exe"), ["SPACE"], t, strace=trace)
                self.assertEqual(r.status, EXIT_FATAL, r.stderr)
                self.assertEqual(box_lines(r.key_screens()[0])[:2], ["ERROR reading ACT SCIENCE TEST #1 disk", reason])
                self.assertEqual(read_bytes(os.path.join(t, "ss_act.dat")), data)

    def test_pipes_and_devices_under_data_names(self):
        # Nothing waits on them, with or without the lock: each run ends in
        # time, and another terminal on the same disk meanwhile too.
        cases = [
            # what, the disk and name planted, the plant, how the save ends
            ("a FIFO as the answer key", "m", "as_act.dat", os.mkfifo, "fatal READ_SCORES"),
            ("a FIFO as the test disk's record", "t", "ss_act.dat", os.mkfifo, "error reading"),
            ("/dev/zero as the record", "t", "ss_act.dat", lambda p: os.symlink("/dev/zero", p), "error reading"),
        ]
        for n, (what, where, name, plant, outcome) in enumerate(cases):
            with self.subTest(what):
                m = self.disks.management("m%d" % n, rosters={1: first_taken(4)})
                t = self.disks.test("t%d" % n, record_bytes=JOHN)
                env = {"SCISCORE_DISKS": m + ":" + t}
                path = os.path.join(m if where == "m" else t, name)
                os.remove(path)
                plant(path)
                start = time.monotonic()
                keys = self.save_keys(t, m) if outcome.startswith("fatal") else ["a", disk_line(t), "SPACE", "SPACE", "ESC"]
                r = self.ws.run("saveload", keys, m, env=env, timeout=20)
                if outcome.startswith("fatal"):
                    self.assertFatal(r, "can't open file", "READ_SCORES",
                                     "as_act.dat: not a regular file (a pipe or a device)")
                else:
                    self.assertEqual(r.status, EXIT_ESC, r.stderr)
                    self.assertIn(["ERROR reading ACT SCIENCE TEST #1 disk", ""], boxes(r))
                self.assertLess(time.monotonic() - start, 10)
                # the management disk is not left locked
                other = self.disks.test("o%d" % n, record_bytes=record("ANNA", 8, 99, answers(3)))
                r = self.ws.run("saveload", self.save_keys(other, m), m, env={"SCISCORE_DISKS": m + ":" + other},
                                timeout=20)
                if where == "m":
                    self.assertFatal(r, "can't open file", "READ_SCORES")
                else:
                    self.assertEqual(r.status, EXIT_ESC, r.stderr)
                    self.assertIn(5, registered(m)[0])


if __name__ == "__main__":
    main()
