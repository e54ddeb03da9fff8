"""A finished test and the teacher's copy of it, on a lab day.

- The test program gives a disk whose test is finished to a new student
  (N at its last screen) only once saveload has saved the record as it
  stands, or loaded it from the management disk; before, N does nothing
  and the student is sent to the teacher; a load onto that disk asks
  first, as for a test never saved. Driven through the real writers: the
  test program, saveload's save and its load. A save ended (ESC) before
  the management disk takes the record, with the test disk in the drive,
  takes its mark back (the copy as it was), and no other disk's.
- A save never replaces a student's score file by less of the test (a
  finished test by one in progress, more answers by fewer) without the
  question "OLDER TEST ON THIS DISK": SPACE saves it anyway, ESC keeps the
  management disk's with nothing written on either disk. The score file
  is looked at again at the management disk, under its lock: one that has
  grown since the question (another terminal) is asked about again.
"""

import os

from harness import EXIT_ESC, disk_line, main, read_bytes
from disks import (TEST_RECORD, TESTS, DisksTest, answers, record, roster, roster_bytes, roster_line,
                   saved_line, snapshot)
from test_data_concurrency import Held, told

OLDER = "OLDER TEST ON THIS DISK"
COPY = ".ss_act.dat.saved"
DIGITS = "1234" * 10


