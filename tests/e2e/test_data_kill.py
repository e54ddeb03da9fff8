"""A save and a delete killed at every one of their file-system calls in turn
(strace's fault injection: SIGKILL at the n-th call of each kind). After
every kill each file of every disk is its old or its new version, whole;
and the same command run again reaches the same files as a run never
killed, with no temporary file left.

A writer killed between linking its temporary file and renaming it over the
old one leaves that temporary file behind, hidden (its name begins with a
dot) until the next write in the folder removes it; the test counts those
points and checks that the run again removes them. A delete killed between
freeing the slot and removing its score file leaves that file behind in a
free slot, where no program reads it and the next save to the slot
replaces it; those points are counted too.
"""

import os
import re
import shutil
import subprocess

from harness import BIN, EXIT_ESC, E2ETest, Workspace, main, program_env, read_bytes, traced_env
from disks import Disks, answers, first_taken, help_file, lock_undo, record, roster, roster_line, snapshot

STRACE = shutil.which("strace")
TEACHER = 2001
# The calls through which the programs reach their files.
CALLS = ["openat", "write", "pwrite64", "fsync", "ftruncate", "fchmod", "fchown", "linkat", "rename", "unlink",
         "close", "flock"]
# A writer's temporary file: hidden, naming the machine, the process and
# random letters.
TEMPORARY = re.compile(r"^\..*\.sciscore-(?:[A-Za-z0-9]+-)?\d+-[a-z0-9]+\.tmp$")


def run(program, keys_path, cwd, env, strace_args=None, uid=None):
    """uid: run as that user (strace too), from root."""
    full_env = program_env(env, {"SCISCORE_KEYS": keys_path})
    command = [os.path.join(BIN, program)]
    if strace_args is not None:
        full_env = traced_env(full_env)
        command = [STRACE, "-qq"] + strace_args + ["--"] + command
    drop = None
    if uid is not None:
        def drop():
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
    return subprocess.run(command, cwd=cwd, env=full_env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60, preexec_fn=drop)


def call_counts(log):
    """How often each call was made, from strace's log: call -> count."""
    counts = {}
    with open(log) as f:
        for line in f:
            m = re.match(r"(\w+)\(", line)
            if m:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return counts


# The old contents of a file being rewritten in place, which readers read
# until the file is whole again.
UNDO = re.compile(r"^\.(.*)\.sciscore-undo$")


def disks_state(folders):
    """Each disk's files as a reader finds them: where an undo copy stands
    beside a file or inside the lock file, the copy."""
    state = {}
    for folder in folders:
        files = snapshot(folder)
        for name in list(files):
            m = UNDO.match(name)
            if m:
                if m.group(1) in files:
                    files[m.group(1)] = files[name]
                del files[name]
        kept = lock_undo(folder)
        if kept is not None and kept[0] in files:
            files[kept[0]] = kept[1]
        state[os.path.basename(folder)] = files
    return state


def undo_copies(folders):
    beside = [n for f in folders for n in os.listdir(f) if UNDO.match(n)]
    return beside + [f for f in folders if lock_undo(f) is not None]


