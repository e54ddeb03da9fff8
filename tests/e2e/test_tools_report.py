"""sciscore-report: the class's statistics worked out here on their own and
checked against the tool to the digit, its three formats, several disks,
bad inputs, small classes, and disks that stay exactly as they were."""

import csv
import gzip
import io
import math
import os
import struct
import subprocess
from decimal import ROUND_FLOOR, ROUND_HALF_UP, Decimal, localcontext
from fractions import Fraction

from harness import BIN, E2ETest, EXIT_SCRIPT_END, main, read_bytes
from disks import KEY_CORRECT, KEY_TOPICS, snapshot
from report_class import CLASS, IN_PROGRESS, OTHER_CLASS, REPORT, TOPIC_NAMES, fixture_disk, management_disk, right_flags


# ---- The statistics, worked out here with exact fractions ---------------------

def signed(m, negative, places):
    text = "%d.%0*d" % (m // 10 ** places, places, m % 10 ** places)
    return "-" + text if negative and m else text


def half_up(x, places=2):
    """A fraction rounded half away from zero."""
    return signed(math.floor(abs(x) * 10 ** places + Fraction(1, 2)), x < 0, places)


def half_up_root(square, negative=False, places=2):
    """The square root of a fraction, rounded half away from zero."""
    with localcontext() as ctx:
        ctx.prec = 60
        root = (Decimal(square.numerator) / Decimal(square.denominator)).sqrt()
        m = int((root * 10 ** places + Decimal("0.5")).to_integral_value(rounding=ROUND_FLOOR))
    return signed(m, negative, places)


def sheet_percent(part, whole):
    """As the printed sheet: part / whole x 100 held in single precision, one decimal half up."""
    single = struct.unpack("f", struct.pack("f", part / whole * 100))[0]
    return str(Decimal(single).quantize(Decimal("0.1"), rounding=ROUND_HALF_UP))


def topic_of(i):
    return int(KEY_TOPICS[i])


def topic_sizes():
    return [sum(1 for t in KEY_TOPICS if int(t) == topic) for topic in (1, 2, 3)]


def expected_summary(answer_rows):
    n = len(answer_rows)
    rights = [right_flags(a) for a in answer_rows]
    totals = [sum(r) for r in rights]
    if n == 0:
        return ["0", "40", "", "", "", "", "", "", ""]
    mean = Fraction(sum(totals), n)
    variance = sum((t - mean) ** 2 for t in totals) / n
    ordered = sorted(totals)
    median = Fraction(ordered[n // 2]) if n % 2 else Fraction(ordered[n // 2 - 1] + ordered[n // 2], 2)
    kr20 = sem = ""
    if n >= 2 and variance > 0:
        pq = sum(Fraction(sum(r[i] for r in rights), n) * (1 - Fraction(sum(r[i] for r in rights), n))
                 for i in range(40))
        reliability = Fraction(40, 39) * (1 - pq / variance)
        kr20 = half_up(reliability)
        sem = half_up_root(variance * (1 - reliability))
    return [str(n), "40", half_up(mean), half_up(median), half_up_root(variance), str(min(totals)),
            str(max(totals)), kr20, sem]


def expected_items(answer_rows):
    n = len(answer_rows)
    rights = [right_flags(a) for a in answer_rows]
    totals = [sum(r) for r in rights]
    size = max(1, math.floor(Fraction(27, 100) * n + Fraction(1, 2)))

    def share(i, upper):
        # each student's weight in the group: whole when the places are enough
        # for every student ranked before them, else the tie's part of what is left
        got = Fraction(0)
        for t, r in zip(totals, rights):
            before = sum(1 for u in totals if (u > t if upper else u < t))
            tied = totals.count(t)
            got += Fraction(min(max(size - before, 0), tied), tied) * r[i]
        return got / size

    rows = []
    for i in range(40):
        x = [int(r[i]) for r in rights]
        right = sum(x)
        chose = [sum(1 for a in answer_rows if a[i] == d) for d in "12340"]
        p = disc = pb = ""
        flags = []
        if n >= 1:
            share_right = Fraction(right, n)
            p = half_up(share_right)
            if share_right < Fraction(3, 10):
                flags.append("hard")
            if share_right > Fraction(9, 10):
                flags.append("easy")
        if n >= 2:
            disc = half_up(share(i, True) - share(i, False))
            y = [t - xi for t, xi in zip(totals, x)]
            mx, my = Fraction(sum(x), n), Fraction(sum(y), n)
            cov = sum((a - mx) * (b - my) for a, b in zip(x, y))
            vx = sum((a - mx) ** 2 for a in x)
            vy = sum((b - my) ** 2 for b in y)
            if vx and vy:
                pb = half_up_root(cov * cov / (vx * vy), cov < 0)
                if cov < 0:
                    flags.append("check key")
        rows.append([str(i + 1), KEY_CORRECT[i], KEY_TOPICS[i], str(right), p, disc, pb] +
                    [str(c) for c in chose] + ["; ".join(flags)])
    return rows


def expected_student(disk, slot, pupil, status, answers):
    complete = status in (4, 8)
    row = [disk, str(slot), ("'" + pupil) if pupil[0] in "=+-@" else pupil,
           "complete" if complete else "in progress"]
    if not complete:
        return row + [""] * 11
    flags = right_flags(answers)
    right = sum(flags)
    row += [str(right), sheet_percent(right, 40)]
    for topic, size in zip((1, 2, 3), topic_sizes()):
        got = sum(1 for i in range(40) if flags[i] and topic_of(i) == topic)
        row += [str(got), str(size), sheet_percent(got, size)]
    return row


def complete_answers(students):
    return [s[3] for s in students if s[2] in (4, 8)]


class ReportTest(E2ETest):

    def report(self, *args, cwd=None):
        return subprocess.run([REPORT] + list(args), capture_output=True, cwd=cwd)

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
        self.assertEqual(summary, [["students", "questions", "mean", "median", "sd", "min", "max", "kr20", "sem"],
                                   expected_summary(answers)])
        self.assertEqual(summary[1][:7], ["10", "40", "23.30", "22.50", "8.22", "11", "38"])  # by hand

        items = self.csv_rows("--table", "items", disk)
        self.assertEqual(items[0], ["question", "answer", "topic", "right", "p", "discrimination", "point_biserial",
                                    "chose_1", "chose_2", "chose_3", "chose_4", "blank", "flag"])
        self.assertEqual(items[1:], expected_items(answers))
        # the flags at their limits, and the two cuts shared by tied students
        self.assertEqual([row[12] for row in items[1:7]], ["", "easy", "", "hard", "check key", "hard"])
        self.assertEqual([row[4] for row in items[1:7]], ["0.90", "1.00", "0.30", "0.20", "0.40", "0.00"])
        self.assertEqual(items[3][5], "0.83")  # question 3: (1 + 1 + 1/2) / 3 upper, none lower
        self.assertEqual((items[2][6], items[6][6]), ("", ""))  # nobody differs: no correlation

        p = self.report("--format", "csv", disk)  # students is the table csv gives by default
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"the score file %s/ss_act.x12 of slot 12 is missing" % disk.encode(), p.stderr)
        students = list(csv.reader(io.StringIO(p.stdout.decode("utf-8"), newline="")))
        self.assertEqual(students[0], ["disk", "slot", "name", "status", "right", "percent", "t1_right",
                                       "t1_questions", "t1_percent", "t2_right", "t2_questions", "t2_percent",
                                       "t3_right", "t3_questions", "t3_percent"])
        expected = [expected_student("class-a", *s) for s in sorted(CLASS + [IN_PROGRESS])]
        expected.insert(8, ["class-a", "12", "JON", "missing"] + [""] * 11)
        self.assertEqual(students[1:], expected)
        raw = p.stdout.decode("utf-8")
        self.assertIn('class-a,1,"ADAMS, ANNA",complete,', raw)
        self.assertIn('class-a,2,"BAKER ""BO""",complete,', raw)
        self.assertIn("class-a,3,JOSÉ MÜLLER,complete,", raw)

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
        complete = [row for row in students if row[3] == "complete"]
        self.assertEqual(len([b for b in blocks if "Percent Correct" in b]), len(complete))
        for row, block in zip(complete, [b for b in blocks if "Percent Correct" in b]):
            self.assertEqual(block.split("Percent Correct         =  ")[1].split()[0], row[5])
            self.assertEqual([block.split(name)[1].split()[2] for name in TOPIC_NAMES], [row[8], row[11], row[14]])

    def test_text_format(self):
        disk = fixture_disk(self.ws)
        p = self.report(disk)
        self.assertEqual(p.returncode, 0, p.stderr)
        text = p.stdout.decode("utf-8")
        lines = text.splitlines()
        self.assertEqual(lines[0], "SCIENCE TEST #1 CLASS REPORT")
        self.assertLessEqual(max(len(line) for line in lines), 80)
        for heading in ("SUMMARY", "STUDENTS", "ITEMS"):
            self.assertIn(heading, lines)
        summary = expected_summary(complete_answers(CLASS))
        for label, value in (("Mean number right", summary[2]), ("KR-20 reliability", summary[7]),
                             ("Standard error of measurement", summary[8])):
            self.assertIn(value, [line.split()[-1] for line in lines if line.strip().startswith(label)])
        self.assertIn("   3 JOSÉ MÜLLER             complete       18  45.0", text)
        self.assertIn("   7 CHRISTOPHER WASHINGTONS complete ", text)
        self.assertIn("  11 IDA                     in progress\n", text)
        self.assertIn("  12 JON                     missing\n", text)
        self.assertIn("  5   1     1     4  0.40 -1.00 -0.84   4   4   0   0     2  check key\n", text)
        # one table only
        only = self.report("--table", "items", disk).stdout.decode("utf-8")
        self.assertIn("ITEMS", only)
        self.assertNotIn("SUMMARY", only)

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
        self.assertIn('<rect class="check"', page)  # question 5 coloured by its flag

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
        items = self.csv_rows("--table", "items", *args)
        self.assertEqual(items[1:], expected_items(answers))
        self.assertTrue({"0.13", "0.38", "0.63", "0.88"} & {row[4] for row in items[1:]})  # halves rounded up
        students = self.csv_rows(*args)[1:]
        self.assertEqual([(row[0], row[1]) for row in students],
                         [("class-a", str(s)) for s in (1, 2, 3, 5, 7, 8, 9, 11, 12, 20, 31, 32)] +
                         [("class-b", str(s[0])) for s in OTHER_CLASS])
        self.assertEqual(students[-7][2], "LEE <B> & CO")
        text = self.report(*args).stdout.decode("utf-8")
        self.assertIn("Disks: class-a, class-b\n", text)
        self.assertIn("\nDisk class-b\n", text)

        # the same test with other keys on two disks is not one class
        wrong_key = ("ACT SCIENCE 1 KEY\r\n" + "2" + KEY_CORRECT[1:] + KEY_TOPICS).encode("ascii")
        c = management_disk(self.ws, "class-c", OTHER_CLASS, key=wrong_key)
        p = self.report(a, c)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"the answer keys %s/as_act.dat and %s/as_act.dat differ" % (a.encode(), c.encode()), p.stderr)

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
        never reach the report raw: each shows as U+FFFD in every format."""
        name = "class\x1b[2J\x07-a"
        disk = fixture_disk(self.ws, name)
        shown = "class\ufffd[2J\ufffd-a"
        for fmt in ("text", "csv", "html"):
            with self.subTest(format=fmt):
                p = self.report("--format", fmt, disk)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertFalse(set(p.stdout) & {0x1b, 0x07}, fmt)
                self.assertIn(shown, p.stdout.decode("utf-8"))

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

        # score files that are missing, unreadable or no record: the rest is reported
        disk = fixture_disk(self.ws, "damaged")
        unreadable(os.path.join(disk, "ss_act.x01"))
        with open(os.path.join(disk, "ss_act.x02"), "wb") as f:
            f.write(b"BAKER\r\nnot a record\r\n")
        p = self.report("--format", "csv", disk)
        self.assertEqual(p.returncode, 0, p.stderr)
        err = p.stderr.decode()
        self.assertIn("ss_act.x01 of slot 1 cannot be read", err)
        self.assertIn("ss_act.x02 of slot 2 is not a score record", err)
        self.assertIn("ss_act.x12 of slot 12 is missing", err)
        rows = list(csv.reader(io.StringIO(p.stdout.decode(), newline="")))
        self.assertEqual([r[3] for r in rows[1:4]], ["unreadable", "unreadable", "complete"])
        self.assertEqual(rows[1][2], "ADAMS, ANNA")  # the name from the roster line
        summary = self.csv_rows("--table", "summary", disk)
        self.assertEqual(summary[1], expected_summary(complete_answers(CLASS[2:])))

    def test_fewer_than_two_complete(self):
        cases = [
            ("none", [IN_PROGRESS], ["0", "40", "", "", "", "", "", "", ""]),
            ("one", [CLASS[4], IN_PROGRESS], ["1", "40", "21.00", "21.00", "0.00", "21", "21", "", ""]),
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
        # a report that would land on a disk is refused, and nothing is written
        for target in (os.path.join(a, "report.txt"), os.path.join(b, "sci1.dat")):
            p = self.report("--output", target, a, b)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"will not write the report", p.stderr)
        p = self.report("--output", "report.txt", cwd=a)
        self.assertEqual(p.returncode, 1)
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
        self.assertEqual(p.stdout.splitlines()[1], ",".join(expected_summary(complete_answers(CLASS))))

    def test_command_line(self):
        cases = [
            (("--test", "3"), "--test takes 1 or 2"),
            (("--format", "pdf"), "--format takes text, csv or html"),
            (("--table", "all"), "--table takes summary, students or items"),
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
        self.assertEqual(p.stdout.decode().splitlines()[1], ",".join(expected_summary(complete_answers(OTHER_CLASS))))


if __name__ == "__main__":
    main()
