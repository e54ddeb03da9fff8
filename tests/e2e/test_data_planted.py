"""Files a student plants in a class folder that others may write: a score
file, a roster or a slot token table of the student's own, under the
disk's names. None is ever the teacher's data: a save replaces it by the
teacher's own file, which the student may not write, where the folder lets
it, and otherwise writes nothing and names it; a slot whose score file is
stuck so is given to no new student, so the others' saves go on.
"""

import os

from harness import EXIT_ESC, main, read_bytes
from disks import DisksTest, answers, data_on, first_taken, record, roster_bytes, roster_line
from test_data_shared import STUDENT, TEACHER, boxes, owned

FORGED = record("STUDENT OWN", 8, 5, answers(40))
FOREIGN = "FILE OF ANOTHER USER: NOTHING WRITTEN"


def lines_with(*students):
    lines = first_taken(4)
    for slot, name, right in students:
        lines[slot - 1] = roster_line(name, "comp.", right)
    return lines


class PlantedFileTest(DisksTest):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root: the files belong to other users")
        os.chmod(self.ws.root, 0o755)

    def class_folder(self, mode, rosters=None, owner=TEACHER):
        """The teacher's management disk in a folder (of the teacher's, or
        the school's) that the student may write too."""
        m = self.disks.management("m", rosters=rosters or {1: first_taken(4)})
        for name in os.listdir(m):
            owned(os.path.join(m, name), TEACHER, 0o644)
        owned(m, owner, mode)
        return m

    def station(self, name, data):
        t = self.disks.test(name, record_bytes=data)
        for entry in os.listdir(t):
            owned(os.path.join(t, entry), TEACHER, 0o644)
        owned(t, TEACHER, 0o755)
        return t

    def plant(self, m, name, data, mode):
        path = os.path.join(m, name)
        if os.path.exists(path):
            os.remove(path)
        with open(path, "wb") as f:
            f.write(data)
        return owned(path, STUDENT, mode)

    def save(self, m, t, uid=TEACHER, refused=False):
        """A save; one the management disk refuses puts the test disk in
        once more, then the management disk."""
        back = ["DISK " + t, "SPACE", "DISK " + m, "SPACE"] if refused else []
        keys = ["a", "DISK " + t, "SPACE", "DISK " + m, "SPACE", "SPACE"] + back + ["ESC"]
        r = self.ws.run("saveload", keys, m, env={"SCISCORE_DISKS": m + ":" + t, "HOME": self.ws.root}, uid=uid)
        self.assertEqual(r.status, EXIT_ESC, (r.stdout, r.stderr))
        return r

    def assertStudentCannotWrite(self, path):
        info = os.stat(path)
        self.assertEqual(info.st_uid, TEACHER, path)
        self.assertFalse(info.st_mode & 0o022, "%s: mode %o" % (path, info.st_mode))

    def test_a_planted_file_is_replaced_by_the_teachers_own(self):
        # In a folder that is not sticky the teacher may replace any file:
        # the student's file under a data name becomes the teacher's, with
        # the roster's rights.
        cases = [
            # what the student plants, its name, its bytes
            ("a score file of the first free slot", "ss_act.x05", FORGED),
            ("the roster", "sci1.dat", roster_bytes(first_taken(4))),
            ("the slot token table", ".sci1.dat.own", b"*\r\n" * 32),
        ]
        for what, name, data in cases:
            with self.subTest(what):
                self.fresh_workspace()
                os.chmod(self.ws.root, 0o755)
                m = self.class_folder(0o777)
                planted = self.plant(m, name, data, 0o666)
                t = self.station("john", record("JOHN SMITH", 8, 99, answers(30)))
                self.save(m, t)
                self.assertEqual(read_bytes(os.path.join(m, "sci1.dat")),
                                 roster_bytes(lines_with((5, "JOHN SMITH", 30))))
                self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), record("JOHN SMITH", 8, 5, answers(30)))
                self.assertStudentCannotWrite(planted)

    def test_a_planted_score_file_in_a_sticky_folder_stops_no_save(self):
        # In a sticky folder of the school's another user's file cannot be
        # replaced: a free slot whose score file the student planted is
        # given to nobody, and the planted file is never written, whatever
        # its mode.
        for mode in (0o644, 0o666):
            with self.subTest(mode=oct(mode)):
                self.fresh_workspace()
                os.chmod(self.ws.root, 0o755)
                m = self.class_folder(0o1777, owner=0)
                planted = self.plant(m, "ss_act.x05", FORGED, mode)
                john = self.station("john", record("JOHN SMITH", 8, 99, answers(30)))
                anna = self.station("anna", record("ANNA LEE", 8, 99, answers(20)))
                self.save(m, john)
                self.save(m, anna)
                self.assertEqual(read_bytes(os.path.join(m, "sci1.dat")),
                                 roster_bytes(lines_with((6, "JOHN SMITH", 30), (7, "ANNA LEE", 20))))
                self.assertEqual(read_bytes(os.path.join(m, "ss_act.x06")), record("JOHN SMITH", 8, 6, answers(30)))
                self.assertEqual(read_bytes(os.path.join(m, "ss_act.x07")), record("ANNA LEE", 8, 7, answers(20)))
                self.assertEqual(read_bytes(planted), FORGED)
                self.assertEqual(os.stat(planted).st_uid, STUDENT)
                # a disk that carries the stuck slot, free on the roster,
                # gets another slot too
                carried = self.station("carried", record("CARL", 8, 5, answers(10)))
                self.save(m, carried)
                self.assertEqual(read_bytes(os.path.join(m, "ss_act.x08")), record("CARL", 8, 8, answers(10)))
                self.assertEqual(read_bytes(planted), FORGED)

    def test_a_file_the_save_needs_planted_in_a_sticky_folder(self):
        # The save's own file is the student's and cannot be replaced: it
        # writes nothing on the management disk and names the file. John,
        # registered in slot 5, finds his score file planted: the next
        # student's save goes on. A token table planted before the class's
        # first save stops every save until the teacher removes it.
        cases = [
            # what, the planted name, the disk saved, and who is saved after
            ("a registered student's score file", "ss_act.x05", record("JOHN SMITH", 8, 5, answers(30)), True),
            ("the slot token table", ".sci1.dat.own", record("JOHN SMITH", 8, 99, answers(30)), False),
        ]
        for what, name, data, others_saved in cases:
            with self.subTest(what):
                self.fresh_workspace()
                os.chmod(self.ws.root, 0o755)
                m = self.class_folder(0o1777, rosters={1: lines_with((5, "JOHN SMITH", 12))}, owner=0)
                planted = self.plant(m, name, FORGED, 0o644)
                john = self.station("john", data)
                before = data_on(m)
                r = self.save(m, john, refused=True)
                self.assertIn([FOREIGN, "%s: another user's (%d)" % (name, STUDENT)], boxes(r))
                self.assertEqual(data_on(m), before)
                # the test disk is not left marked saved
                self.assertNotIn(".ss_act.dat.saved", os.listdir(john))
                anna = self.station("anna", record("ANNA LEE", 8, 99, answers(20)))
                self.save(m, anna)
                if others_saved:
                    self.assertEqual(read_bytes(os.path.join(m, "ss_act.x06")), record("ANNA LEE", 8, 6, answers(20)))
                else:
                    self.assertEqual(data_on(m), before)
                self.assertEqual(read_bytes(planted), FORGED)

if __name__ == "__main__":
    main()