class KillTest(E2ETest):

    def setUp(self):
        super().setUp()
        if STRACE is None:
            self.skipTest("strace is not installed")

    def scenario(self, lay_out, program, keys, rerun_keys, uid=None):
        """lay_out(root) makes the disks in root and returns (their folders, the
        folder to start in, env); keys(folders) and rerun_keys(folders) give
        the command's keys and those of its run again. Kills the command at
        every file-system call and checks the disks. Returns (kill points,
        points that left a temporary file, points that left a freed slot's
        score file)."""
        def fresh(name):
            root = self.ws.path(name)
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            return lay_out(root)

        keys_path = self.ws.path("keys.txt")
        rerun_path = self.ws.path("rerun.txt")

        def write_keys(path, items):
            with open(path, "w") as f:
                f.write("\n".join(items) + "\n")

        folders, cwd, env = fresh("clean")
        write_keys(keys_path, keys(folders))
        old = disks_state(folders)
        log = self.ws.path("trace.log")
        if uid is not None:
            os.chmod(self.ws.root, 0o755)
            open(log, "w").close()
            os.chown(log, uid, uid)
        r = run(program, keys_path, cwd, env, ["-o", log, "-e", "trace=" + ",".join(CALLS)], uid)
        self.assertEqual(r.returncode, EXIT_ESC, r.stderr)
        new = disks_state(folders)
        self.assertNotEqual(old, new)
        counts = call_counts(log)

        points = left_temporary = left_orphan = 0
        for call, count in sorted(counts.items()):
            for n in range(1, count + 1):
                points += 1
                where = "%s #%d" % (call, n)
                folders, cwd, env = fresh("killed")
                write_keys(keys_path, keys(folders))
                run(program, keys_path, cwd, env,
                    ["-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=%s:signal=SIGKILL:when=%d" % (call, n)],
                    uid)
                after = disks_state(folders)
                temporaries = 0
                for disk, files in after.items():
                    for name, data in files.items():
                        if TEMPORARY.match(name):
                            temporaries += 1
                            continue
                        versions = [v[disk][name] for v in (old, new) if name in v[disk]]
                        self.assertIn(data, versions, "%s: %s/%s is neither its old nor its new version"
                                      % (where, disk, name))
                    for name in set(old[disk]) & set(new[disk]):
                        self.assertIn(name, files, "%s: %s/%s is gone" % (where, disk, name))
                left_temporary += temporaries > 0 or bool(undo_copies(folders))
                write_keys(rerun_path, rerun_keys(folders))
                r = run(program, rerun_path, cwd, env, uid=uid)
                self.assertEqual(r.returncode, EXIT_ESC, "%s: the run again: %s" % (where, r.stderr))
                again = disks_state(folders)
                self.assertEqual(undo_copies(folders), [], "%s: an undo copy left after the run again" % where)
                for disk, files in again.items():
                    self.assertFalse([n for n in files if TEMPORARY.match(n)], "%s: temporary file left" % where)
                if again != new:
                    orphan = {d: {n: v for n, v in f.items() if n not in new[d]} for d, f in again.items()}
                    orphan = {d: f for d, f in orphan.items() if f}
                    self.assertEqual({d: {n: v for n, v in f.items() if n in new[d]} for d, f in again.items()},
                                     new, "%s: the run again reaches other files" % where)
                    self.assertEqual(len(orphan), 1, where)
                    left_orphan += 1
        return points, left_temporary, left_orphan

    def save_scenario(self, backup_link=False, no_new_file=False):
        """A save of a new student into slot 5; with backup_link the roster
        has a second name outside the disk, so that the save rewrites it in
        place, through its undo copy beside it; with no_new_file a teacher
        saves into a folder that takes no new file (its files, the free
        slot's score file too, stand ready), through the undo copy inside
        the disk's lock file."""
        keys = ["a", "DISK {t}", "SPACE", "DISK {m}", "SPACE", "ESC"]
        uid = TEACHER if no_new_file else None

        def lay_out(root):
            disks = Disks(Workspace(root))
            m = disks.management("m", rosters={1: first_taken(4)},
                                 files={"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s)
                                        for s in range(1, 6 if no_new_file else 5)})
            t = disks.test("t", record_bytes=record("JOHN SMITH", 8, 99, answers(30)))
            if backup_link:
                os.makedirs(os.path.join(root, "backup"), exist_ok=True)
                os.link(os.path.join(m, "sci1.dat"), os.path.join(root, "backup", "sci1.dat"))
            if no_new_file:
                open(os.path.join(m, ".sciscore-lock"), "w").close()
                for folder, mode in ((m, 0o555), (t, 0o755), (root, 0o755)):
                    for name in os.listdir(folder) if folder != root else []:
                        os.chown(os.path.join(folder, name), TEACHER, TEACHER)
                        os.chmod(os.path.join(folder, name), 0o644)
                    os.chown(folder, TEACHER, TEACHER)
                    os.chmod(folder, mode)
            return [m, t], m, {"SCISCORE_DISKS": m + ":" + t, "HOME": root, "XDG_STATE_HOME": root}

        def with_folders(folders):
            m, t = folders
            return [k.format(m=m, t=t) for k in keys]

        points, temporary, orphan = self.scenario(lay_out, "saveload", with_folders, with_folders, uid)
        self.assertGreater(points, 20)
        self.assertEqual(orphan, 0)
        return points, temporary

    def test_save(self):
        points, temporary = self.save_scenario(backup_link=False)
        print("save: %d kill points, %d left a temporary file until the next write" % (points, temporary))

    def test_save_rewriting_in_place(self):
        points, temporary = self.save_scenario(backup_link=True)
        print("save in place: %d kill points, %d left a temporary file or undo copy until the next write"
              % (points, temporary))

    def test_save_in_a_folder_that_takes_no_new_file(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: the writer is a teacher whose folder takes no new file")
        points, temporary = self.save_scenario(no_new_file=True)
        print("save, no new file: %d kill points, %d left an undo copy in the lock file until the next lock"
              % (points, temporary))

    def test_delete(self):
        def lay_out(root):
            files = help_file("listdel")
            files["sci1.dat"] = roster({s: roster_line("STUDENT %02d" % s, "comp.", 20) for s in range(1, 6)})
            for s in range(1, 6):
                files["ss_act.x%02d" % s] = record("STUDENT %02d" % s, slot=s)
            m = Workspace(root).disk("m", files)
            return [m], m, {}

        def rerun(folders):
            # The same command: delete STUDENT 03 while the roster lists him.
            lines = read_bytes(os.path.join(folders[0], "sci1.dat")).decode("cp437").split("\r\n")
            listed = [l for l in lines[:32] if not l.startswith("*")]
            if not any(l.startswith("STUDENT 03") for l in listed):
                return ["ESC"]
            downs = next(i for i, l in enumerate(listed) if l.startswith("STUDENT 03"))
            return ["c"] + ["DOWN"] * downs + ["ENTER", "ESC", "ESC"]

        points, temporary, orphan = self.scenario(
            lay_out, "listdel", lambda folders: ["c", "DOWN", "DOWN", "ENTER", "ESC", "ESC"], rerun)
        self.assertGreater(points, 10)
        print("delete: %d kill points, %d left a temporary file until the next write, %d left the freed "
              "slot's score file" % (points, temporary, orphan))


if __name__ == "__main__":
    main()
