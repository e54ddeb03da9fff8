"""The disk's lock in a folder students may write: the lock file the disk
maker makes, a lock file of another user's, a lock taken from under a save,
and terminals saving at once while a student removes or replaces the lock.
No student told "saved" is lost, and no student can hold the lock.
"""

import os
import shutil
import stat
import subprocess
import sys
import time

from harness import BIN, EXIT_ESC, EXIT_FATAL, E2ETest, disk_line, main, read_bytes
from disks import Disks, answers, first_taken, record, snapshot
from test_data_concurrency import Held, registered, told

TEACHER, STUDENT, OTHER = 2001, 2002, 2003
MKDISK = os.path.join(BIN, "sciscore-mkdisk")
# A Python that other users may run (the tests' own may be in root's home).
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
CANNOT_LOCK = "DISK CANNOT BE LOCKED: NOTHING WRITTEN"
SLOT_TAKEN = "SLOT TAKEN: SAVE THIS DISK AGAIN"
JOHN = record("JOHN SMITH", 8, 99, answers(30))
SAVE_KEYS = ["a", "DISK {t}", "SPACE", "DISK {m}", "SPACE", "ESC"]
SAVERS = 6
ROUNDS = int(os.environ.get("LOCK_ROUNDS", "12"))

# A student's loop on the lock file, until it is killed: "unlink" removes it
# again and again; "replace" puts a file of the student's own in its place.
STUDENT_LOOP = """
import os, sys
lock, how = sys.argv[1], sys.argv[2]
while True:
    try:
        os.unlink(lock)
    except OSError:
        pass
    if how == "replace":
        try:
            os.close(os.open(lock, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o666))
        except OSError:
            pass
"""


def as_user(uid):
    def drop():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return drop


def give(folder, uid, mode, file_mode=0o666):
    for name in os.listdir(folder):
        os.lchown(os.path.join(folder, name), uid, uid)
        os.chmod(os.path.join(folder, name), file_mode)
    os.chown(folder, uid, uid)
    os.chmod(folder, mode)


def box_lines(screen):
    return [screen.at(18 + r, 22, 40).rstrip() for r in range(5)]


