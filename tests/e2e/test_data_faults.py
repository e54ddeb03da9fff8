"""A new student's save that fails changes nothing on the management disk:
an error injected at each of its file-system calls in turn (strace's fault
injection), and a file system that is really full (a small tmpfs, filled to
a few pages or inodes short of what the save needs). After every run the
management disk holds what a whole save leaves, or exactly what it held
before: no score file or slot token of a student the roster does not list.
"""

import os
import shutil
import subprocess
import tempfile

from harness import E2ETest, EXIT_ESC, Workspace, main
from disks import Disks, answers, data_on, first_taken, record, roster_bytes, roster_line
from test_data_kill import CALLS, STRACE, call_counts, run

KEYS = ["a", "DISK {t}", "SPACE", "DISK {m}", "SPACE", "SPACE", "ESC"]
JOHN = record("JOHN SMITH", 8, 99, answers(30))


def lay_out(root):
    disks = Disks(Workspace(root))
    m = disks.management("m", rosters={1: first_taken(4)},
                         files={"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s) for s in range(1, 5)})
    return m


class NotSavedTest(E2ETest):

    def outcome(self, m, before):
        """'saved' or 'not saved'; anything else fails the test."""
        after = data_on(m)
        if after == before:
            return "not saved"
        lines = first_taken(4)
        lines[4] = roster_line("JOHN SMITH", "comp.", 30)
        self.assertEqual(after.get("sci1.dat"), roster_bytes(lines), sorted(after))
        self.assertEqual(after.get("ss_act.x05"), record("JOHN SMITH", 8, 5, answers(30)))
        # the slot's token, unless its table could not be written (the slot
        # is then told by its name alone, as on disks from before tokens)
        if ".sci1.dat.own" in after:
            self.assertRegex(after[".sci1.dat.own"].split(b"\r\n")[4], b"^[0-9a-f]{32}$")
        self.assertEqual(set(after) - {".sci1.dat.own"}, set(before) | {"ss_act.x05"})
        return "saved"

    def save(self, m, t, strace_args=None):
        keys = self.ws.path("keys.txt")
        with open(keys, "w") as f:
            f.write("\n".join(k.format(m=m, t=t) for k in KEYS) + "\n")
        return run("saveload", keys, m, {"SCISCORE_DISKS": m + ":" + t, "HOME": self.ws.root}, strace_args)

    def test_an_error_at_each_call(self):
        if STRACE is None:
            self.skipTest("strace is not installed")

        def fresh():
            root = self.ws.path("round")
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            m = lay_out(root)
            t = Disks(Workspace(root)).test("t", record_bytes=JOHN)
            return m, t

        m, t = fresh()
        log = self.ws.path("trace.log")
        r = self.save(m, t, ["-o", log, "-e", "trace=" + ",".join(CALLS)])
        self.assertEqual(r.returncode, EXIT_ESC, r.stderr)
        counts = call_counts(log)
        tally = {"saved": 0, "not saved": 0}
        for call, count in sorted(counts.items()):
            error = "ENOSPC" if call in ("write", "pwrite64", "fsync") else "EIO"
            for n in range(1, count + 1):
                m, t = fresh()
                before = data_on(m)
                self.save(m, t, ["-o", "/dev/null", "-e", "trace=" + call,
                                 "-e", "inject=%s:error=%s:when=%d" % (call, error, n)])
                with self.subTest(call=call, n=n):
                    tally[self.outcome(m, before)] += 1
        print("an error at each call: %d faults, %d saved whole, %d not saved and nothing changed"
              % (sum(tally.values()), tally["saved"], tally["not saved"]))

    def test_a_full_file_system(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: mounts a small file system")
        mount = tempfile.mkdtemp(prefix="sciscore-full-")
        self.addCleanup(os.rmdir, mount)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", mount], check=True)
        self.addCleanup(subprocess.run, ["umount", mount], check=True)
        t = Disks(self.ws).test("t", record_bytes=JOHN)
        page = os.statvfs(mount).f_frsize
        # rounds: pages left free (inodes plenty), then inodes left free
        rounds = [("pages", n) for n in range(0, 8)] + [("inodes", n) for n in range(0, 5)]
        tally = {"saved": 0, "not saved": 0}
        for what, free in rounds:
            with self.subTest(what=what, free=free):
                for name in os.listdir(mount):
                    path = os.path.join(mount, name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                subprocess.run(["mount", "-o", "remount,nr_inodes=4096", mount], check=True)
                m = lay_out(mount)
                with open(os.path.join(t, "ss_act.dat"), "wb") as f:
                    f.write(JOHN)
                if what == "pages":
                    filler = os.path.join(mount, "filler")
                    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
                    try:
                        while True:
                            os.write(fd, b"x" * page)
                    except OSError:
                        pass
                    os.close(fd)
                    size = os.path.getsize(filler)
                    os.truncate(filler, max(0, size - free * page))
                else:
                    used = os.statvfs(mount).f_files - os.statvfs(mount).f_ffree
                    subprocess.run(["mount", "-o", "remount,nr_inodes=%d" % (used + free), mount], check=True)
                before = data_on(m)
                self.save(m, t)
                tally[self.outcome(m, before)] += 1
        print("a full file system: %d rounds, %d saved whole, %d not saved and nothing changed"
              % (sum(tally.values()), tally["saved"], tally["not saved"]))


if __name__ == "__main__":
    main()
