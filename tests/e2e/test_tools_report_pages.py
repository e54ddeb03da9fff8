"""sciscore-report's page for each student (--table missed): the questions
a student missed, the answer given, the right one (with an accepted answer,
both) and the topic, worked out here from the answers; a student a printed
page in text (a form feed between students, each in 66 lines of 80
columns), and nobody else's name or figures on it."""

import csv
import io
import subprocess

from harness import E2ETest, main
from report_class import CLASS, REPORT, TOPIC_NAMES, fixture_disk
from report_figures import Scoring, sheet_percent


def complete(students):
    return sorted(s for s in students if s[2] in (4, 8))


class ReportPagesTest(E2ETest):

    def report(self, *args):
        p = subprocess.run([REPORT] + list(args), capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout.decode("utf-8")

    def test_missed_questions_of_each_student(self):
        disk = fixture_disk(self.ws)
        cases = [("as keyed", [], Scoring()),
                 ("re-scored", ["--drop", "6", "--accept", "5=2"], Scoring(dropped={6}, accepted={5: {2}}))]
        for case, args, scoring in cases:
            with self.subTest(case=case):
                rows = list(csv.reader(io.StringIO(self.report("--format", "csv", "--table", "missed", *args, disk),
                                                   newline="")))
                self.assertEqual(rows[0], ["disk", "slot", "student", "name", "question", "answer", "right_answer",
                                           "topic", "topic_name"])
                expected = []
                for slot, name, _, answers in complete(CLASS):
                    for i in range(40):
                        if i + 1 in scoring.dropped or scoring.right(answers, i):
                            continue
                        right = sorted({int(scoring.correct[i])} | scoring.accepted.get(i + 1, set()))
                        topic = int(scoring.topics[i])
                        expected.append(["class-a", str(slot), "class-a:%02d" % slot,
                                         "'=1+1" if name == "=1+1" else name, str(i + 1),
                                         "" if answers[i] == "0" else answers[i], " or ".join(map(str, right)),
                                         str(topic), TOPIC_NAMES[topic - 1]])
                self.assertEqual(rows[1:], expected)

                pages = self.report("--table", "missed", *args, disk).split("\f")
                self.assertEqual(len(pages), len(complete(CLASS)))
                names = [s[1] for s in CLASS]
                for page, (slot, name, _, answers) in zip(pages, complete(CLASS)):
                    lines = page.splitlines()
                    self.assertLessEqual(len(lines), 66)
                    self.assertLessEqual(max(len(line) for line in lines), 80)
                    self.assertEqual(lines[0], "SCIENCE TEST #1: " + name)
                    self.assertEqual([n for n in names if n in page], [name])  # nobody else's
                    right = sum(scoring.rights(answers))
                    counted = 40 - len(scoring.dropped)
                    self.assertIn("Right: %d of %d (%s%%)" % (right, counted, sheet_percent(right, counted)), page)
                    missed = [line.split() for line in lines if line[:8].strip().isdigit()]
                    self.assertEqual([m[0] for m in missed],
                                     [r[4] for r in rows[1:] if r[1] == str(slot)])
                    self.assertEqual([m[1] for m in missed],
                                     [r[5] or "blank" for r in rows[1:] if r[1] == str(slot)])
                    if case == "re-scored":
                        self.assertIn("Re-scored: question 6 dropped", page)

        # the student who missed nothing is told so; one of a student's
        # pages in the browser's page as well
        page = self.report("--format", "html", "--table", "missed", disk)
        self.assertEqual(page.count('<section class="student">'), len(complete(CLASS)))
        self.assertIn("<h1>JOSÉ MÜLLER</h1>", page)
        self.assertIn("<h1>=1+1</h1>", page)
        self.assertNotIn("Summary", page)


if __name__ == "__main__":
    main()