class DiskLockTest(E2ETest):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root: the files belong to other users")
        self.disks = Disks(self.ws)
        os.chmod(self.ws.root, 0o755)

    def class_folder(self, name, mode):
        folder = self.ws.path(name)
        os.makedirs(folder)
        os.chmod(folder, mode)
        return folder

    def disks_with_lock(self, tag, mode, lock_owner):
        """A management disk and JOHN's test disk, the teacher's, in folders
        of that mode; the management disk's lock file (0666) of that owner."""
        m = self.disks.management("m" + tag, rosters={1: first_taken(4)})
        t = self.disks.test("t" + tag, record_bytes=JOHN)
        for folder in (m, t):
            give(folder, TEACHER, mode)
        lock = os.path.join(m, ".sciscore-lock")
        open(lock, "w").close()
        os.chown(lock, lock_owner, lock_owner)
        os.chmod(lock, 0o666)
        return m, t, lock

    def test_the_disk_maker_makes_the_lock(self):
        # Made with every disk, the owner's, with the rights of the disk's
        # data files, readable only where they are writable: a student who
        # may not write the data cannot open the lock, so cannot hold it;
        # the teacher's save goes straight through.
        school = self.class_folder("school", 0o1777)
        for kind, data in (("management", "sci1.dat"), ("test1", "science1.txt"), ("class", "management/sci1.dat")):
            with self.subTest(kind):
                disk = os.path.join(school, kind)
                args = [MKDISK, kind, disk] + (["--test1", "1"] if kind == "class" else [])
                p = subprocess.run(args, capture_output=True, text=True, preexec_fn=as_user(TEACHER))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertNotIn("warning", p.stderr)
                folder = os.path.dirname(os.path.join(disk, data))
                lock = os.stat(os.path.join(folder, ".sciscore-lock"))
                mode = stat.S_IMODE(os.stat(os.path.join(disk, data)).st_mode)
                readers = (0o060 if mode & 0o020 else 0) | (0o006 if mode & 0o002 else 0)
                self.assertEqual((lock.st_uid, stat.S_IMODE(lock.st_mode)), (TEACHER, 0o600 | (mode & readers)))
        m = os.path.join(school, "management")
        probe = subprocess.run([PYTHON, "-c", "import fcntl, os, sys\n"
                                "fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)",
                                os.path.join(m, ".sciscore-lock")], capture_output=True, text=True,
                               preexec_fn=as_user(STUDENT))
        self.assertIn("PermissionError", probe.stderr)
        t = self.disks.test("t", record_bytes=JOHN)
        give(t, TEACHER, 0o755, 0o644)
        start = time.monotonic()
        r = self.ws.run("saveload", [k.format(t=t, m=m) for k in SAVE_KEYS], m, env={"SCISCORE_DISKS": m + ":" + t},
                        uid=TEACHER)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertLess(time.monotonic() - start, 10)
        self.assertEqual(registered(m)[0], {1: "JOHN SMITH"})

    def test_the_disk_maker_warns_of_a_folder_anyone_may_empty(self):
        cases = [
            # the folder's mode, whether the disk goes inside it (or is made new in it), warned
            (0o777, True, True),
            (0o777, False, True),
            (0o1777, True, False),
            (0o1777, False, False),
            (0o775, True, False),
        ]
        for n, (mode, inside, warned) in enumerate(cases):
            with self.subTest(mode=oct(mode), inside=inside):
                folder = self.class_folder("f%d" % n, mode)
                disk = folder if inside else os.path.join(folder, "m")
                p = subprocess.run([MKDISK, "management", disk], capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual("is writable by every user and not sticky" in p.stderr, warned, p.stderr)
                self.assertTrue(os.path.exists(os.path.join(disk, "sci1.dat")))

    def test_a_lock_file_of_another_user(self):
        cases = [
            # the lock file's owner, the writer, whether it is the disk's lock
            ("a student's", STUDENT, TEACHER, False),
            ("another teacher's", OTHER, TEACHER, False),
            ("the disk's owner's", TEACHER, OTHER, True),
            ("the writer's own", OTHER, OTHER, True),
            ("root's", 0, TEACHER, True),
        ]
        for n, (what, owner, writer, locks) in enumerate(cases):
            with self.subTest(what):
                m, t, _ = self.disks_with_lock("o%d" % n, 0o1777, owner)
                before = snapshot(m)
                r = self.ws.run("saveload", [k.format(t=t, m=m) for k in SAVE_KEYS], m,
                                env={"SCISCORE_DISKS": m + ":" + t}, uid=writer)
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                shown = [box_lines(s)[:2] for s in r.key_screens()]
                if locks:
                    self.assertEqual(registered(m)[0][5], "JOHN SMITH")
                else:
                    self.assertIn([CANNOT_LOCK, ".sciscore-lock: owned by %d, not by th" % owner], shown)
                    self.assertEqual(snapshot(m), before)

    def test_a_lock_taken_from_under_a_save(self):
        # The save is held (strace) just before it renames its score file
        # into place (at its link of the file), or just after; meanwhile the
        # lock file is removed, or replaced by a file of its own. The save
        # writes nothing more on the management disk and says so; a score
        # file renamed before stands whole, in a slot the roster has free.
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        cases = [
            # what, the call held, the lock file put back new, the score file written
            ("removed before the rename", "linkat", False, False),
            ("replaced before the rename", "linkat", True, False),
            ("removed just after the rename", "rename", False, True),
        ]
        for n, (what, call, replaced, written) in enumerate(cases):
            with self.subTest(what):
                m, t, lock = self.disks_with_lock("u%d" % n, 0o777, TEACHER)
                before = snapshot(m)
                saver = Held(self.ws, "saveload", m, {"SCISCORE_DISKS": m + ":" + t}, str(n),
                             strace=["-e", "trace=" + call, "-e", "inject=%s:delay_exit=1500000" % call])
                saver.send("a", disk_line(t), "SPACE", disk_line(m))
                saver.wait_for_key_read(5)
                saver.release("SPACE", "ESC")
                sign = "ss_act.x05" if written else ".ss_act.x05.sciscore-"
                deadline = time.monotonic() + 30
                while not any(name.startswith(sign) for name in os.listdir(m)):
                    self.assertLess(time.monotonic(), deadline, "the save never came to its score file")
                    time.sleep(0.002)
                os.remove(lock)
                if replaced:
                    os.close(os.open(lock, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o666))
                status, screens, err = saver.wait()
                self.assertEqual(status, EXIT_FATAL, err)
                self.assertIn(b"ss_act.x05: the disk's lock was taken by another user meanwhile", saver.out)
                if written:
                    before["ss_act.x05"] = record("JOHN SMITH", 8, 5, answers(30))
                self.assertEqual(snapshot(m), before)

    def test_two_teachers_and_a_rewrite_cut_short(self):
        # A's disk, a folder that takes no new file from the teachers (their
        # files stand ready in it, the score files of the free slots too):
        # every write is a rewrite in place. Teacher A's save is killed
        # inside the roster's rewrite; teacher B then saves, and is told
        # saved; A saves again. B's student stays, and A's gets a row of its
        # own.
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        m = self.disks.management("m", rosters={1: first_taken(4)},
                                  files={"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s) for s in range(1, 8)})
        with open(os.path.join(m, ".sciscore-lock"), "wb"):
            pass
        give(m, TEACHER, 0o555)  # A's disk, whose files B may write too
        disks = {who: self.disks.test("t" + who, record_bytes=record(who + " STUDENT", 8, 99, answers(10)))
                 for who in ("A", "B")}
        for t in disks.values():
            give(t, TEACHER, 0o777)
        for who, uid in (("A", TEACHER), ("B", OTHER)):
            home = self.ws.path("home-" + who)
            os.makedirs(home)
            os.chown(home, uid, uid)

        def save(who, uid, strace=None):
            t, home = disks[who], self.ws.path("home-" + who)
            return self.ws.run("saveload", [k.format(t=t, m=m) for k in SAVE_KEYS], m, uid=uid, strace=strace,
                               env={"SCISCORE_DISKS": m + ":" + t, "HOME": home, "XDG_STATE_HOME": home})

        r = save("A", TEACHER, ["-P", os.path.join(m, "sci1.dat"), "-e", "trace=pwrite64",
                                "-e", "inject=pwrite64:signal=SIGKILL:when=1"])
        self.assertNotEqual(r.status, EXIT_ESC)
        r = save("B", OTHER)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual(registered(m)[0].get(5), "B STUDENT", ([box_lines(x)[:2] for x in r.key_screens()], r.stdout))
        r = save("A", TEACHER)
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        final, wrong = registered(m)
        self.assertEqual((final, wrong), ({**{s: "STUDENT %02d" % s for s in range(1, 5)}, 5: "B STUDENT",
                                           6: "A STUDENT"}, []))
        self.assertEqual(read_bytes(os.path.join(m, ".sciscore-lock")), b"")
        for who in ("A", "B"):
            self.assertEqual(os.listdir(self.ws.path("home-" + who)), [])

    def test_saves_at_once_while_a_student_breaks_the_lock(self):
        cases = [
            # what, the folder's mode, the student's loop, whether the
            # student's lock file is there before the round
            ("a 0777 folder, the lock removed", 0o777, "unlink", False),
            ("a 0777 folder, the lock replaced", 0o777, "replace", False),
            ("a sticky folder, the student's lock made first", 0o1777, "replace", True),
        ]
        for what, mode, how, first in cases:
            with self.subTest(what):
                saved, lost, torn = self.rounds_with_a_student(what, mode, how, first)
                print("%s: %d rounds of %d savers, %d told saved, %d lost, %d rosters torn"
                      % (what, ROUNDS, SAVERS, saved, lost, torn))
                self.assertEqual((lost, torn), (0, 0))

    def rounds_with_a_student(self, what, mode, how, first):
        saved = lost = torn = 0
        tag = str(abs(hash(what)) % 1000)
        for n in range(ROUNDS):
            m = self.disks.management("m%s-%d" % (tag, n), rosters={1: first_taken(4)},
                                      files={"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s)
                                             for s in range(1, 5)})
            names = ["SAVER %d %02d" % (i, n) for i in range(SAVERS)]
            tdisks = [self.disks.test("t%s-%d-%d" % (tag, n, i), record_bytes=record(name, 8, 99, answers(20 + i)))
                      for i, name in enumerate(names)]
            give(m, TEACHER, mode)
            for t in tdisks:
                give(t, TEACHER, 0o755, 0o644)
            lock = os.path.join(m, ".sciscore-lock")
            if first:
                os.close(os.open(lock, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o666))
                os.chown(lock, STUDENT, STUDENT)
            env = {"SCISCORE_DISKS": ":".join([m] + tdisks)}
            held = [Held(self.ws, "saveload", m, env, "%s-%d-%d" % (tag, n, i), uid=TEACHER) for i in range(SAVERS)]
            for h, t in zip(held, tdisks):
                h.send("a", disk_line(t), "SPACE", disk_line(m))
            for h in held:
                h.wait_for_key_read(5)
            student = subprocess.Popen([PYTHON, "-c", STUDENT_LOOP, lock, how], preexec_fn=as_user(STUDENT))
            try:
                for h in held:
                    h.release("SPACE", "ESC")
                results = [h.wait() for h in held]
            finally:
                student.kill()
                student.wait()
            told_saved = [name for name, (status, screens, _) in zip(names, results)
                          if status == EXIT_ESC and not told(screens, SLOT_TAKEN) and not told(screens, CANNOT_LOCK)]
            saved += len(told_saved)
            try:
                final, wrong = registered(m)
                whole = len(read_bytes(os.path.join(m, "sci1.dat")).split(b"\r\n")) == 33
            except (OSError, UnicodeDecodeError):
                final, wrong, whole = {}, [], False
            torn += not whole
            lost += sum(1 for name in told_saved if name not in final.values()) + len(wrong)
        return saved, lost, torn


if __name__ == "__main__":
    main()
