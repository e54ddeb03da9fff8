"""sciscore-report as strict as the programs: a roster that is not whole
beside score files is refused as listdel refuses it; each file is read
once, so a file that changes during the report never ends it with the
programs' fatal screen; and two disks' students are one copy only when they
are the same student (the same slot token, or with no token the same record
byte for byte)."""

import csv
import io
import os
import shutil
import subprocess

from harness import E2ETest, main, read_bytes, traced_env
from disks import lock_undo_record, record
from report_class import CLASS, IN_PROGRESS, MISSING, REPORT, fixture_disk, management_disk
from report_figures import summary_row

MARIA = (3, "MARIA GARCIA", 8, "2413314224131242334112432143312441232143")  # 40 of 40


def token(n):
    return "%032x" % (0xABC0 + n)


def token_table(tokens):
    """A management disk's table of slot tokens: slot -> token, "*" elsewhere."""
    return b"".join((tokens.get(slot, "*") + "\r\n").encode() for slot in range(1, 33))


def cut_in_rewrite(path, new):
    """A rewrite in place killed halfway: the old contents in the undo copy beside the file."""
    shutil.copy(path, os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".sciscore-undo"))
    with open(path, "wb") as f:
        f.write(new)


def cut_in_rewrite_in_lock(path, new):
    """The same where the folder took no new file: the old contents inside the disk's lock file."""
    old = read_bytes(path)
    with open(path, "r+b") as f:
        f.truncate(0)
        f.write(new)
    lock = os.path.join(os.path.dirname(path), ".sciscore-lock")
    with open(lock, "wb") as f:
        f.write(lock_undo_record(os.path.basename(path), os.stat(path), old))
    os.chmod(lock, 0o600)


