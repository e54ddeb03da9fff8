"""sciscore-report: the class's statistics worked out here on their own and
checked against the tool to the digit, its three formats, several disks,
bad inputs, small classes, and disks that stay exactly as they were."""

import csv
import gzip
import io
import os
import random
import subprocess
from fractions import Fraction

from harness import BIN, E2ETest, EXIT_SCRIPT_END, main, read_bytes
from disks import KEY_CORRECT, KEY_TOPICS, snapshot
from report_class import CLASS, IN_PROGRESS, OTHER_CLASS, REPORT, TOPIC_NAMES, fixture_disk, management_disk
from report_figures import (DISTRACTOR_COLUMNS, ITEM_COLUMNS, STUDENT_COLUMNS, SUMMARY_COLUMNS, Scoring,
                            complete_answers, expected_item_rows, expected_items, expected_student, expected_summary,
                            half_up, half_up_root, summary_row)


class ReportTest(E2ETest):

    def report(self, *args, cwd=None):
        return subprocess.run([REPORT] + list(args), capture_output=True, cwd=cwd, timeout=120)

    def csv_rows(self, *args):
        p = self.report("--format", "csv", *args)
        self.assertEqual(p.returncode, 0, p.stderr)
        text = p.stdout.decode("utf-8")
        # RFC 4180: every record ends with CR LF
        self.assertTrue(text.endswith("\r\n"))
        self.assertNotIn("\n", text.replace("\r\n", ""))
        return list(csv.reader(io.StringIO(text, newline="")))

    def test_fixture_class_to_the_digit(self):
        disk = fixture_disk(self.ws)
        answers = complete_answers(CLASS)
        summary = self.csv_rows("--table", "summary", disk)
        self.assertEqual(summary, [SUMMARY_COLUMNS, expected_summary(answers)])
        self.assertEqual(summary[1][:7], ["10", "40", "23.30", "22.50", "8.22", "11", "38"])  # by hand

        items = self.csv_rows("--table", "items", disk)
        self.assertEqual(items[0], ITEM_COLUMNS)
        self.assertEqual(items[1:], expected_items(answers))
        # the flags at their limits, and the two cuts shared by tied students
        self.assertEqual([row[13] for row in items[1:8]],
                         ["", "easy", "", "hard", "check key; low discrimination", "hard; check key",
                          "low discrimination"])
        self.assertEqual([row[4] for row in items[1:7]], ["0.90", "1.00", "0.30", "0.20", "0.40", "0.00"])
        self.assertEqual(items[3][5], "0.83")  # question 3: (1 + 1 + 1/2) / 3 upper, none lower
        self.assertEqual((items[2][6], items[6][6]), ("", ""))  # nobody differs: no correlation

        # who chose each answer, in the groups: question 3's upper group is
        # 32 38 and half of the two at 29 (one chose 3, one 4)
        distractors = self.csv_rows("--table", "distractors", disk)
        self.assertEqual(distractors[0], DISTRACTOR_COLUMNS)
        self.assertEqual(distractors[1:], expected_item_rows(answers)[1])
        self.assertEqual(distractors[9:13], [["3", "1", "", "0", "0", "0", ""], ["3", "2", "", "0", "0", "0", ""],
                                             ["3", "3", "yes", "3", "2.50", "0", "0.75"],
                                             ["3", "4", "", "5", "0.50", "2", "-0.38"]])

        p = self.report("--format", "csv", disk)  # students is the table csv gives by default
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"the score file %s/ss_act.x12 of slot 12 is missing" % disk.encode(), p.stderr)
        students = list(csv.reader(io.StringIO(p.stdout.decode("utf-8"), newline="")))
        self.assertEqual(students[0], STUDENT_COLUMNS)
        expected = [expected_student("class-a", *s) for s in sorted(CLASS + [IN_PROGRESS])]
        expected.insert(8, ["class-a", "12", "class-a:12", "JON", "missing"] + [""] * 15)
        self.assertEqual(students[1:], expected)
        raw = p.stdout.decode("utf-8")
        self.assertIn('class-a,1,class-a:01,"ADAMS, ANNA",complete,', raw)
        self.assertIn('class-a,2,class-a:02,"BAKER ""BO""",complete,', raw)
        self.assertIn("class-a,3,class-a:03,JOSÉ MÜLLER,complete,", raw)

    def test_the_sheets_figures(self):
        """The percents are those listdel prints for the same disk, to the digit."""
        disk = fixture_disk(self.ws)
        printer = self.ws.path("sheet.prn")
        r = self.ws.run("listdel", "a F9", disk, env={"SCISCORE_PRINTER": printer})
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        sheet = read_bytes(printer).decode("cp437")
        average = sheet[sheet.index("CLASS AVERAGE"):]
        text = self.report(disk).stdout.decode("utf-8")
        for name in TOPIC_NAMES:
            printed = average.split(name)[1].split()[0]
            shown = [line for line in text.splitlines() if line.strip().startswith(name)][0].split()[-1]
            self.assertEqual(shown, printed, name)
        # each student's percent and topic percents as on the student's block
        students = self.csv_rows(disk)[1:]
        blocks = sheet.split("   STUDENT: ")[1:]
        complete = [row for row in students if row[4] == "complete"]
        self.assertEqual(len([b for b in blocks if "Percent Correct" in b]), len(complete))
        for row, block in zip(complete, [b for b in blocks if "Percent Correct" in b]):
            self.assertEqual(block.split("Percent Correct         =  ")[1].split()[0], row[7])
            self.assertEqual([block.split(name)[1].split()[2] for name in TOPIC_NAMES], [row[10], row[13], row[16]])

    def test_text_format(self):
        disk = fixture_disk(self.ws)
        p = subprocess.run([REPORT, disk], capture_output=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1798156800"))
        self.assertEqual(p.returncode, 0, p.stderr)
        text = p.stdout.decode("utf-8")
        lines = text.splitlines()
        self.assertEqual(lines[:3], ["SCIENCE TEST #1 CLASS REPORT", "Key: ACT SCIENCE 1 KEY   Made: 2026-12-25",
                                     "Disk: class-a"])
        self.assertLessEqual(max(len(line) for line in lines), 80)
        for heading in ("SUMMARY", "SCORE DISTRIBUTION", "STUDENTS", "ITEMS", "DISTRACTORS"):
            self.assertIn(heading, lines)
        self.assertNotIn("CLASSES", lines)  # one disk
        summary = expected_summary(complete_answers(CLASS))
        for label, value in (("Mean number right", summary[2]), ("KR-20 reliability", summary[7]),
                             ("KR-21 reliability", summary[8]), ("Standard error of measurement", summary[9])):
            self.assertIn(value, [line.split()[-1] for line in lines if line.strip().startswith(label)])
        self.assertIn("   3 JOSÉ MÜLLER             complete       18  45.0", text)
        self.assertIn("   7 CHRISTOPHER WASHINGTONS complete ", text)
        self.assertIn("  11 IDA                     in progress\n", text)
        self.assertIn("  12 JON                     missing\n", text)
        self.assertIn("  5   1     1     4  0.40 -1.00 -0.84  0.91   4   4   0   0     2  K L\n", text)
        self.assertIn("  6   2     1     0  0.00  0.00     -  0.89   0   0   7   0     3  H K\n", text)
        self.assertIn("  3      0    0     -      0    0     - * 2.50    0  0.75   0.50    2 -0.38\n", text)
        # the distribution from the lowest to the highest number right
        at = lines.index("SCORE DISTRIBUTION")
        self.assertEqual(lines[at + 1:at + 4], ["  Right  Students  At or below", "     11         1            1",
                                                "     12         0            1"])
        self.assertEqual(lines[at + 29], "     38         1           10")
        # one table only
        only = self.report("--table", "items", disk).stdout.decode("utf-8")
        self.assertIn("ITEMS", only)
        self.assertNotIn("SUMMARY", only)
        responses = self.report("--table", "responses", disk).stdout.decode("utf-8")
        self.assertIn("  1 ADAMS, ANNA             .24.13312.41124.23.42.41.23.23.11.41.334\n", responses)
        self.assertIn(" 11 IDA                     123412341234............................ in progress\n",
                      responses)
        self.assertIn(" 12 JON                     missing\n", responses)

    def test_html_format(self):
        disk = fixture_disk(self.ws)
        other = management_disk(self.ws, "class-b", OTHER_CLASS)
        out = self.ws.path("report.html")
        p = self.report("--format", "html", "--output", out, disk, other)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, b"")
        page = read_bytes(out).decode("utf-8")
        self.assertTrue(page.startswith("<!DOCTYPE html>"))
        self.assertIn('<meta charset="utf-8">', page)
        self.assertEqual(page.count("<svg"), 3)
        for section in ('id="summary"', 'id="students"', 'id="items"', "@page", "@media print"):
            self.assertIn(section, page)
        # self-contained: nothing that could load anything
        for banned in ("<script", "<link", "<img", "<iframe", "src=", "href=", "url(", "@import", "http:", "https:"):
            self.assertNotIn(banned, page.lower())
        # names escaped, UTF-8
        self.assertIn("LEE &lt;B&gt; &amp; CO", page)
        self.assertNotIn("<B>", page)
        self.assertIn("JOSÉ MÜLLER", page)
        for section in ('id="classes"', 'id="distribution"', 'id="distractors"', "Key: ACT SCIENCE 1 KEY"):
            self.assertIn(section, page)

    def test_several_disks(self):
        a = fixture_disk(self.ws)
        b = management_disk(self.ws, "class-b", OTHER_CLASS)
        for name in os.listdir(b):  # a disk written on a machine that keeps names in capitals
            os.rename(os.path.join(b, name), os.path.join(b, name.upper()))
        os.symlink(a, self.ws.path("again"))
        answers = complete_answers(CLASS) + complete_answers(OTHER_CLASS)
        args = [a, b, self.ws.path("again"), a + "/."]
        summary = self.csv_rows("--table", "summary", *args)
        self.assertEqual(summary[1], expected_summary(answers))
        self.assertEqual(summary[1][0], "16")
        classes = self.csv_rows("--table", "classes", *args)
        self.assertEqual(classes[0], ["disk", "students", "mean", "sd", "kr20", "t1_percent", "t2_percent",
                                      "t3_percent"])
        figures = [expected_summary(complete_answers(c)) for c in (CLASS, OTHER_CLASS)] + [summary[1]]
        self.assertEqual([row[:5] for row in classes[1:]],
                         [[disk] + [f[i] for i in (0, 2, 4, 7)] for disk, f in zip(("class-a", "class-b", "(all)"),
                                                                                   figures)])
        items = self.csv_rows("--table", "items", *args)
        self.assertEqual(items[0], ITEM_COLUMNS + ["p_class-a", "p_class-b"])
        self.assertEqual([row[:15] for row in items[1:]], expected_items(answers))
        self.assertTrue({"0.13", "0.38", "0.63", "0.88"} & {row[4] for row in items[1:]})  # halves rounded up
        # p on each disk
        self.assertEqual([row[15:] for row in items[1:]],
                         [[expected_items(complete_answers(c))[i][4] for c in (CLASS, OTHER_CLASS)]
                          for i in range(40)])
        students = self.csv_rows(*args)[1:]
        self.assertEqual([(row[0], row[1]) for row in students],
                         [("class-a", str(s)) for s in (1, 2, 3, 5, 7, 8, 9, 11, 12, 20, 31, 32)] +
                         [("class-b", str(s[0])) for s in OTHER_CLASS])
        self.assertEqual(students[-7][3], "LEE <B> & CO")
        text = self.report(*args).stdout.decode("utf-8")
        self.assertIn("Disks: class-a, class-b\n", text)
        self.assertIn("\nDisk class-b\n", text)
        self.assertIn("\nCLASSES\n", text)
        self.assertIn("\n      All disks                  16  22.81  10.05   0.93   58.2   57.3   55.2\n", text)
        self.assertIn("\nITEMS BY DISK (p on each disk; D1, D2 ... as under CLASSES)\n  Q    D1    D2\n"
                      "  1  0.90  0.50\n", text)

        # the same test with other keys on two disks is not one class
        wrong_key = ("ACT SCIENCE 1 KEY\r\n" + "2" + KEY_CORRECT[1:] + KEY_TOPICS).encode("ascii")
        c = management_disk(self.ws, "class-c", OTHER_CLASS, key=wrong_key)
        p = self.report(a, c)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"the answer keys %s/as_act.dat and %s/as_act.dat differ" % (a.encode(), c.encode()), p.stderr)

    def test_a_whole_school_to_the_digit(self):
        """A thousand disks of 32 (32 000 students, where a correlation's
        sums pass 64 bits): the summary and each question's p and
        point-biserial exact; at most 5 000 disks at a time."""
        rng = random.Random(31)
        rows, disks = [], []
        for d in range(1000):
            students = []
            for slot in range(1, 33):
                strength = rng.random()
                answers = "".join(c if rng.random() < 0.25 + 0.7 * strength else str(rng.randint(0, 4))
                                  for c in KEY_CORRECT)
                students.append((slot, "STUDENT %d-%d" % (d, slot), 8, answers))
                rows.append(answers)
            disks.append(management_disk(self.ws, "school/class-%04d" % d, students))
        self.assertEqual(self.csv_rows("--table", "summary", *disks)[1], expected_summary(rows))
        n = len(rows)
        rights = [[a == c for a, c in zip(r, KEY_CORRECT)] for r in rows]
        totals = [sum(r) for r in rights]
        for item in self.csv_rows("--table", "items", *disks)[1:]:
            i = int(item[0]) - 1
            x = [int(r[i]) for r in rights]
            y = [t - xi for t, xi in zip(totals, x)]
            sx, sy = sum(x), sum(y)
            cov = n * sum(a * b for a, b in zip(x, y)) - sx * sy
            square = Fraction(cov * cov, (n * sx - sx * sx) * (n * sum(b * b for b in y) - sy * sy))
            self.assertEqual(item[4:7:2], [half_up(Fraction(sx, n)), half_up_root(square, cov < 0)], item[0])
        # the text report in 80 columns, where the groups' shared counts
        # (668.61 of 838 at 3 104 students) need two tables of distractors
        for many in (97, 1000):
            text = self.report(*disks[:many]).stdout.decode()
            self.assertLessEqual(max(len(line) for line in text.splitlines()), 80, many)
            self.assertEqual(text.count("Answer 4"), 1)
        self.assertEqual(self.report("--table", "summary", *[disks[0]] * 5000).returncode, 0)
        p = self.report("--table", "summary", *[disks[0]] * 5001)
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"at most 5000 disks at a time", p.stderr)

    def test_figures_exactly_on_a_rounding_tie(self):
        """A figure whose exact value ends in a 5 just past its last decimal
        rounds away from zero, where rounding to even or a double's error
        would give the other neighbour: a point-biserial of exactly 0.725
        (not exact in binary), its negative, a mean of 20.125 and p = 1/8."""
        def student(slot, first, rest):
            # question 1 right or not; then the first `rest` of the other 39
            return (slot, "S%02d" % slot, 8, (KEY_CORRECT[0] if first else "2") + KEY_CORRECT[1:1 + rest] +
                    "0" * (39 - rest))

        rest = [17, 12, 22, 18, 27, 22]
        cases = [
            ("0.725", [0, 0, 1, 0, 1, 0], rest, 6, "0.73"),
            ("-0.725", [1, 1, 0, 1, 0, 1], rest, 6, "-0.73"),
            ("mean", [1, 0, 0, 0, 0, 0, 0, 0], [20] * 8, 2, "20.13"),
        ]
        for case, firsts, rests, column, expected in cases:
            with self.subTest(case=case):
                students = [student(i + 1, x, y) for i, (x, y) in enumerate(zip(firsts, rests))]
                disk = management_disk(self.ws, "tie" + case, students)
                answers = complete_answers(students)
                if column == 2:
                    summary = self.csv_rows("--table", "summary", disk)[1]
                    self.assertEqual(summary, expected_summary(answers))
                    self.assertEqual(summary[2], expected)
                    items = self.csv_rows("--table", "items", disk)[1:]
                    self.assertEqual(items[0][4], "0.13")  # 1 of 8 right
                else:
                    items = self.csv_rows("--table", "items", disk)[1:]
                    self.assertEqual(items, expected_items(answers))
                    self.assertEqual(items[0][column], expected)

    def test_control_characters_in_a_disk_name(self):
        """A folder name's control characters (a terminal escape, a bell)
        never reach the report or the terminal raw: each shows as U+FFFD in
        every format and in the notes and errors on standard error."""
        name = "class\x1b[2J\x07-a"
        disk = fixture_disk(self.ws, name)
        shown = "class\ufffd[2J\ufffd-a"
        for fmt in ("text", "csv", "html"):
            with self.subTest(format=fmt):
                p = self.report("--format", fmt, disk)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertFalse(set(p.stdout) & {0x1b, 0x07}, fmt)
                self.assertIn(shown, p.stdout.decode("utf-8"))
                # the note of the missing score file names the folder
                self.assertIn(shown + "/ss_act.x12 of slot 12 is missing", p.stderr.decode("utf-8"))
                self.assertFalse(set(p.stderr) & {0x1b, 0x07}, fmt)
        os.remove(os.path.join(disk, "smang.txt"))
        p = self.report(disk)
        self.assertEqual(p.returncode, 1)
        self.assertIn(shown + " is not a management disk", p.stderr.decode("utf-8"))
        self.assertFalse(set(p.stderr) & {0x1b, 0x07})

    def test_bad_inputs(self):
        def unreadable(path):
            os.remove(path)
            os.mkdir(path)  # opens, but cannot be read (also for root)

        cases = [
            ("no label", lambda d: os.remove(os.path.join(d, "smang.txt")), "smang.txt",
             "is not a management disk: its label file"),
            ("no roster", lambda d: os.remove(os.path.join(d, "sci1.dat")), "sci1.dat", "cannot read the roster"),
            ("unreadable roster", lambda d: unreadable(os.path.join(d, "sci1.dat")), "sci1.dat",
             "cannot read the roster"),
            ("no key", lambda d: os.remove(os.path.join(d, "as_act.dat")), "as_act.dat",
             "cannot read the answer key"),
            ("unreadable key", lambda d: unreadable(os.path.join(d, "as_act.dat")), "as_act.dat",
             "cannot read the answer key"),
            ("empty key", lambda d: open(os.path.join(d, "as_act.dat"), "wb").close(), "as_act.dat",
             "the answer key"),
        ]
        for case, damage, name, message in cases:
            with self.subTest(case=case):
                disk = fixture_disk(self.ws, case.replace(" ", "-"))
                damage(disk)
                p = self.report(disk)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stdout, b"")
                self.assertIn(message.encode(), p.stderr)
                self.assertIn(os.path.join(disk, name).encode(), p.stderr)
        p = self.report(self.ws.path("nowhere"))
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"nowhere: No such file or directory", p.stderr)

        # Test 2 of a disk made for Test 1 has no roster or key of its own
        p = self.report("--test", "2", fixture_disk(self.ws, "only-test-1"))
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"sci2.dat", p.stderr)

        # score files that are missing, unreadable or no record: the rest is
        # reported, and the status tells that the report is not whole (a
        # missing file alone is not that: the printed sheet leaves it out too)
        disk = fixture_disk(self.ws, "damaged")
        unreadable(os.path.join(disk, "ss_act.x01"))
        with open(os.path.join(disk, "ss_act.x02"), "wb") as f:
            f.write(b"BAKER\r\nnot a record\r\n")
        p = self.report("--format", "csv", disk)
        self.assertEqual(p.returncode, 3, p.stderr)
        err = p.stderr.decode()
        self.assertIn("ss_act.x01 of slot 1 cannot be read", err)
        self.assertIn("ss_act.x02 of slot 2 is not a score record", err)
        self.assertIn("ss_act.x12 of slot 12 is missing", err)
        rows = list(csv.reader(io.StringIO(p.stdout.decode(), newline="")))
        self.assertEqual([r[4] for r in rows[1:4]], ["unreadable", "unreadable", "complete"])
        self.assertEqual(rows[1][3], "ADAMS, ANNA")  # the name from the roster line
        p = self.report("--format", "csv", "--table", "summary", disk)
        self.assertEqual(p.returncode, 3)
        self.assertEqual(p.stdout.decode().splitlines()[1], summary_row(CLASS[2:]))

    def test_fewer_than_two_complete(self):
        cases = [
            ("none", [IN_PROGRESS], ["0", "40", "", "", "", "", "", "", "", "", "ACT SCIENCE 1 KEY", "", "0", "0", "0",
                                     "40"]),
            ("one", [CLASS[4], IN_PROGRESS],
             ["1", "40", "21.00", "21.00", "0.00", "21", "21", "", "", "", "ACT SCIENCE 1 KEY", "", "0", "0", "0", "40"]),
        ]
        for case, students, summary in cases:
            with self.subTest(case=case):
                disk = management_disk(self.ws, case, students)
                self.assertEqual(self.csv_rows("--table", "summary", disk)[1], summary)
                items = self.csv_rows("--table", "items", disk)[1:]
                self.assertEqual(items, expected_items(complete_answers(students)))
                self.assertEqual({(row[5], row[6]) for row in items}, {("", "")})
                if case == "none":
                    self.assertEqual({row[4] for row in items}, {""})
                p = self.report(disk)
                self.assertIn(b"Fewer than 10 complete tests: the flags mean little.\n", p.stdout)
                self.assertIn(b"note: %s complete test" % (b"0" if case == "none" else b"1"), p.stderr)
                for fmt in ("text", "csv", "html"):
                    out = self.report("--format", fmt, disk).stdout.decode().lower()
                    self.assertNotIn("nan", out)
                    self.assertNotIn("inf", out.replace("information", ""))

    def test_disks_are_never_written(self):
        a = fixture_disk(self.ws)
        b = management_disk(self.ws, "class-b", OTHER_CLASS)
        before = {d: snapshot(d) for d in (a, b)}
        outside = self.ws.path("reports")
        os.mkdir(outside)
        for fmt in ("text", "csv", "html"):
            for table in ("summary", "students", "items"):
                p = self.report("--format", fmt, "--table", table, "--output",
                                os.path.join(outside, "%s-%s" % (fmt, table)), a, b)
                self.assertEqual(p.returncode, 0, p.stderr)
        # a report that would land on a disk, or in a folder inside one, is
        # refused, and nothing is written
        os.mkdir(os.path.join(a, "reports"))
        for target in (os.path.join(a, "report.txt"), os.path.join(b, "sci1.dat"),
                       os.path.join(a, "reports", "report.txt")):
            p = self.report("--output", target, a, b)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"will not write the report", p.stderr)
        p = self.report("--output", "report.txt", cwd=a)
        self.assertEqual(p.returncode, 1)
        os.rmdir(os.path.join(a, "reports"))  # still empty
        for d in (a, b):
            self.assertEqual(snapshot(d), before[d], d)
        self.assertEqual(len(os.listdir(outside)), 9)
        # a report file is replaced whole
        again = self.report("--format", "csv", "--output", os.path.join(outside, "csv-items"), "--table",
                            "summary", a)
        self.assertEqual(again.returncode, 0)
        self.assertTrue(read_bytes(os.path.join(outside, "csv-items")).startswith(b"students,questions,"))
        self.assertEqual(sorted(os.listdir(outside)), sorted("%s-%s" % (f, t) for f in ("text", "csv", "html")
                                                             for t in ("summary", "students", "items")))

    def test_installed_beside_the_disk_maker(self):
        prefix = self.ws.path("prefix")
        p = subprocess.run(["cmake", "--install", os.path.dirname(os.path.abspath(BIN)), "--prefix", prefix],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        tool = os.path.join(prefix, "bin", "sciscore-report")
        self.assertTrue(os.access(tool, os.X_OK))
        with gzip.open(os.path.join(prefix, "share", "man", "man1", "sciscore-report.1.gz"), "rt") as f:
            self.assertTrue(f.read().startswith(".TH SCISCORE-REPORT 1"))
        p = subprocess.run([tool, "--format", "csv", "--table", "summary", fixture_disk(self.ws)],
                           capture_output=True, text=True)
        self.assertEqual(p.stdout.splitlines()[1], summary_row(CLASS))

    def test_command_line(self):
        cases = [
            (("--test", "3"), "--test takes 1 or 2"),
            (("--format", "pdf"), "--format takes text, csv, html or xlsx"),
            (("--table", "all"), "--table takes summary, classes, distribution, students, items, distractors, "
                                 "responses or missed"),
            (("--output",), "--output needs a value"),
            (("--colour",), "unknown option --colour"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                p = self.report(*args)
                self.assertEqual(p.returncode, 2)
                self.assertIn(message.encode(), p.stderr)
                self.assertIn(b"usage: sciscore-report", p.stderr)
        p = self.report("--help")
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"usage: sciscore-report", p.stdout)
        # the current folder by default; --opt=value; Test 2
        disk = management_disk(self.ws, "t2", OTHER_CLASS, test=2)
        p = self.report("--test=2", "--format=csv", "--table=summary", cwd=disk)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.decode().splitlines()[1],
                         summary_row(OTHER_CLASS, Scoring(title="ACT SCIENCE 2 KEY")))


if __name__ == "__main__":
    main()
