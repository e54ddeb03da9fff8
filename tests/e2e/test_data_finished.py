"""A finished test and the teacher's copy of it, on a lab day.

- The test program gives a disk whose test is finished to a new student
  (N at its last screen) only once saveload has saved the record as it
  stands, or loaded it from the management disk; before, N does nothing
  and the student is sent to the teacher. Driven through the real writers:
  the test program, saveload's save and its load.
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
        self.m = self.disks.management()
        self.t = self.disks.test("tdisk")
        self.ws.install_program("tdisk", TESTS[1]["program"], tool=TESTS[1]["program"])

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


if __name__ == "__main__":
    main()
