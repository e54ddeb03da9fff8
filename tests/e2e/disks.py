"""The files of the disks that the end-to-end tests lay out.

One place for what a disk holds: the per-test file table, answer keys,
score records, rosters and their lines, label and help files, a snapshot of
a disk, and the makers of whole management and test disks.
"""

import os
import re

from harness import E2ETest, SAMPLE_HELP, read_bytes

# Per test: the menu items that use it (listdel lists and deletes, saveload
# saves and loads) and the files that belong to it.
TESTS = {
    1: dict(list="a", delete="c", save="a", load="c", roster="sci1.dat", prefix="ss_act.x", key="as_act.dat",
            label="science1.txt", program="as_mn1.exe", title=" SCIENCE TEST #1 "),
    2: dict(list="b", delete="d", save="b", load="d", roster="sci2.dat", prefix="ss_ac2.x", key="as_ac2.dat",
            label="science2.txt", program="as_mn2.exe", title=" SCIENCE TEST #2 "),
}

HELP = {"listdel": "mang2.hlp", "saveload": "mang1.hlp"}
MANAGEMENT_LABEL = "smang.txt"
TEST_RECORD = "ss_act.dat"

# Label files are only opened, never read: any line will do.
MANAGEMENT_LABEL_LINES = ["MANAGEMENT"]
TEST_LABEL_LINES = ["ACT SCIENCE"]

# The answer key of the disks laid out here, the same for both tests:
# correct answers 1 2 3 4 repeated; topic 1 for questions 1-16, topic 2 for
# 17-28, topic 3 for 29-40.
KEY_CORRECT = "1234" * 10
TOPIC_SIZES = (16, 12, 12)
KEY_TOPICS = "".join(str(topic) * size for topic, size in zip((1, 2, 3), TOPIC_SIZES))

# The sample key of Test 1 that the disk maker writes (data/as_act.dat).
SAMPLE_KEY_CORRECT = "2413314224131242334112432143312441232143"
SAMPLE_KEY_TOPICS = "1111122222211111333333322222211111222222"

# The roster label of each status: complete (4, 8), in progress, or blank.
STATUS_LABELS = ["     ", "*****", "     ", "     ", "comp.", "*****", "     ", "     ", "comp."]


def help_file(program):
    """The help file of a program, name -> lines."""
    return {HELP[program]: SAMPLE_HELP}


def key_file(test):
    """An answer key file of KEY_CORRECT and KEY_TOPICS: title line, then 80 digits."""
    return ("ACT SCIENCE %d KEY\r\n" % test + KEY_CORRECT + KEY_TOPICS).encode("ascii")


def record_name(test, slot):
    """The management disk's score file of a slot."""
    return "%s%02d" % (TESTS[test]["prefix"], slot)


def answers(right):
    """40 answer digits: the first `right` equal to the key, the others wrong (9)."""
    return KEY_CORRECT[:right] + "9" * (40 - right)


def topic_answers(right1, right2, right3):
    """40 answer digits: the first rightN questions of topic N right, the rest unanswered (0)."""
    out = ""
    start = 0
    for size, right in zip(TOPIC_SIZES, (right1, right2, right3)):
        out += "".join(KEY_CORRECT[start + i] if i < right else "0" for i in range(size))
        start += size
    return out


def right_count(answer_digits):
    return sum(1 for a, c in zip(answer_digits, KEY_CORRECT) if a == c)


def record(name, status=8, slot=99, answer_digits=None, number1=12, number2=34):
    """The bytes of a score record file as the writers leave it.

    A name of 23 characters has no line end of its own; the numbers are
    written "%04d", the slot "%02d" (a str is written as it is, for damaged
    records); the answers given (answers(36) by default) are followed by 0
    for the questions not answered yet, with no line end after them."""
    digits = answers(36) if answer_digits is None else answer_digits.ljust(40, "0")

    def field(value, form):
        return value if isinstance(value, str) else form % value

    head = name if len(name) >= 23 else name + "\r\n"
    text = head + "".join(field(v, f) + "\r\n" for v, f in
                          ((number1, "%04d"), (number2, "%04d"), (status, "%d"), (slot, "%02d")))
    return text.encode("cp437") + digits.encode("ascii")


