"""The class that sciscore-report's tests report on, and the management
disks they make of it: shared by the report's own tests and its page's
test in a browser."""

import os

from harness import BIN
from disks import (KEY_CORRECT, MANAGEMENT_LABEL, MANAGEMENT_LABEL_LINES, TESTS, help_file, key_file, record,
                   record_name, roster, saved_line)

REPORT = os.path.join(BIN, "sciscore-report")

TOPIC_NAMES = ["Data Representation", "Research Summaries", "Conflicting Viewpoints"]

# The fixture class: (slot, name, status, answers). Ten complete tests
# (status 8, and 4 in slot 20) whose totals are 11 13 18 18 21 24 29 29 32
# 38, so that students tie at both 27% cuts; question 1 is right for 9 of
# 10 (p 0.90, not easy), 2 for all (easy), 3 for 3 (p 0.30, not hard), 4 for
# 2 (hard), 5 for the four weakest only (check key), 6 for nobody.
CLASS = [
    (1, "ADAMS, ANNA", 8, "0240133120411240230420410230230110410334"),
    (2, 'BAKER "BO"', 8, "1201104103441301223103401201203403402231"),
    (3, "JOSÉ MÜLLER", 8, "1241133422342041124023341041023023041241"),
    (5, "=1+1", 8, "1240130112310334130122340344120120341340"),
    (7, "CHRISTOPHER WASHINGTONS", 8, "1201203412402234204412302334104112342304"),
    (8, "ÅSA STRÖM", 8, "1241033413041231033412011234034412312234"),
    (9, "EVA", 8, "1240233412341230123410441230223412411234"),
    (20, "FINN", 4, "1231203112341304123402341201123413341231"),
    (31, "GUS", 8, "1234034412342234123012341034123422341244"),
    (32, "HAL", 8, "1234233412341234123412341234123412341234"),
]
IN_PROGRESS = (11, "IDA", 1, "1234123412340000000000000000000000000000")
MISSING = (12, "JON", 8)  # on the roster, its score file gone

# A second class of six complete tests (with the first: 16, so that shares
# such as 2/16 = 0.125 must round half up) and one in progress.
OTHER_CLASS = [
    (1, "LEE <B> & CO", 8, "1234123412341234123412341234123412341234"),
    (4, "MAY", 8, "2234123412341234123412341234000000000000"),
    (6, "NED", 8, "2134123412341234000000000000123412341234"),
    (9, "OLA", 8, "1134123400000000123412341234123412340000"),
    (10, "PIA", 8, "3333333333333333333333333333333333333333"),
    (15, "QUIN", 8, "1200000000000000000000000000000000000000"),
    (16, "RAY", 5, "1234000000000000000000000000000000000000"),
]


def right_flags(answers):
    return [a == c for a, c in zip(answers, KEY_CORRECT)]


def management_disk(ws, name, students, missing=(), test=1, key=None):
    """A management disk with one test's roster, key and score files, and
    listdel's help file (so that listdel can print the same class)."""
    files = help_file("listdel")
    files[MANAGEMENT_LABEL] = MANAGEMENT_LABEL_LINES
    files[TESTS[test]["key"]] = key if key is not None else key_file(test)
    taken = {}
    for slot, pupil, status, answers in students:
        taken[slot] = saved_line(pupil, status, sum(right_flags(answers)))
        files[record_name(test, slot)] = record(pupil, status, slot, answers)
    for slot, pupil, status in missing:
        taken[slot] = saved_line(pupil, status, 0)
    files[TESTS[test]["roster"]] = roster(taken)
    return ws.disk(name, files)


def fixture_disk(ws, name="class-a"):
    return management_disk(ws, name, CLASS + [IN_PROGRESS], [MISSING])