class FinishedTestTest(DisksTest):

    def setUp(self):
        super().setUp()
        self.lay_out_station()

    def lay_out_station(self, finished=None):
        """The management disk and the station's test disk, its record given."""
        self.m = self.disks.management()
        self.t = self.disks.test("tdisk")
        self.ws.install_program("tdisk", TESTS[1]["program"], tool=TESTS[1]["program"])
        if finished is not None:
            with open(os.path.join(self.t, TEST_RECORD), "wb") as f:
                f.write(finished)

    def station(self, keys):
        """The test program on the station's disk; its record afterwards."""
        r = self.ws.run(os.path.join(self.t, TESTS[1]["program"]), keys, self.t)
        return r, read_bytes(os.path.join(self.t, TEST_RECORD))

    def test_a_finished_test_waits_for_the_teacher(self):
        finished = record("BEN CARTER", 8, 99, DIGITS, number1=40, number2=1)
        r, data = self.station('"BEN CARTER" ENTER ' + " ".join(DIGITS) + " SPACE")
        self.assertEqual((r.status, data), (0, finished))

        # The next student at the station: N does nothing, the test stays.
        r, data = self.station('N "DANA" ENTER ESC')
        self.assertEqual((r.status, data), (EXIT_ESC, finished))
        self.assertIsNotNone(r.key_screens()[0].find("Give this disk to your teacher."))

        # The teacher saves it (slot 1): now the disk goes to a new student.
        r = self.run_saveload(["a", disk_line(self.t), "SPACE", disk_line(self.m), "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        saved = record("BEN CARTER", 8, 1, DIGITS, number1=40, number2=1)
        self.assertEqual(read_bytes(os.path.join(self.m, "ss_act.x01")), saved)
        r, data = self.station('N "DANA" ENTER ESC')
        self.assertEqual(data, record("DANA", 0, 99, "", number1=0, number2=1))

        # The teacher loads Ben's record back: saved as it stands, so the
        # test program it starts offers the disk to a new student again.
        r = self.run_saveload(["c", "ENTER", disk_line(self.t), "SPACE", "N", '"EVE" ENTER', "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual(read_bytes(os.path.join(self.t, TEST_RECORD)), record("EVE", 0, 99, "", number1=0,
                                                                               number2=1))

    def test_answered_since_the_save(self):
        # Saved at 20 answers; the student goes on and finishes: that test
        # is not the management disk's, so N does nothing.
        with open(os.path.join(self.t, TEST_RECORD), "wb") as f:
            f.write(record("BEN CARTER", 1, 99, DIGITS[:20], number1=20, number2=1))
        r = self.run_saveload(["a", disk_line(self.t), "SPACE", disk_line(self.m), "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        r, data = self.station(" ".join(DIGITS[20:]) + " SPACE")
        finished = record("BEN CARTER", 8, 1, DIGITS, number1=40, number2=2)
        self.assertEqual((r.status, data), (0, finished))
        r, data = self.station('N "DANA" ENTER ESC')
        self.assertEqual((r.status, data), (EXIT_ESC, finished))

        # Nor does a load replace it without a question: ESC there writes nothing.
        t_before = snapshot(self.t, bookkeeping=True)
        r = self.run_saveload(["c", "ENTER", disk_line(self.t), "SPACE", "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertTrue(told(r.screens, "UNSAVED TEST on this disk"))
        self.assertEqual(snapshot(self.t, bookkeeping=True), t_before)

    def test_a_save_stopped_before_the_management_disk_takes_back_its_mark(self):
        # The save marks the test disk saved on its visit there; ended before
        # the management disk has taken the record, the mark is taken back
        # (the copy as it was), so the finished test still waits for the teacher.
        finished = record("BEN CARTER", 8, 99, DIGITS, number1=40, number2=1)
        def save(test_disk):
            return ["a", disk_line(test_disk), "SPACE", disk_line(self.m), "SPACE", "ESC"]

        cases = [
            # case, saved before as it stands, keys after the test disk's visit, N offered after
            ("ESC at the management disk prompt", False, ["ESC"], False),
            ("ESC at the wrong disk's box, the test disk still in", False, ["SPACE", "ESC"], False),
            ("ESC at the prompt, saved before as it stands", True, ["ESC"], True),
        ]
        for what, saved_before, keys, offered in cases:
            with self.subTest(what):
                self.fresh_workspace()
                self.lay_out_station(finished)
                if saved_before:
                    self.assertEqual(self.run_saveload(save(self.t)).status, EXIT_ESC)
                copy_before = snapshot(self.t, bookkeeping=True).get(COPY)
                r = self.run_saveload(["a", disk_line(self.t), "SPACE"] + keys)
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                self.assertEqual(snapshot(self.t, bookkeeping=True).get(COPY), copy_before)
                r, data = self.station('N "DANA" ENTER ESC')
                self.assertEqual(data == record("DANA", 0, 99, "", number1=0, number2=1), offered)

        # Another test disk in the drive at the ESC keeps its own copy.
        self.fresh_workspace()
        self.lay_out_station(finished)
        other = self.disks.test("other", record_bytes=record("ANNA ADAMS", 8, 99, DIGITS))
        self.assertEqual(self.run_saveload(save(other)).status, EXIT_ESC)
        other_before = snapshot(other, bookkeeping=True)
        r = self.run_saveload(["a", disk_line(self.t), "SPACE", disk_line(other), "ESC"])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        other_after = snapshot(other, bookkeeping=True)
        self.assertEqual(other_after.get(COPY), other_before.get(COPY))


class OlderTestTest(DisksTest):

    NAME = "BEN BACKUP"

    def lay_out(self, kept):
        """Ben in slot 5 with his score file kept; the test disk's record is
        laid out by the case."""
        self.fresh_workspace()
        line = saved_line(self.NAME, kept[0], sum(a == b for a, b in zip(kept[1], DIGITS)))
        m = self.disks.management(rosters={1: roster({5: line})},
                                  files={"ss_act.x05": record(self.NAME, kept[0], 5, kept[1])})
        return m

    def test_a_save_that_would_go_backwards_asks_first(self):
        cases = [
            # score file kept (status, answers), the test disk's, whether the save asks
            ("a finished test by one in progress", (8, DIGITS[:38]), (1, DIGITS[:12]), True),
            ("more answers by fewer", (1, DIGITS[:30]), (1, DIGITS[:20]), True),
            ("a finished test by one finished with fewer answers", (8, DIGITS), (8, DIGITS[:39]), True),
            ("one in progress by a finished test", (1, DIGITS[:20]), (8, DIGITS), False),
            ("as many answers, others", (1, DIGITS[:20]), (1, "4321" * 5), False),
            ("more answers", (1, DIGITS[:20]), (1, DIGITS[:21]), False),
        ]
        for what, kept, incoming, asks in cases:
            for answer in (("SPACE", "ESC") if asks else (None,)):
                with self.subTest(what, answer=answer):
                    m = self.lay_out(kept)
                    t = self.disks.test(record_bytes=record(self.NAME, incoming[0], 5, incoming[1]))
                    m_before, t_before = snapshot(m), snapshot(t, bookkeeping=True)
                    keys = ["a", disk_line(t), "SPACE"] + ([answer] if asks else []) + \
                           [disk_line(m), "SPACE", "ESC"]
                    r = self.run_saveload(keys)
                    self.assertEqual(r.status, EXIT_ESC, r.stderr)
                    self.assertEqual(told(r.screens, OLDER), asks)
                    if answer == "ESC":
                        # nothing written on either disk
                        self.assertEqual(snapshot(m), m_before)
                        after = snapshot(t, bookkeeping=True)
                        after.pop(".sciscore-lock", None)
                        t_before.pop(".sciscore-lock", None)
                        self.assertEqual(after, t_before)
                        continue
                    if asks:
                        self.assertGolden(r.key_screens()[3].golden_text(), "saveload/save_older_test.txt")
                    saved = record(self.NAME, incoming[0], 5, incoming[1])
                    right = sum(a == b for a, b in zip(incoming[1], DIGITS))
                    self.assertChanged(m_before, m, {"ss_act.x05": saved, "sci1.dat": roster_bytes(
                        roster({5: saved_line(self.NAME, incoming[0], right)}))})

    def test_a_score_file_grown_meanwhile_is_asked_about(self):
        # The save finds 20 answers kept, the disk has 25: no question. While
        # the teacher changes disks, another terminal saves the finished test.
        for answer in ("SPACE", "ESC"):
            with self.subTest(answer=answer):
                m = self.lay_out((1, DIGITS[:20]))
                t = self.disks.test(record_bytes=record(self.NAME, 1, 5, DIGITS[:25]))
                h = Held(self.ws, "saveload", m, self.all_disks(), "grown-" + answer)
                h.send("a", disk_line(t), "SPACE")
                h.wait_for_key_read(4)
                grown = record(self.NAME, 8, 5, DIGITS)
                with open(os.path.join(m, "ss_act.x05"), "wb") as f:
                    f.write(grown)
                m_before = snapshot(m)
                if answer == "SPACE":
                    status, screens, err = h.finish(disk_line(m), "SPACE", "SPACE", "SPACE", "ESC")
                else:
                    status, screens, err = h.finish(disk_line(m), "SPACE", "ESC")
                self.assertEqual(status, EXIT_ESC, err)
                self.assertTrue(told(screens, OLDER))
                if answer == "ESC":
                    self.assertEqual(snapshot(m), m_before)
                    continue
                saved = record(self.NAME, 1, 5, DIGITS[:25])
                self.assertChanged(m_before, m, {"ss_act.x05": saved, "sci1.dat": roster_bytes(
                    roster({5: roster_line(self.NAME, "*****", 0)}))})


if __name__ == "__main__":
    main()