def saved_before(mdisk, tdisk, name="JOHN SMITH", slot=5):
    """Lays out a student saved into the slot before: the management disk
    holds an older score file of the slot and the test disk's record carries
    it (complete, answers(30)), so that saving it again makes no new file."""
    with open(os.path.join(mdisk, record_name(1, slot)), "wb") as f:
        f.write(record(name, 1, slot, answers(3)))
    with open(os.path.join(tdisk, TEST_RECORD), "wb") as f:
        f.write(record(name, 8, slot, answers(30)))


def roster_line(name, label, count):
    """A taken line of a roster: the name to 23 characters, the label, the count."""
    return "%-23s %s %2d" % (name, label, count)


def saved_line(name, status, right):
    """The roster line a save writes for a record: the status's label, and
    the number right for a complete test only."""
    return roster_line(name, STATUS_LABELS[status], right if status in (4, 8) else 0)


def roster(taken=None, free=None):
    """The 32 lines of a roster: slot -> line for the taken slots; the free
    slots "*", or the old text that free maps them to."""
    taken, free = taken or {}, free or {}
    return [taken[slot] if slot in taken else free.get(slot, "*") for slot in range(1, 33)]


def first_taken(n):
    """A roster whose slots 1..n are taken by "STUDENT nn"."""
    return roster({s: roster_line("STUDENT %02d" % s, "comp.", 20) for s in range(1, n + 1)})


def full_roster():
    return first_taken(32)


