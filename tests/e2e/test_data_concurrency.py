"""Terminals on one management disk at the same moment: saves of new
students, deletes and prints. Each program reads its keys from a named
pipe, so the test holds every one at the last key before its writes and
then lets all go at once (the last keys are sent to all before any is
waited for): their writes meet every round. No student may be lost, and
every registered row's name must be its score file's name.
"""

import fcntl
import os
import shutil
import subprocess
import time

from harness import (BIN, EXIT_ESC, E2ETest, disk_line, main, message, parse_dumps, program_env, read_bytes,
                     traced_env)
from disks import Disks, answers, first_taken, help_file, record, roster, roster_line

ROUNDS = 50


class Held:
    """A program whose key script is a named pipe written by the test."""

    def __init__(self, ws, program, cwd, env, tag, strace=None, uid=None):
        """strace: run under strace with these arguments (fault injection);
        uid: run as that user (and the group of that number), from root."""
        self.fifo = ws.path("keys-%s.fifo" % tag)
        self.screen = ws.path("screen-%s.txt" % tag)
        for path in (self.fifo, self.screen):
            if os.path.exists(path):
                os.remove(path)
        os.mkfifo(self.fifo)
        settings = {"SCISCORE_KEYS": self.fifo, "SCISCORE_SCREEN": self.screen}
        command = [os.path.join(BIN, program)]
        if strace is None:
            full_env = program_env(env, settings)
        else:
            full_env = traced_env(env, settings)
            command = ["strace", "-qq", "-o", "/dev/null"] + list(strace) + ["--"] + command
        drop = None
        if uid is not None:
            open(self.screen, "wb").close()
            os.chown(self.screen, uid, uid)

            def drop():
                os.setgroups([])
                os.setgid(uid)
                os.setuid(uid)
        self.proc = subprocess.Popen(command, cwd=cwd, env=full_env, preexec_fn=drop,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.keys = open(self.fifo, "w")

    def send(self, *items):
        self.keys.write("\n".join(items) + "\n")
        self.keys.flush()

    def wait_for_key_read(self, n):
        """Waits until the program has come to its n-th key read (each read
        dumps the screen first), so that it holds every key sent before."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(self.screen):
                with open(self.screen, "rb") as f:
                    if sum(1 for line in f if line.startswith(b"=== ") and b" key " in line) >= n:
                        return
            time.sleep(0.002)
        raise AssertionError("the program did not come to key %d" % n)

    def release(self, *items):
        """Sends the last keys and ends the script, without waiting."""
        self.send(*items)
        self.keys.close()

    def wait(self):
        self.out, err = self.proc.communicate(timeout=120)
        return self.proc.returncode, parse_dumps(self.screen), err

    def finish(self, *items):
        self.release(*items)
        return self.wait()


def release_all(held, *items):
    """Lets every held program go at once, then waits for each."""
    for h in held:
        h.release(*items)
    return [h.wait() for h in held]


def told(screens, line):
    """Whether a message box of the run showed the line."""
    return any(s.event == "key" and message(line, "E")[0] in s.rows[18] for s in screens)


def told_slot_taken(test, held):
    """Waits for each held saver (key -> Held) to end at ESC; the keys of
    those told that their slot was taken meanwhile."""
    refused = []
    for i, h in held.items():
        status, screens, err = h.wait()
        test.assertEqual(status, EXIT_ESC, err)
        if told(screens, "SLOT TAKEN: SAVE THIS DISK AGAIN"):
            refused.append(i)
    return refused


def registered(folder, roster_file="sci1.dat", prefix="ss_act.x"):
    """Slot -> name of every registered row, and the slots whose score file
    is missing or holds another name."""
    lines = read_bytes(os.path.join(folder, roster_file)).decode("cp437").split("\r\n")[:32]
    out, wrong = {}, []
    for slot, line in enumerate(lines, 1):
        if line.startswith("*"):
            continue
        name = line[:23].rstrip()
        out[slot] = name
        score = os.path.join(folder, "%s%02d" % (prefix, slot))
        if not os.path.exists(score) or read_bytes(score).decode("cp437").split("\r\n")[0] != name:
            wrong.append(slot)
    return out, wrong


def holders(path):
    """The pids of the processes that have the file at path open."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
            if any(os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path for fd in fds):
                pids.append(int(pid))
        except OSError:
            pass
    return pids


class ConcurrencyTest(E2ETest):

    def test_saves_of_new_students_at_once(self):
        # Two savers, and three (one holds the lock while two wait for it).
        for savers in (2, 3):
            with self.subTest(savers=savers):
                lost, taken_boxes = self.saves_at_once(savers, ROUNDS)
                self.assertEqual(lost, 0, "%d of %d rounds lost a student" % (lost, ROUNDS))
                # The rounds meet at the roster: all but one find the slot taken.
                self.assertEqual(taken_boxes, ROUNDS * (savers - 1))

    def saves_at_once(self, savers, rounds):
        disks = Disks(self.ws)
        lost = 0
        taken_boxes = 0
        for n in range(rounds):
            tag = "%d-%d" % (savers, n)
            m = disks.management("m" + tag, rosters={1: first_taken(4)},
                                 files={"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s) for s in range(1, 5)})
            names = ["SAVER %d %02d" % (i, n) for i in range(savers)]
            tdisks = [disks.test("t%s-%d" % (tag, i), record_bytes=record(name, 8, 99, answers(20 + i)))
                      for i, name in enumerate(names)]
            env = {"SCISCORE_DISKS": ":".join([m] + tdisks)}
            held = [Held(self.ws, "saveload", m, env, "%s-%d" % (tag, i)) for i in range(savers)]
            # All read the roster (slot 5 free for all) and wait at the
            # management disk prompt with it back in the drive.
            for h, t in zip(held, tdisks):
                h.send("a", disk_line(t), "SPACE", disk_line(m))
            for h in held:
                h.wait_for_key_read(5)
            results = release_all(held, "SPACE", "ESC")
            for status, screens, err in results:
                self.assertEqual(status, EXIT_ESC, err)
            refused = [i for i, (_, screens, _) in enumerate(results) if told(screens, "SLOT TAKEN: SAVE THIS DISK AGAIN")]
            taken_boxes += len(refused)
            on_roster = set(registered(m)[0].values())
            # A refused student's test disk still holds the record: saved
            # again, the student takes a free slot.
            for i in refused:
                self.assertNotIn(names[i], on_roster)
                r = self.ws.run("saveload", ["a", disk_line(tdisks[i]), "SPACE", disk_line(m), "SPACE", "ESC"], m,
                                env=env)
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
            final, wrong = registered(m)
            expected = sorted(["STUDENT %02d" % s for s in range(1, 5)] + list(names))
            if sorted(final.values()) != expected or wrong:
                lost += 1
        return lost, taken_boxes

    def test_a_lock_file_replaced_while_a_program_takes_it(self):
        # A save opens the test disk's lock file and is held (strace) just
        # before it locks it; meanwhile the file is removed and made again
        # (another user tidying the folder), and a third program locks the
        # new one. The save's lock of the old file is then no lock of the
        # disk: it must find the disk in use and write nothing until the
        # third program has let go.
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        disks = Disks(self.ws)
        m = disks.management("m", rosters={1: first_taken(4)})
        t = disks.test("t", record_bytes=record("JOHN SMITH", 8, 99, answers(30)))
        lock_path = os.path.join(t, ".sciscore-lock")
        open(lock_path, "w").close()
        before = read_bytes(os.path.join(t, "ss_act.dat"))
        saver = Held(self.ws, "saveload", m, {"SCISCORE_DISKS": m + ":" + t}, "saver",
                     strace=["-e", "trace=flock", "-e", "inject=flock:delay_enter=3000000:when=1"])
        saver.send("a", disk_line(t), "SPACE")
        deadline = time.monotonic() + 20
        while not holders(lock_path):
            self.assertLess(time.monotonic(), deadline, "the save never opened the lock file")
            time.sleep(0.005)
        os.remove(lock_path)
        third = os.open(lock_path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)
        try:
            fcntl.flock(third, fcntl.LOCK_EX)
            saver.wait_for_key_read(4)
            screen = parse_dumps(saver.screen)[-1]
            self.assertIn("DISK IN USE: TRY AGAIN", screen.rows[18])
            self.assertEqual(read_bytes(os.path.join(t, "ss_act.dat")), before)
        finally:
            os.close(third)
        status, _, err = saver.finish("SPACE", "SPACE", disk_line(m), "SPACE", "ESC")
        self.assertEqual(status, EXIT_ESC, err)
        self.assertEqual(read_bytes(os.path.join(t, "ss_act.dat")), record("JOHN SMITH", 8, 5, answers(30)))
        self.assertEqual(registered(m)[0][5], "JOHN SMITH")

    def test_two_deletes_at_once(self):
        help_lines = ["2                          2", "help"]
        wrong_rounds = 0
        for n in range(ROUNDS):
            lines = roster({s: roster_line("STUDENT %02d" % s, "comp.", 20) for s in range(1, 9)})
            files = {"mang2.hlp": help_lines, "sci1.dat": lines}
            for s in range(1, 9):
                files["ss_act.x%02d" % s] = record("STUDENT %02d" % s, slot=s)
            m = self.ws.disk("m%d" % n, files)
            # One deletes slot 3 (two DOWNs), the other slot 7 (six), at once.
            held = [Held(self.ws, "listdel", m, {}, "%d-%d" % (n, i)) for i in range(2)]
            for h, downs in zip(held, (2, 6)):
                h.send("c", *["DOWN"] * downs)
            # Both have read the roster and stand on their student.
            for h, downs in zip(held, (2, 6)):
                h.wait_for_key_read(downs + 2)
            results = release_all(held, "ENTER", "ESC", "ESC")
            for status, _, err in results:
                self.assertEqual(status, EXIT_ESC, err)
            final, wrong = registered(m)
            gone = not any(os.path.exists(os.path.join(m, "ss_act.x%02d" % s)) for s in (3, 7))
            if sorted(final) != [1, 2, 4, 5, 6, 8] or wrong or not gone:
                wrong_rounds += 1
        self.assertEqual(wrong_rounds, 0, "%d of %d rounds brought a deleted student back" % (wrong_rounds, ROUNDS))


    def test_many_terminals_with_deletes_and_prints(self):
        # Terminals saving new students into Test 1, while others delete
        # students of Test 2 and print both tests' sheets from the same
        # management disk (one lock for them all). Whoever is told the slot
        # was taken saves again, all at once again, until all are saved.
        # CONCURRENCY_SAVERS lists the numbers of savers tried.
        for savers in [int(n) for n in os.environ.get("CONCURRENCY_SAVERS", "8,16").split(",")]:
            with self.subTest(savers=savers):
                self.mixed_round(savers)

    def mixed_round(self, savers):
        disks = Disks(self.ws)
        test2 = {s: roster_line("OLD %02d" % s, "comp.", 20) for s in range(1, 9)}
        files = dict(help_file("listdel"))
        files.update({"ss_ac2.x%02d" % s: record("OLD %02d" % s, slot=s) for s in test2})
        m = disks.management("mixed%d" % savers, rosters={2: roster(test2)}, files=files)
        names = ["NEW %02d" % i for i in range(savers)]
        tdisks = [disks.test("n%d-%d" % (savers, i), record_bytes=record(name, 8, 99, answers(i % 41)))
                  for i, name in enumerate(names)]
        env = {"SCISCORE_DISKS": ":".join([m] + tdisks)}
        pending, rounds, taken = list(range(savers)), 0, 0
        deletes = [(0, 1), (1, 3), (2, 5), (3, 7)]  # (tag, DOWNs): OLD 02, 04, 06, 08
        started = time.monotonic()
        while pending:
            rounds += 1
            self.assertLessEqual(rounds, savers)
            held = {i: Held(self.ws, "saveload", m, env, "s%d-%d-%d" % (savers, rounds, i)) for i in pending}
            for i, h in held.items():
                h.send("a", disk_line(tdisks[i]), "SPACE", disk_line(m))
            others = []
            if rounds == 1:
                for tag, downs in deletes:
                    d = Held(self.ws, "listdel", m, {}, "d%d-%d" % (savers, tag))
                    d.send("d", *["DOWN"] * downs)
                    others.append((d, downs + 2, ("ENTER", "ESC", "ESC")))
                for tag, item in enumerate("ab"):
                    p = Held(self.ws, "listdel", m, {"SCISCORE_PRINTER": self.ws.path("sheet%d-%d" % (savers, tag))},
                             "p%d-%d" % (savers, tag))
                    p.send(item)
                    others.append((p, 2, ("F9", "ESC")))
            for h in held.values():
                h.wait_for_key_read(5)
            for h, n, _ in others:
                h.wait_for_key_read(n)
            for h in held.values():
                h.release("SPACE", "ESC")
            for h, _, last in others:
                h.release(*last)
            refused = told_slot_taken(self, held)
            for h, _, _ in others:
                status, screens, err = h.wait()
                self.assertEqual(status, EXIT_ESC, err)
            taken += len(refused)
            pending = refused
        final, wrong = registered(m)
        self.assertEqual(wrong, [])
        self.assertEqual(sorted(final.values()), sorted(names))
        final2, wrong2 = registered(m, "sci2.dat", "ss_ac2.x")
        self.assertEqual(wrong2, [])
        self.assertEqual(sorted(final2), [1, 3, 5, 7])
        print("%d savers with 4 deletes and 2 prints: 0 of %d students lost, %d rounds, %d told the slot was "
              "taken and saved again, %.1f s" % (savers, savers, rounds, taken, time.monotonic() - started))


if __name__ == "__main__":
    main()
