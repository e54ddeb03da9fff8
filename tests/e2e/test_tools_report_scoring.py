"""sciscore-report, scoring and the class: answer keys refused unless whole,
re-scoring (dropped and accepted questions, a corrected key), disks of the
same folder name and backup copies, the check-key rule on simulated classes,
the gradebook's tables and the page's colours."""

import csv
import io
import itertools
import math
import os
import random
import re
import shutil
import subprocess

from harness import E2ETest, main, read_bytes
from disks import KEY_CORRECT, KEY_TOPICS, snapshot
from report_class import CLASS, IN_PROGRESS, MISSING, OTHER_CLASS, REPORT, fixture_disk, management_disk
from report_figures import (Scoring, complete_answers, expected_item_rows, expected_items, expected_student,
                            expected_summary, key_looks_wrong)

GOOD_KEY = KEY_CORRECT + KEY_TOPICS


def key_bytes(title, digits):
    return (title + "\r\n" + digits).encode("ascii")


class ReportScoringTest(E2ETest):

    def report(self, *args, cwd=None):
        return subprocess.run([REPORT] + list(args), capture_output=True, cwd=cwd)

    def csv_rows(self, *args):
        p = self.report("--format", "csv", *args)
        self.assertEqual(p.returncode, 0, p.stderr)
        return list(csv.reader(io.StringIO(p.stdout.decode("utf-8"), newline="")))

    def test_keys_that_are_not_whole_are_refused(self):
        """A key on a disk or given with --key that is not 40 answers 1-4 and
        40 topics 1-3 is refused, naming the file: missing entries would read
        as 0 and blank answers count as right."""
        cases = [
            ("short", key_bytes("T", "1234123412"), "10 digits after the title line"),
            ("line end between", key_bytes("T", KEY_CORRECT + "\r\n" + KEY_TOPICS), "a line end after digit 40"),
            ("blank inside", key_bytes("T", KEY_CORRECT[:10] + " " + KEY_CORRECT[10:] + KEY_TOPICS),
             "a blank after digit 10"),
            ("answer 5", key_bytes("T", "5" + GOOD_KEY[1:]), "question 1 has answer 5; answers are 1 to 4"),
            ("answer 0", key_bytes("T", KEY_CORRECT[:39] + "0" + KEY_TOPICS), "question 40 has answer 0"),
            ("topic 4", key_bytes("T", KEY_CORRECT + KEY_TOPICS[:39] + "4"), "question 40 has topic 4"),
            ("no topic 3", key_bytes("T", KEY_CORRECT + KEY_TOPICS.replace("3", "2")), "has topic 3; every topic"),
            ("a letter", key_bytes("T", "x" + GOOD_KEY[1:]), "'x' is not a digit"),
            ("81 digits", key_bytes("T", GOOD_KEY + "1"), "81 digits after the title line"),
            ("text after", key_bytes("T", GOOD_KEY + "\r\nSPARE"), "text after the 80 digits"),
            ("long title", key_bytes("A" * 23, GOOD_KEY), "the title line has 23 characters; at most 22"),
            ("no title", GOOD_KEY.encode(), "needs a title line"),
        ]
        for case, key, message in cases:
            with self.subTest(case=case):
                disk = management_disk(self.ws, case.replace(" ", "-"), CLASS, key=key)
                p = self.report(disk)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stdout, b"")
                self.assertIn(("the answer key %s/as_act.dat is not whole: " % disk).encode(), p.stderr)
                self.assertIn(message.encode(), p.stderr)
                given = self.ws.path(case.replace(" ", "-") + ".key")
                with open(given, "wb") as f:
                    f.write(key)
                p = self.report("--key", given, fixture_disk(self.ws, case.replace(" ", "-") + "-b"))
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(("the answer key %s is not whole: " % given).encode(), p.stderr)
        # a line end after the 80 digits, and a Ctrl-Z, are what editors leave
        for case, key in (("line end after", key_bytes("T", GOOD_KEY + "\r\n")),
                          ("ctrl-z", key_bytes("T", GOOD_KEY) + b"\x1a")):
            with self.subTest(case=case):
                disk = management_disk(self.ws, case.replace(" ", "-"), CLASS, key=key)
                self.assertEqual(self.csv_rows("--table", "summary", disk)[1],
                                 expected_summary(complete_answers(CLASS), Scoring(title="T")))

    def test_rescoring(self):
        """--drop, --accept and --key score every table anew (the figures
        worked out here from the same scoring), say so in each format, and
        leave the disks as they were."""
        disk = fixture_disk(self.ws)
        before = snapshot(disk)
        corrected = self.ws.path("corrected.key")
        with open(corrected, "wb") as f:  # question 6: 3, which 7 of the class chose
            f.write(key_bytes("CORRECTED KEY", KEY_CORRECT[:5] + "3" + KEY_CORRECT[6:] + KEY_TOPICS))
        topics = self.ws.path("topics.key")  # question 7 of topic 3, its answer as it was
        moved = KEY_TOPICS[:6] + "3" + KEY_TOPICS[7:]
        with open(topics, "wb") as f:
            f.write(key_bytes("CORRECTED KEY", KEY_CORRECT + moved))
        cases = [
            ("drop", ["--drop", "6"], Scoring(dropped={6}, changes="question 6 dropped (counted for no one)")),
            ("accept", ["--accept", "5=2"], Scoring(accepted={5: {2}}, changes="question 5 takes 2 as well as 1")),
            ("both", ["--drop", "1,2", "--accept", "5=2,3,9=4", "--accept", "40=1"],
             Scoring(dropped={1, 2}, accepted={5: {2, 3}, 9: {4}, 40: {1}},
                     changes="questions 1 and 2 dropped (counted for no one); question 5 takes 2 and 3 as well "
                             "as 1; question 9 takes 4 as well as 1; question 40 takes 1 as well as 4")),
            ("key", ["--key", corrected],
             Scoring(correct=KEY_CORRECT[:5] + "3" + KEY_CORRECT[6:], title="CORRECTED KEY", key_changed={6},
                     changes="the key of %s (question 6 changed) instead of the disks'" % corrected)),
            ("key, a topic only", ["--key", topics],
             Scoring(topics=moved, title="CORRECTED KEY", topic_changed={7},
                     changes="the key of %s (the topic of question 7 changed) instead of the disks'" % topics)),
            # a dropped question still shows who chose what
            ("drop where most chose the key", ["--drop", "2"],
             Scoring(dropped={2}, changes="question 2 dropped (counted for no one)")),
        ]
        answers = complete_answers(CLASS)
        for case, args, scoring in cases:
            with self.subTest(case=case):
                self.assertEqual(self.csv_rows("--table", "summary", *args, disk)[1],
                                 expected_summary(answers, scoring))
                self.assertEqual(self.csv_rows("--table", "items", *args, disk)[1:], expected_items(answers, scoring))
                self.assertEqual(self.csv_rows("--table", "distractors", *args, disk)[1:],
                                 expected_item_rows(answers, scoring)[1])
                students = self.csv_rows(*args, disk)[1:]
                expected = [expected_student("class-a", *s, scoring=scoring) for s in sorted(CLASS + [IN_PROGRESS])]
                self.assertEqual([row for row in students if row[4] != "missing"], expected)
                p = self.report(*args, disk)
                self.assertIn(b"note: re-scored: " + scoring.changes.encode(), p.stderr)
                self.assertIn("Re-scored: ", p.stdout.decode())
                page = self.report("--format", "html", *args, disk).stdout.decode()
                self.assertIn('<p class="changes">Re-scored: ', page)
        # as the disk's key has it, nothing is re-scored
        self.assertEqual(self.csv_rows("--table", "summary", "--accept", "5=1", disk)[1],
                         expected_summary(answers))
        self.assertEqual(snapshot(disk), before)
        for args, message in ((("--drop", "41"), "--drop takes questions 1 to 40, not '41'"),
                              (("--drop", "1,,2"), "--drop takes questions 1 to 40, not ''"),
                              (("--accept", "5"), "--accept takes Q=A[,A...]"),
                              (("--accept", "5=0"), "--accept takes answers 1 to 4, not '0'"),
                              (("--drop", "5", "--accept", "5=2"), "question 5 is both dropped and given"),
                              (("--drop", ",".join(str(q) for q in range(1, 41))),
                               "--drop of every question leaves nothing to score")):
            with self.subTest(args=args):
                p = self.report(*args, disk)
                self.assertEqual(p.returncode, 2)
                self.assertIn(message.encode(), p.stderr)

    def test_disks_of_the_same_folder_name_and_a_backup_copy(self):
        p1 = fixture_disk(self.ws, "p1/management")
        p2 = management_disk(self.ws, "p2/management", OTHER_CLASS)
        backup = self.ws.path("backup", "management")
        shutil.copytree(p1, backup)
        # the same record in two slots of one disk is no copy of a disk: both count
        shutil.copy(os.path.join(p2, "ss_act.x01"), os.path.join(p2, "ss_act.x02"))
        with open(os.path.join(p2, "sci1.dat"), "rb") as f:
            lines = f.read().split(b"\r\n")
        lines[1] = lines[0]
        with open(os.path.join(p2, "sci1.dat"), "wb") as f:
            f.write(b"\r\n".join(lines))
        twice = OTHER_CLASS[:1] + OTHER_CLASS
        p = self.report("--format", "csv", p1, p2, backup)
        self.assertEqual(p.returncode, 0, p.stderr)
        students = list(csv.reader(io.StringIO(p.stdout.decode("utf-8"), newline="")))[1:]
        # each disk by the shortest tail of its path that is its own
        self.assertEqual(sorted({(row[0]) for row in students}),
                         ["backup/management", "p1/management", "p2/management"])
        self.assertIn(["p1/management", "1", "p1/management:01"], [row[:3] for row in students])
        self.assertEqual(len({row[2] for row in students}), len(students))  # one key per row
        # the copy's students are counted once, on the disk given first
        copies = [row for row in students if row[0] == "backup/management"]
        self.assertEqual([row[4] for row in copies], ["duplicate"] * 8 + ["missing"] + ["duplicate"] * 3)
        self.assertEqual([row[4] for row in students if row[0] == "p2/management"], ["complete"] * 7 + ["in progress"])
        self.assertIn(("note: the disks %s and %s hold the same score records of 11 students (a copy of a disk?); "
                       "each is counted once, on %s" % (p1, backup, p1)).encode(), p.stderr)
        self.assertEqual(p.stderr.count(b"hold the same"), 1)
        both = complete_answers(CLASS) + complete_answers(twice)
        self.assertEqual(self.csv_rows("--table", "summary", p1, p2, backup)[1], expected_summary(both))
        self.assertEqual(self.csv_rows("--table", "items", p1, p2, backup)[1][:15], expected_items(both)[0])
        text = self.report(p1, p2, backup).stdout.decode()
        self.assertIn("Copies of a record on an earlier disk, counted there: 11\n", text)
        self.assertIn("\nDisk backup/management\n", text)

        # a hundred disks are named in lines of 80 columns
        many = [management_disk(self.ws, "school/class-%03d-science" % n, [CLASS[n % 10]]) for n in range(100)]
        lines = self.report("--table", "summary", *many).stdout.decode().splitlines()
        self.assertLessEqual(max(len(line) for line in lines), 80)
        self.assertTrue(lines[2].startswith("Disks: class-000-science, class-001-science, "))
        end = next(n for n, line in enumerate(lines) if line.startswith("Complete tests:"))
        self.assertEqual(" ".join(lines[2:end]).count("-science"), 100)

    def test_check_key_on_simulated_classes(self):
        """The check-key rule on random classes of 30 with one wrong key each
        (a fixed seed), flagging as worked out here: at least 90% of the wrong keys flagged and at most 5%
        of the right ones. Students of ability N(0, 1) answer a question of
        difficulty U(-2, 2) and discrimination U(0.5, 2) right with a chance
        of guessing 0.2 (three-parameter logistic), else one of its other
        answers by their own pull, and leave 2% blank."""
        rng = random.Random(20261225)
        hits = false_alarms = 0
        classes = 100
        for c in range(classes):
            thetas = [rng.gauss(0, 1) for _ in range(30)]
            questions = []
            for _ in range(40):
                true = rng.randint(1, 4)
                others = [a for a in (1, 2, 3, 4) if a != true]
                questions.append((rng.uniform(-2, 2), rng.uniform(0.5, 2.0), true, others,
                                  [rng.expovariate(1) for _ in others]))
            rows = []
            for theta in thetas:
                row = ""
                for b, a, true, others, pull in questions:
                    if rng.random() < 0.02:
                        row += "0"
                        continue
                    p = 0.2 + 0.8 / (1 + math.exp(-1.7 * a * (theta - b)))
                    row += str(true if rng.random() < p else rng.choices(others, weights=pull)[0])
                rows.append(row)
            wrong = rng.randrange(40)
            key = [q[2] for q in questions]
            key[wrong] = rng.choice(questions[wrong][3])
            digits = "".join(map(str, key)) + KEY_TOPICS
            disk = management_disk(self.ws, "sim-%03d" % c, [(s + 1, "S%02d" % (s + 1), 8, row)
                                                             for s, row in enumerate(rows)],
                                   key=key_bytes("SIMULATED", digits))
            items = self.csv_rows("--table", "items", disk)[1:]
            for i, item in enumerate(items):
                flagged = "check key" in item[13]
                if c < 10:  # the rule worked out here as well (slow in Python)
                    rests = [sum(row[j] == str(key[j]) for j in range(40) if j != i) for row in rows]
                    self.assertEqual(flagged, key_looks_wrong([row[i] for row in rows], rests, str(key[i]), [str(key[i])]),
                                     (c, i))
                if i == wrong:
                    hits += flagged
                else:
                    false_alarms += flagged
            shutil.rmtree(disk)
        self.assertGreaterEqual(hits, 90)
        self.assertLessEqual(false_alarms, 0.05 * 39 * classes)
        print("check key on %d simulated classes: %d of %d wrong keys, %d of %d right keys (%.1f%%)"
              % (classes, hits, classes, false_alarms, 39 * classes, 100 * false_alarms / (39 * classes)))

        # the plainest wrong key: 67 students in three disks all chose 2,
        # the key says 1; nobody is right, so no point-biserial exists
        disks = [management_disk(self.ws, "plain-%d" % d,
                                 [(s, "S%02d" % s, 8, "2" + KEY_CORRECT[1:1 + s]) for s in range(1, n + 1)])
                 for d, n in enumerate((32, 32, 3))]
        items = self.csv_rows("--table", "items", *disks)[1:]
        self.assertEqual((items[0][4], items[0][6], items[0][13]), ("0.00", "", "hard; check key"))

    def test_gradebook_tables(self):
        disk = fixture_disk(self.ws)
        responses = self.csv_rows("--table", "responses", disk)
        self.assertEqual(responses[0], ["disk", "slot", "student", "name", "status"] +
                         ["q%d" % q for q in range(1, 41)] + ["right", "sheet_right", "sheet_percent", "scoring"])
        by_slot = {row[1]: row for row in responses[1:]}
        slot, name, status, answers = CLASS[0]
        self.assertEqual(by_slot["1"], ["class-a", "1", "class-a:01", name, "complete"] +
                         ["" if a == "0" else a for a in answers] + ["11", "11", "27.5", ""])
        self.assertEqual(by_slot["11"][4:17], ["in progress"] + list("123412341234"))
        self.assertEqual(by_slot["12"], ["class-a", "12", "class-a:12", MISSING[1], "missing"] + [""] * 44)

        # re-scored, every table says so and keeps the printed sheet's score beside the new one
        scoring = Scoring(dropped=[2], accepted={1: {2}}, changes="question 2 dropped (counted for no one); "
                          "question 1 takes 2 as well as 1")
        args = ("--drop", "2", "--accept", "1=2", disk)
        students = {row[1]: row for row in self.csv_rows("--table", "students", *args)[1:]}
        for s in CLASS:
            self.assertEqual(students[str(s[0])], expected_student("class-a", *s, scoring=scoring))
        self.assertEqual((students["1"][5], students["1"][17:]), ("10", ["11", "27.5", scoring.changes]))
        responses = {row[1]: row for row in self.csv_rows("--table", "responses", *args)[1:]}
        self.assertEqual(responses["1"][45:], ["10", "11", "27.5", scoring.changes])
        self.assertEqual(responses["11"][45:], ["", "", "", scoring.changes])

        distribution = self.csv_rows("--table", "distribution", disk)
        self.assertEqual(distribution[0], ["right", "students", "at_or_below"])
        totals = [sum(a == k for a, k in zip(s[3], KEY_CORRECT)) for s in CLASS]
        self.assertEqual(distribution[1:], [[str(r), str(totals.count(r)), str(sum(t <= r for t in totals))]
                                            for r in range(41)])

        # a byte-order mark for spreadsheets that guess the encoding, in
        # front of the same bytes
        plain = self.report("--format", "csv", disk).stdout
        marked = self.report("--format", "csv", "--bom", disk).stdout
        self.assertEqual(marked, b"\xef\xbb\xbf" + plain)
        self.assertIn("JOSÉ MÜLLER", marked.decode("utf-8-sig"))

    def test_chart_colours(self):
        """The charts' colours, read from the page itself: each at least 3:1
        on white (WCAG's contrast for graphics), and at least 30 apart (CIE
        L*a*b*) from each other also as people with protanopia or
        deuteranopia see them (Machado et al. 2009, severity 1); every flag
        has its letter over the bar, and p = 0 is still drawn."""
        disk = fixture_disk(self.ws)
        out = self.ws.path("page.html")
        self.assertEqual(self.report("--format", "html", "--output", out, disk).returncode, 0)
        page = read_bytes(out).decode()
        colours = {m.group(1): m.group(2) for m in re.finditer(r"\n\.(plain|hard|easy|check) \{ fill: (#[0-9a-f]{6}); \}",
                                                                page)}
        self.assertEqual(sorted(colours), ["check", "easy", "hard", "plain"])
        rgb = {k: tuple(int(v[i:i + 2], 16) for i in (1, 3, 5)) for k, v in colours.items()}

        def linear(c):
            c /= 255
            return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

        def luminance(lin):
            return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]

        def lab(lin):
            r, g, b = [min(max(v, 0), 1) for v in lin]
            xyz = (0.4124 * r + 0.3576 * g + 0.1805 * b, 0.2126 * r + 0.7152 * g + 0.0722 * b,
                   0.0193 * r + 0.1192 * g + 0.9505 * b)
            f = [t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116
                 for t in (xyz[0] / 0.95047, xyz[1], xyz[2] / 1.08883)]
            return 116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])

        sight = {
            "normal": [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
            "protanopia": [[0.152286, 1.052583, -0.204868], [0.114503, 0.786281, 0.099216],
                           [-0.003882, -0.048116, 1.051998]],
            "deuteranopia": [[0.367322, 0.860646, -0.227968], [0.280085, 0.672501, 0.047413],
                             [-0.011820, 0.042940, 0.968881]],
        }
        for flag, c in rgb.items():
            contrast = 1.05 / (luminance([linear(v) for v in c]) + 0.05)
            self.assertGreaterEqual(contrast, 3.0, flag)
        for name, m in sight.items():
            seen = {k: lab([sum(m[r][j] * linear(c[j]) for j in range(3)) for r in range(3)]) for k, c in rgb.items()}
            for a, b in itertools.combinations(sorted(seen), 2):
                self.assertGreaterEqual(math.dist(seen[a], seen[b]), 30, (name, a, b))

        chart = page[page.index('<figure id="difficulty">'):]
        chart = chart[:chart.index("</figure>")]
        letters = re.findall(r'<text class="flag"[^>]*>([A-Z])</text>', chart)
        self.assertEqual(sorted(letters), sorted("E" + "H" + "KL" + "HK" + "L" * 4))  # questions 2, 4-7, 13, 26, 39
        zero = re.search(r'<rect class="check"[^>]*height="([0-9.]+)"><title>Question 6: p 0.00', chart)
        self.assertGreater(float(zero.group(1)), 0)
        histogram = page[page.index('<figure id="histogram">'):]
        self.assertIn(">students</text>", histogram[:histogram.index("</figure>")])


if __name__ == "__main__":
    main()