def roster_bytes(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp437")


# The files the programs keep beside a disk's own: the disk's lock file,
# the tokens that tell which test disk owns which slot, and the copy of a
# test disk's record as it was last saved.
BOOKKEEPING = re.compile(r"^\.sciscore-lock$|^\..*\.own$|^\.ss_act\.dat\.saved$")


def snapshot(folder, bookkeeping=False):
    """Every file of a disk, name -> bytes; without the lock file and the
    slot tokens unless bookkeeping."""
    return {name: read_bytes(os.path.join(folder, name)) for name in sorted(os.listdir(folder))
            if bookkeeping or not BOOKKEEPING.match(name)}


def data_on(folder):
    """Every file of a disk that holds its data, the slot tokens included:
    all but the lock file."""
    return {name: data for name, data in snapshot(folder, bookkeeping=True).items() if name != ".sciscore-lock"}


def names_on(folder):
    """The names of a disk's files, sorted, without the bookkeeping files."""
    return sorted(snapshot(folder))


class Student:
    """A student of a class: slot, name, status and answers; has_file False
    when the roster lists the student but the score file is gone."""

    def __init__(self, slot, name, status, answer_digits, has_file=True):
        self.slot, self.name, self.status, self.answers, self.has_file = slot, name, status, answer_digits, has_file

    def right(self):
        return right_count(self.answers)


class ManagementDisk:
    """A management disk holding one test's class, as listdel reads it:
    listdel's help file, the roster, the answer key and the score files.
    free maps a free slot to the old text of its line (default "*")."""

    def __init__(self, test, students, free=None, key=True):
        self.test = test
        self.students = students
        self.free = free or {}
        self.key = key

    @property
    def roster_name(self):
        return TESTS[self.test]["roster"]

    def record_name(self, slot):
        return record_name(self.test, slot)

    def roster_lines(self):
        return roster({s.slot: saved_line(s.name, s.status, s.right()) for s in self.students}, self.free)

    def files(self):
        out = help_file("listdel")
        out[self.roster_name] = self.roster_lines()
        if self.key:
            out[TESTS[self.test]["key"]] = key_file(self.test)
        for s in self.students:
            if s.has_file:
                out[self.record_name(s.slot)] = record(s.name, s.status, s.slot, s.answers)
        return out

    def make(self, ws, name="mdisk"):
        return ws.disk(name, self.files())


class Disks:
    """The management disk and test disks of a workspace, as saveload uses them."""

    def __init__(self, ws):
        self.ws = ws

    def management(self, name="mdisk", rosters=None, files=None, label=True, answer_keys=True):
        """saveload's help file, the label, both answer keys and both rosters
        (rosters maps a test to its lines; free by default), then files."""
        contents = help_file("saveload")
        if label:
            contents[MANAGEMENT_LABEL] = MANAGEMENT_LABEL_LINES
        for t in (1, 2):
            if answer_keys:
                contents[TESTS[t]["key"]] = key_file(t)
            contents[TESTS[t]["roster"]] = (rosters or {}).get(t, roster())
        contents.update(files or {})
        return self.ws.disk(name, contents)

    def test(self, name="tdisk", t=1, record_bytes=None, label=True, files=None):
        """A test disk of test t: its label and, given, the student's record."""
        contents = {}
        if label:
            contents[TESTS[t]["label"]] = TEST_LABEL_LINES
        if record_bytes is not None:
            contents[TEST_RECORD] = record_bytes
        contents.update(files or {})
        return self.ws.disk(name, contents)


# The class of listdel's whole-sheet test (golden listdel/sheet_test1.prn):
# complete students (one with every answer right, a 22- and a 23-character
# name), two in progress, one whose score file is missing, free lines with
# and without old text.
CLASS_1 = ManagementDisk(1, [
    Student(1, "WASHINGTON, GEORGE JR.", 8, topic_answers(13, 10, 10)),   # 22 characters, 33 right
    Student(2, "HENDERSON, MARGARET ANN", 4, topic_answers(1, 12, 8)),    # 23 characters, topic 1 at 6.3
    Student(3, "LEE, AMY", 1, topic_answers(16, 12, 12)),                 # in progress
    Student(5, "GARCIA, MARIA", 8, topic_answers(16, 12, 12), has_file=False),
    Student(9, "PERFECT, PAT", 8, topic_answers(16, 12, 12)),             # 100.0 everywhere
    Student(17, "NGUYEN, AN", 4, topic_answers(3, 6, 9)),                 # topic 1 at 18.8
    Student(32, "ZIMMER, ZOE", 0, topic_answers(1, 1, 1)),                # in progress, last slot
], free={6: "*OLD, NAME              comp. 20"})


class DisksTest(E2ETest):
    """Runs saveload in the management disk with every disk of the workspace on the list."""

    def setUp(self):
        super().setUp()
        self.disks = Disks(self.ws)

    def fresh_workspace(self):
        """Starts a case of a table on empty disks."""
        self.ws.cleanup()
        self.ws = type(self.ws)()
        self.disks = Disks(self.ws)

    def all_disks(self):
        """SCISCORE_DISKS naming every folder of the workspace."""
        folders = sorted(os.path.join(self.ws.root, d) for d in os.listdir(self.ws.root)
                         if os.path.isdir(os.path.join(self.ws.root, d)))
        return {"SCISCORE_DISKS": ":".join(folders)}

    def run_saveload(self, keys, cwd=None, env=None):
        full_env = self.all_disks()
        full_env.update(env or {})
        return self.ws.run("saveload", keys, cwd or self.ws.path("mdisk"), env=full_env)

    def assertChanged(self, before, folder, changes):
        """The disk holds what it held before, with the files of `changes` replaced or added."""
        expected = dict(before)
        expected.update(changes)
        self.assertEqual(snapshot(folder), expected)


# The undo copy inside a disk's lock file, for a file rewritten in place
# where the folder takes no new file.
def fnv1a(data):
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def lock_undo_record(name, info, old):
    """The undo copy of a file rewritten in place, as a writer keeps it
    inside the disk's lock file: the file's name, its device and inode (from
    os.stat), the old contents' length and hash, then the old contents."""
    ids = "%x %x %x %x\n" % (info.st_dev, info.st_ino, len(old), fnv1a(old))
    return b"sciscore undo\n" + name.encode() + b"\0" + ids.encode() + old


def lock_undo(folder):
    """The undo copy kept inside the disk's lock file, whole: (the file's
    name, its old contents), or None."""
    lock = os.path.join(folder, ".sciscore-lock")
    data = read_bytes(lock) if os.path.isfile(lock) else b""
    mark = b"sciscore undo\n"
    if not data.startswith(mark) or b"\0" not in data:
        return None
    name, rest = data[len(mark):].split(b"\0", 1)
    if b"\n" not in rest:
        return None
    ids, old = rest.split(b"\n", 1)
    fields = ids.split()
    if len(fields) != 4 or int(fields[2], 16) != len(old) or int(fields[3], 16) != fnv1a(old):
        return None
    return name.decode(), old