class ReportStrictTest(E2ETest):

    def report(self, *args, wrap=()):
        return subprocess.run(list(wrap) + [REPORT] + list(args), capture_output=True, timeout=120,
                              env=traced_env() if wrap else None)

    def students(self, *disks):
        p = self.report("--format", "csv", *disks)
        self.assertEqual(p.returncode, 0, p.stderr)
        return [row[:5] for row in csv.reader(io.StringIO(p.stdout.decode(), newline=""))][1:], p.stderr.decode()

    def test_a_roster_not_whole_beside_score_files_is_refused(self):
        disk = fixture_disk(self.ws)
        roster = os.path.join(disk, "sci1.dat")
        with open(roster, "rb") as f:
            whole = f.read()
        lines = whole.split(b"\r\n")[:32]
        cases = [
            ("cut to 10 lines", b"\r\n".join(lines[:10]) + b"\r\n", "fewer lines than the 32 of a roster, 10 read"),
            ("empty", b"", "fewer lines than the 32 of a roster, 0 read"),
            ("33 lines", whole + b"STUDENT 33\r\n", "more lines than the 32 of a roster, 32 read"),
            ("zero bytes", b"\r\n".join(lines[:4]) + b"\r\n" + b"\0" * 300, "a zero byte in its lines, 5 read"),
        ]
        for case, data, damage in cases:
            with self.subTest(case=case):
                with open(roster, "wb") as f:
                    f.write(data)
                for fmt in ("text", "csv", "html"):
                    p = self.report("--format", fmt, disk)
                    self.assertEqual((p.returncode, p.stdout), (1, b""), p.stderr)
                    self.assertEqual(p.stderr.decode(), "sciscore-report: %s: the roster is not whole (%s) while "
                                     "score files stand beside it\n" % (roster, damage))
        # without score files a short roster is an empty class, as for the programs
        empty = management_disk(self.ws, "empty", [])
        with open(os.path.join(empty, "sci1.dat"), "wb") as f:
            f.write(b"\r\n".join(lines[:10]) + b"\r\n")
        p = self.report("--format", "csv", "--table", "summary", empty)
        self.assertEqual(p.returncode, 0, p.stderr)

    def test_a_file_that_changes_during_the_report(self):
        """Whatever the disk holds at a second look (the file gone, another
        file, a read error), the report stands on its one reading: every
        second open of the disk's files fails, and the report is whole."""
        disk = fixture_disk(self.ws)
        expected = summary_row(CLASS)
        for name in ("smang.txt", "sci1.dat", "as_act.dat", "ss_act.x01"):
            for fault in ("ENOENT", "EIO"):
                with self.subTest(file=name, fault=fault):
                    wrap = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", os.path.join(disk, name),
                            "-e", "trace=openat,open", "-e", "inject=openat,open:error=%s:when=2+" % fault]
                    p = self.report("--format", "csv", "--table", "summary", disk, wrap=wrap)
                    self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                    self.assertEqual(p.stdout.decode().splitlines()[1], expected)
                    self.assertNotIn(b"READ_", p.stdout + p.stderr)

    def test_the_same_student_on_two_disks(self):
        """Two disks' students are one copy only by the same slot token, or,
        where a disk keeps no token, the same record byte for byte."""
        other = (3, "MARIA GARCIA", 8, MARIA[3])
        changed = (3, "MARIA GARCIA", 8, MARIA[3][:39] + "0")
        cases = [
            # (case, first disk's token of slot 3, second's, second's record, counted twice)
            ("two tokens, the same answers", token(1), token(2), other, True),
            ("one token, the same record", token(1), token(1), other, False),
            ("one token, another record", token(1), token(1), changed, False),
            ("no tokens, the same record", None, None, other, False),
            ("no tokens, another record", None, None, changed, True),
            ("a token on one disk only, the same record", token(1), None, other, False),
            ("a token on one disk only, another record", None, token(1), changed, True),
        ]
        for n, (case, first, second, student, twice) in enumerate(cases):
            with self.subTest(case=case):
                a = management_disk(self.ws, "c%d/a" % n, [MARIA] + CLASS[:2])
                b = management_disk(self.ws, "c%d/b" % n, [student] + CLASS[4:6])
                for disk, tok in ((a, first), (b, second)):
                    if tok is not None:
                        with open(os.path.join(disk, ".sci1.dat.own"), "wb") as f:
                            f.write(token_table({3: tok}))
                rows, notes = self.students(a, b)
                standing = [row[4] for row in rows if row[0] == "b" and row[1] == "3"]
                self.assertEqual(standing, ["complete" if twice else "duplicate"])
                counted = [MARIA] + CLASS[:2] + ([student] if twice else []) + CLASS[4:6]
                p = self.report("--format", "csv", "--table", "summary", a, b)
                self.assertEqual(p.stdout.decode().splitlines()[1],
                                 summary_row(counted))
                if case == "one token, another record":
                    self.assertIn("the disks %s and %s hold 1 student saved from the same test disk with other "
                                  "answers (an older copy of a disk?); each is counted once, as on %s" % (a, b, a),
                                  notes)
                self.assertEqual("hold the same score record" in notes, not twice and case != "one token, another record")

    def test_a_disk_deep_in_folders(self):
        """A disk's path longer than a DOS name is still read whole."""
        disk = fixture_disk(self.ws, os.path.join(*["a folder of the school's %d" % n for n in range(8)]))
        p = self.report("--format", "csv", "--table", "summary", disk)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.decode().splitlines()[1], summary_row(CLASS))

    def test_the_disks_rules_for_each_file(self):
        """The report finds and refuses files as the programs do: a name in
        other letters, an undo copy that a writer killed in a rewrite left
        standing for its file, the user's own link followed, another user's
        not."""
        if os.geteuid() != 0:
            self.skipTest("needs root: another user plants the link")
        first = CLASS[0]
        other = (first[0], "ANNA REWRITTEN", 8, "1" * 40)
        cases = [
            # (case, what is done to slot 1's file, its standing, the student counted)
            ("other letters", lambda path: os.rename(path, path.replace("ss_act.x01", "SS_ACT.X01")), "complete", first),
            ("an undo copy", lambda path: cut_in_rewrite(path, record(*other[1:3], 1, other[3])), "complete", first),
            ("an undo copy inside the lock",
             lambda path: cut_in_rewrite_in_lock(path, record(*other[1:3], 1, other[3])), "complete", first),
            ("own link", lambda path: os.rename(path, path + ".real") or os.symlink(path + ".real", path),
             "complete", first),
            ("another user's link", lambda path: os.rename(path, path + ".real") or os.symlink(path + ".real", path)
             or os.lchown(path, 65534, 65534), "unreadable", None),
        ]
        for n, (case, change, standing, counted) in enumerate(cases):
            with self.subTest(case=case):
                disk = fixture_disk(self.ws, "rules-%d" % n)
                change(os.path.join(disk, "ss_act.x01"))
                p = self.report("--format", "csv", disk)
                self.assertEqual(p.returncode, 3 if standing == "unreadable" else 0, p.stderr)
                rows = list(csv.reader(io.StringIO(p.stdout.decode(), newline="")))
                self.assertEqual(rows[1][4], standing)
                summary = self.report("--format", "csv", "--table", "summary", disk).stdout.decode().splitlines()[1]
                self.assertEqual(summary, summary_row(([counted] if counted else []) + CLASS[1:]))

    def test_the_web_pages_report(self):
        """The teacher's page runs the report: a roster not whole is refused
        there too, naming the file and the reason; a report with notes is
        the page alone (the notes in it, never before its first line)."""
        from web_support import Server, make_class, set_password
        folder = make_class(self.ws.root, 1, 1)
        set_password(folder)
        management = management_disk(self.ws, os.path.relpath(os.path.join(folder, "management"), self.ws.root),
                                     CLASS, [MISSING])  # JON's score file missing
        server = Server(folder)
        self.addCleanup(server.stop)
        cookie = server.login()
        status, headers, page = server.request("GET", "/report", cookie=cookie)
        self.assertEqual(status, 200, page[:300])
        self.assertTrue(page.startswith(b"<!DOCTYPE html>"), page[:200])
        self.assertIn(b"ss_act.x12 of slot 12 is missing", page)
        status, _, table = server.request("GET", "/report.csv?table=summary", cookie=cookie)
        self.assertEqual((status, table.decode().splitlines()[1]),
                         (200, summary_row(CLASS)))
        # a score file that cannot be read: the report of the others, its note naming the file
        os.remove(os.path.join(management, "ss_act.x05"))
        os.mkdir(os.path.join(management, "ss_act.x05"))
        status, _, page = server.request("GET", "/report", cookie=cookie)
        self.assertEqual(status, 200, page[:300])
        self.assertIn(b"ss_act.x05 of slot 5 cannot be read (a folder, not a file)", page)
        with open(os.path.join(management, "sci1.dat"), "rb") as f:
            lines = f.read().split(b"\r\n")
        with open(os.path.join(management, "sci1.dat"), "wb") as f:
            f.write(b"\r\n".join(lines[:10]) + b"\r\n")
        for path in ("/report", "/report.csv?table=students"):
            status, _, body = server.request("GET", path, cookie=cookie)
            self.assertEqual(status, 500)
            self.assertIn(("%s/sci1.dat: the roster is not whole (fewer lines than the 32 of a roster, 10 read) while "
                           "score files stand beside it" % management).encode(), body)
            self.assertNotIn(b"STUDENT", body)


if __name__ == "__main__":
    main()
