"""sciscore-report's own file and its reading of the disks, as another user
or an unlucky machine would have them: links planted at the report's name by
another uid, the temporary file created beside the name and never through a
link, a report killed while writing (the old report whole, the temporary
swept later, another host's live one never), and a score file that cannot be
read (not missing: the status says the report is not whole)."""

import os
import pwd
import re
import shutil
import socket
import subprocess
import time

from harness import E2ETest, main, read_bytes, traced_env
from report_class import CLASS, REPORT, fixture_disk
from report_figures import SUMMARY_COLUMNS, summary_row

SECRET = b"root's own file\n"


class ReportOutputTest(E2ETest):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root: other users plant the links")
        self.nobody = pwd.getpwnam("nobody")
        self.addCleanup(os.umask, os.umask(0o022))
        os.chmod(self.ws.root, 0o755)
        self.disk = fixture_disk(self.ws)
        # a folder everyone may write (as /tmp, or a shared class folder)
        self.shared = self.ws.path("shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.secret = self.ws.path("secret")
        with open(self.secret, "wb") as f:
            f.write(SECRET)
        os.chmod(self.secret, 0o600)

    def as_nobody(self):
        uid, gid = self.nobody.pw_uid, self.nobody.pw_gid

        def drop():
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
        return drop

    def report(self, *args, user=None, wrap=()):
        return subprocess.run(list(wrap) + [REPORT, "--format", "csv", "--table", "summary"] + list(args) + [self.disk],
                              capture_output=True, timeout=60, preexec_fn=user, env=traced_env() if wrap else None)

    def plant(self, link, target, uid):
        os.symlink(target, link)
        os.lchown(link, uid, uid)

    def summary(self):
        return ("\r\n".join([",".join(SUMMARY_COLUMNS),
                             summary_row(CLASS)]) + "\r\n").encode()

    def test_links_planted_by_another_user_are_never_written_through(self):
        root_made = self.ws.path("root-made")
        os.mkdir(root_made)
        os.chmod(root_made, 0o755)
        cases = [
            # (case, folder, link owner, its target, caller)
            ("nobody's link to root's file", self.shared, self.nobody.pw_uid, self.secret, None),
            ("nobody's dangling link", self.shared, self.nobody.pw_uid, self.ws.path("made-by-root"), None),
            ("root's link, nobody reports", root_made, 0, self.ws.path("shared", "nobody-target"), self.as_nobody()),
        ]
        for case, folder, owner, target, caller in cases:
            with self.subTest(case=case):
                name = os.path.join(folder, "report-%d.csv" % len(os.listdir(folder)))
                self.plant(name, target, owner)
                if caller is not None:
                    os.chmod(root_made, 0o1777)  # nobody may write beside the link
                p = self.report("--output", name, user=caller)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(b"is a symbolic link of another user; the report never writes through it", p.stderr)
                self.assertTrue(os.path.islink(name))
                self.assertEqual(read_bytes(self.secret), SECRET)
                self.assertFalse(os.path.lexists(self.ws.path("made-by-root")))
                self.assertFalse(os.path.lexists(self.ws.path("shared", "nobody-target")))
                self.assertEqual(sorted(os.listdir(folder)), sorted(n for n in os.listdir(folder)
                                                                    if not n.startswith(".")))
        self.assertEqual(os.stat(self.secret).st_mode & 0o777, 0o600)

        # the caller's own link is followed, for root and for nobody: the
        # report replaces the file it leads to, and the link stays
        reports = self.ws.path("reports")
        os.mkdir(reports)
        os.chown(reports, self.nobody.pw_uid, self.nobody.pw_gid)
        for caller, uid in ((None, 0), (self.as_nobody(), self.nobody.pw_uid)):
            with self.subTest(uid=uid):
                target = os.path.join(reports, "real-%d.csv" % uid)
                with open(target, "wb") as f:
                    f.write(b"the old report\n")
                os.chown(target, uid, uid)
                os.chmod(target, 0o640)
                name = os.path.join(self.shared, "mine-%d.csv" % uid)
                self.plant(name, target, uid)
                p = self.report("--output", name, user=caller)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertTrue(os.path.islink(name))
                self.assertEqual(read_bytes(target), self.summary())
                self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)

    def test_the_file_is_created_beside_its_name_exclusively(self):
        """The report's temporary is created with O_EXCL (so never through a
        link or over a file), under a random name with the host and the
        process, in the folder of the name, and renamed onto the name."""
        out = os.path.join(self.shared, "report.csv")
        log = self.ws.path("trace")
        p = self.report("--output", out, wrap=["strace", "-f", "-qq", "-o", log, "-e", "trace=openat,rename"])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(log) as f:
            trace = f.read()
        created = re.findall(r'openat\(AT_FDCWD, "([^"]+)", ([A-Z_|]+)', trace)
        made = [(path, flags) for path, flags in created if "O_CREAT" in flags]
        self.assertEqual(len(made), 1, made)
        temp, flags = made[0]
        self.assertIn("O_EXCL", flags)
        host = re.sub(r"[^A-Za-z0-9-]", "_", socket.gethostname())
        self.assertRegex(temp, r"^%s/\.report\.csv\.sciscore-report\.%s\.\d+\.[A-Za-z0-9]{6}$"
                         % (re.escape(self.shared), re.escape(host)))
        self.assertIn('rename("%s", "%s") = 0' % (temp, out), trace)
        self.assertEqual(read_bytes(out), self.summary())
        self.assertEqual(os.listdir(self.shared), ["report.csv"])
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o644)  # 0666 less the umask, as a new file

    def test_a_killed_report_leaves_the_old_one_and_its_temporary_is_swept(self):
        out = os.path.join(self.shared, "report.csv")
        with open(out, "wb") as f:
            f.write(b"the old report\n")
        # killed at the sync of its new file, after writing it whole
        p = self.report("--output", out, wrap=["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                               "-e", "inject=fsync:signal=SIGKILL:when=1"])
        self.assertNotEqual(p.returncode, 0)
        self.assertEqual(read_bytes(out), b"the old report\n")
        left = [n for n in os.listdir(self.shared) if n != "report.csv"]
        self.assertEqual(len(left), 1, left)
        host = re.sub(r"[^A-Za-z0-9-]", "_", socket.gethostname())
        # temporaries of other reports of the same name: another host's live
        # one and this host's of a live process stay; another host's of two
        # days ago and one of another user's are not the sweep's
        prefix = os.path.join(self.shared, ".report.csv.sciscore-report.")
        gone = subprocess.Popen(["true"])
        gone.wait()  # a process id that no live process here has
        live_elsewhere = prefix + "otherhost.%d.AbCdEf" % gone.pid  # pids are not shared between hosts
        live_here = prefix + "%s.%d.GhIjKl" % (host, os.getpid())
        stale_elsewhere = prefix + "otherhost.%d.MnOpQr" % gone.pid
        nobodys = prefix + "%s.%d.StUvWx" % (host, gone.pid)
        for path in (live_elsewhere, live_here, stale_elsewhere, nobodys):
            with open(path, "wb") as f:
                f.write(b"part of a report")
        os.utime(stale_elsewhere, (time.time() - 2 * 86400,) * 2)
        os.chown(nobodys, self.nobody.pw_uid, self.nobody.pw_gid)
        p = self.report("--output", out)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read_bytes(out), self.summary())
        self.assertEqual(sorted(os.listdir(self.shared)),
                         sorted(["report.csv"] + [os.path.basename(x) for x in (live_elsewhere, live_here, nobodys)]))

    def test_an_unreadable_score_file_is_not_a_missing_one(self):
        """A score file that is there but gives an I/O error (injected) or
        may not be read (nobody reporting root's 0600 file): the others are
        reported, the note gives the reason, and the status is 3."""
        path = os.path.join(self.disk, "ss_act.x03")
        cases = [
            ("EIO", None, ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=read",
                           "-e", "inject=read:error=EIO"], "Input/output error"),
            ("EACCES", self.as_nobody(), [], "Permission denied"),
        ]
        os.chmod(path, 0o600)
        for case, caller, wrap, reason in cases:
            with self.subTest(case=case):
                p = self.report(user=caller, wrap=wrap)
                self.assertEqual(p.returncode, 3, p.stderr)
                self.assertIn(("the score file %s of slot 3 cannot be read (%s)" % (path, reason)).encode(), p.stderr)
                others = [s for s in CLASS if s[0] != 3]
                self.assertEqual(p.stdout.decode().splitlines()[1], summary_row(others))
        # missing is not unreadable: the printed sheet leaves it out as well
        os.remove(path)
        p = self.report()
        self.assertEqual(p.returncode, 0, p.stderr)
        shutil.rmtree(self.disk)


if __name__ == "__main__":
    main()
