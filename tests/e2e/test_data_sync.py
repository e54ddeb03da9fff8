"""What a kill cannot show, a power cut would: a save's file-system calls,
traced with strace, must put every new file on the disk before its name
does. Each file renamed into place was synced after its last write; each
rename is followed by a sync of the folder it was made in before the next
one; an undo copy goes only once nothing written is left unsynced. And a
folder whose sync fails is an error the user is told of.
"""

import os
import pwd
import re
import shutil
import subprocess

from harness import BIN, EXIT_ESC, disk_line, main, read_bytes, traced_env
from disks import DisksTest, answers, first_taken, record, saved_before

STRACE = shutil.which("strace")
CALLS = "openat,write,pwrite64,fsync,fdatasync,rename,linkat,unlink,chdir"
LINE = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+)(?:<([^>]*)>)?")
AT = re.compile(r"AT_FDCWD<([^>]*)>")
FD = re.compile(r"^(\d+)<([^>]*)>")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


class Written:
    """A file the program wrote: whether writes are waiting for a sync."""

    def __init__(self, path):
        self.path = path
        self.wrote = False
        self.unsynced = False


def check_order(trace, cwd):
    """The faults in the order of the traced calls (a list of strings)."""
    faults = []
    fds, named, open_files = {}, {}, []
    pending = None  # the folder a rename was made in, not synced yet
    for line in trace.splitlines():
        m = LINE.match(line)
        if not m or int(m.group(3)) < 0:
            continue
        call, args, result = m.group(1), m.group(2), int(m.group(3))
        at = AT.search(args)
        if at:
            cwd = at.group(1)
        strings = STRING.findall(args)
        fd = FD.match(args)
        if call == "chdir":
            cwd = strings[0]
        elif call == "openat" and m.group(4) is not None:
            fds[result] = Written(m.group(4))
            open_files.append(fds[result])
            if "O_EXCL" in args:
                named[os.path.join(cwd, strings[0])] = fds[result]
        elif call in ("write", "pwrite64") and fd and int(fd.group(1)) in fds:
            fds[int(fd.group(1))].wrote = fds[int(fd.group(1))].unsynced = True
        elif call in ("fsync", "fdatasync") and fd:
            if int(fd.group(1)) in fds:
                fds[int(fd.group(1))].unsynced = False
            if pending is not None and fd.group(2) == pending:
                pending = None
        elif call == "linkat":
            source = re.search(r"/proc/self/fd/(\d+)", args)
            if source and int(source.group(1)) in fds:
                named[os.path.join(cwd, strings[-1])] = fds[int(source.group(1))]
        elif call == "rename":
            old, new = (os.path.normpath(os.path.join(cwd, s)) for s in strings[:2])
            if pending is not None:
                faults.append("%s: renamed before the folder %s of the last rename was synced" % (new, pending))
            written = named.get(old)
            if written is None or not written.wrote or written.unsynced:
                faults.append("%s: renamed over %s without a sync of its contents" % (old, new))
            pending = os.path.dirname(new)
        elif call == "unlink" and ("sciscore-undo" in strings[0] or "/undo-" in strings[0]):
            for written in open_files:
                if written.unsynced:
                    faults.append("%s: removed while %s waits for a sync" % (strings[0], written.path))
    if pending is not None:
        faults.append("the folder %s of the last rename never synced" % pending)
    return faults


class SyncTest(DisksTest):

    def setUp(self):
        super().setUp()
        if STRACE is None:
            self.skipTest("strace is not installed")

    def traced_save(self, m, t, env=None, user=None):
        """Runs a save of t onto m under strace (as user, by name, when
        given) and returns its result and its trace."""
        keys = self.ws.path("keys.txt")
        with open(keys, "w") as f:
            f.write("\n".join(["a", disk_line(t), "SPACE", disk_line(m), "SPACE", "ESC"]) + "\n")
        os.chmod(keys, 0o644)
        log = self.ws.path("trace.log")
        full_env = traced_env({"SCISCORE_KEYS": keys, "SCISCORE_DISKS": m + ":" + t}, env)
        r = subprocess.run([STRACE, "-qq", "-y", "-o", log, "-e", "trace=" + CALLS] +
                           (["-u", user] if user else []) + ["--", os.path.join(BIN, "saveload")],
                           cwd=m, env=full_env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        with open(log) as f:
            return r, f.read()

    def test_every_file_is_synced_before_its_name_and_its_folder_after(self):
        cases = [
            # what, how the undo copy's rename shows in the trace
            ("replaced, and rewritten in place beside its undo copy", '.sci1.dat.sciscore-undo")'),
            ("rewritten in place, its undo copy in the state folder", "/sciscore/undo-"),
        ]
        for what, undo in cases:
            with self.subTest(what):
                self.fresh_workspace()
                m = self.disks.management("m", rosters={1: first_taken(4)})
                t = self.disks.test("t", record_bytes=record("JOHN SMITH", 8, 99, answers(30)))
                env, user = None, None
                if what.endswith("beside its undo copy"):
                    # a second name of the roster: rewritten in place
                    os.link(os.path.join(m, "sci1.dat"), self.ws.path("backup"))
                else:
                    if os.geteuid() != 0:
                        continue
                    # nobody's files in root's folders, which take no new file
                    nobody = pwd.getpwnam("nobody")
                    saved_before(m, t)
                    for folder in (m, t):
                        for name in os.listdir(folder):
                            os.chown(os.path.join(folder, name), nobody.pw_uid, nobody.pw_gid)
                        os.chmod(folder, 0o755)
                    os.chmod(self.ws.root, 0o755)
                    state = self.ws.path("state")
                    os.makedirs(state)
                    os.chown(state, nobody.pw_uid, nobody.pw_gid)
                    env, user = {"XDG_STATE_HOME": state}, "nobody"
                r, trace = self.traced_save(m, t, env, user)
                self.assertEqual(r.returncode, EXIT_ESC, (r.stdout, r.stderr))
                self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), record("JOHN SMITH", 8, 5, answers(30)))
                self.assertTrue([l for l in trace.splitlines() if l.startswith("rename(") and undo in l], undo)
                self.assertEqual(check_order(trace, m), [])

    def test_a_folder_whose_sync_fails_is_told(self):
        m = self.disks.management("m", rosters={1: first_taken(4)})
        t = self.disks.test("t", record_bytes=record("JOHN SMITH", 8, 99, answers(30)))
        # only the syncs of the test disk's folder fail
        r = self.ws.run("saveload", ["a", disk_line(t), "SPACE", disk_line(m), "SPACE", "ESC"], m,
                        env={"SCISCORE_DISKS": m + ":" + t},
                        strace=["-P", t, "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"])
        self.assertFatal(r, "I/O error", "REWRITE_SCORE", "ss_act.dat: Input/output error")


if __name__ == "__main__":
    main()
