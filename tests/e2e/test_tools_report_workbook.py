"""sciscore-report's workbook (--format xlsx), read back by openpyxl (Debian's
python3-openpyxl): a sheet for each table holding the csv table's rows, its
numbers as numbers with their decimals' format, names in UTF-8 and never a
formula, frozen header rows; the same file when made again."""

import csv
import io
import os
import subprocess

import openpyxl

from harness import E2ETest, main, read_bytes
from report_class import CLASS, OTHER_CLASS, REPORT, fixture_disk, management_disk


class ReportWorkbookTest(E2ETest):

    def report(self, *args):
        return subprocess.run([REPORT] + list(args), capture_output=True, timeout=60,
                              env=dict(os.environ, SOURCE_DATE_EPOCH="1767225600"))

    def csv_rows(self, table, *disks):
        p = self.report("--format", "csv", "--table", table, *disks)
        self.assertEqual(p.returncode, 0, p.stderr)
        return list(csv.reader(io.StringIO(p.stdout.decode("utf-8"), newline="")))

    def test_every_table_a_sheet_as_its_csv(self):
        disks = [fixture_disk(self.ws), management_disk(self.ws, "class-b", OTHER_CLASS)]
        out = self.ws.path("class.xlsx")
        p = self.report("--format", "xlsx", "--output", out, "--drop", "3", *disks)
        self.assertEqual(p.returncode, 0, p.stderr)
        book = openpyxl.load_workbook(out)
        tables = ["summary", "classes", "distribution", "students", "items", "distractors", "responses", "missed"]
        self.assertEqual(book.sheetnames, ["report"] + tables)
        text_columns = {"disk", "student", "name", "status", "key_title", "scoring", "flag"}
        for table in tables:
            with self.subTest(table=table):
                sheet = book[table]
                self.assertEqual(sheet.freeze_panes, "A2")
                expected = self.csv_rows(table, "--drop", "3", *disks)
                header = expected[0]
                got = [[cell.value for cell in row] for row in sheet.iter_rows()]
                self.assertEqual(got[0], header)
                self.assertEqual(len(got), len(expected))
                for want, row, cells in zip(expected[1:], got[1:], list(sheet.iter_rows())[1:]):
                    for column, field, value, cell in zip(header, want, row, cells):
                        if field == "":
                            self.assertIsNone(value, (column, row))
                        elif column in text_columns or not field.replace(".", "", 1).lstrip("-").isdigit():
                            # text as text: the csv's apostrophe before a formula's sign is the csv's alone
                            self.assertEqual(cell.data_type, "s", (column, field))
                            self.assertEqual(value, field[1:] if field[:2] == "'=" else field)
                        else:
                            self.assertIsInstance(value, (int, float), (column, field))
                            self.assertAlmostEqual(value, float(field), places=9)
                            decimals = len(field.split(".")[1]) if "." in field else 0
                            self.assertEqual(cell.number_format, "0." + "0" * decimals if decimals else "0")
        names = [row[3].value for row in book["students"].iter_rows(min_row=2)]
        self.assertIn("JOSÉ MÜLLER", names)
        self.assertIn("=1+1", names)  # a name, as the student typed it
        self.assertIn("LEE <B> & CO", names)
        report = {row[0].value: row[1].value for row in book["report"].iter_rows()}
        self.assertEqual(report["test"], "SCIENCE TEST #1")
        self.assertEqual(report["date"], "2026-01-01")
        self.assertTrue(report["scoring"].startswith("re-scored: question 3 dropped"))

        # made again, the same bytes; one table alone, one sheet
        again = self.ws.path("again.xlsx")
        self.assertEqual(self.report("--format", "xlsx", "--output", again, "--drop", "3", *disks).returncode, 0)
        self.assertEqual(read_bytes(again), read_bytes(out))
        with open(self.ws.path("items.xlsx"), "wb") as f:
            p = subprocess.run([REPORT, "--format", "xlsx", "--table", "items", disks[0]], stdout=f,
                               stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(openpyxl.load_workbook(self.ws.path("items.xlsx")).sheetnames, ["report", "items"])

    def test_refusals(self):
        disk = fixture_disk(self.ws)
        p = self.report("--format", "xlsx", "--bom", "--output", self.ws.path("x.xlsx"), disk)
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"--bom is for text, csv and html", p.stderr)
        # no private folder for the workbook: said, and nothing written
        out = self.ws.path("y.xlsx")
        p = subprocess.run([REPORT, "--format", "xlsx", "--output", out, disk], capture_output=True,
                           env=dict(os.environ, TMPDIR=self.ws.path("no-such-folder")))
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"cannot make a private folder for the workbook in", p.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    main()
