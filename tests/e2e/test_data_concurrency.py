"""Two terminals on one management disk at the same moment: two saves of new
students, two deletes. Each program reads its keys from a named pipe, so
the test holds both at the last key before their writes and then lets both
go at once: their roster writes meet every round. No student may be lost,
and every registered row's name must be its score file's name.
"""

import os
import subprocess
import time

from harness import BIN, EXIT_ESC, E2ETest, disk_line, main, message, parse_dumps, program_env, read_bytes
from disks import Disks, answers, first_taken, record, roster, roster_line

ROUNDS = 50


class Held:
    """A program whose key script is a named pipe written by the test."""

    def __init__(self, ws, program, cwd, env, tag):
        self.fifo = ws.path("keys-%s.fifo" % tag)
        self.screen = ws.path("screen-%s.txt" % tag)
        for path in (self.fifo, self.screen):
            if os.path.exists(path):
                os.remove(path)
        os.mkfifo(self.fifo)
        full_env = program_env(env, {"SCISCORE_KEYS": self.fifo, "SCISCORE_SCREEN": self.screen})
        self.proc = subprocess.Popen([os.path.join(BIN, program)], cwd=cwd, env=full_env,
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

    def finish(self, *items):
        self.send(*items)
        self.keys.close()
        out, err = self.proc.communicate(timeout=30)
        return self.proc.returncode, parse_dumps(self.screen), err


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


class ConcurrencyTest(E2ETest):

    def test_two_saves_of_new_students_at_once(self):
        disks = Disks(self.ws)
        lost = 0
        taken_boxes = 0
        for n in range(ROUNDS):
            m = disks.management("m%d" % n, rosters={1: first_taken(4)},
                                 files={"ss_act.x%02d" % s: record("STUDENT %02d" % s, slot=s) for s in range(1, 5)})
            names = ("ANNA %02d" % n, "BERT %02d" % n)
            tdisks = [disks.test("t%d-%d" % (n, i), record_bytes=record(name, 8, 99, answers(20 + i)))
                      for i, name in enumerate(names)]
            env = {"SCISCORE_DISKS": ":".join([m] + tdisks)}
            held = [Held(self.ws, "saveload", m, env, "%d-%d" % (n, i)) for i in range(2)]
            # Both read the roster (slot 5 free for both) and wait at the
            # management disk prompt with it back in the drive.
            for h, t in zip(held, tdisks):
                h.send("a", disk_line(t), "SPACE", disk_line(m))
            for h in held:
                h.wait_for_key_read(5)
            results = [h.finish("SPACE", "ESC") for h in held]
            for status, screens, err in results:
                self.assertEqual(status, EXIT_ESC, err)
            refused = [i for i, (_, screens, _) in enumerate(results)
                       if any(s.event == "key" and message("SLOT TAKEN: SAVE THIS DISK AGAIN", "E")[0] in s.rows[18]
                              for s in screens)]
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
        self.assertEqual(lost, 0, "%d of %d rounds lost a student" % (lost, ROUNDS))
        # The rounds meet at the roster: one of each pair finds its slot taken.
        self.assertEqual(taken_boxes, ROUNDS)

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
            results = [h.finish("ENTER", "ESC", "ESC") for h in held]
            for status, _, err in results:
                self.assertEqual(status, EXIT_ESC, err)
            final, wrong = registered(m)
            gone = not any(os.path.exists(os.path.join(m, "ss_act.x%02d" % s)) for s in (3, 7))
            if sorted(final) != [1, 2, 4, 5, 6, 8] or wrong or not gone:
                wrong_rounds += 1
        self.assertEqual(wrong_rounds, 0, "%d of %d rounds brought a deleted student back" % (wrong_rounds, ROUNDS))


if __name__ == "__main__":
    main()
