"""sciscore-report's pages printed by a real browser (Debian's chromium,
headless, over DevTools' Page.printToPDF) on A4 and on Letter, and read
back with poppler (pdftoppm, pdftotext): nothing in the paper's margins,
every table as wide as the printed line at most (laid out for print at the
paper's width: the browser clips a wider one at the margin), with 3 disks
and more each disk's p in a table of its own, and a student's own page a
sheet each; on a narrow screen the page itself does not scroll sideways (a
wide table scrolls inside its section)."""

import base64
import os
import subprocess

from harness import E2ETest, main
from report_class import CLASS, REPORT, fixture_disk, management_disk
from web_support import Browser

PAPERS = {"A4": (8.27, 11.69), "Letter": (8.5, 11.0)}  # inches
# The widest table's overhang past the printed line, in CSS pixels, laid
# out as for print on a line of the given width.
OVERHANG = """(() => {
  const line = document.body.getBoundingClientRect().right;
  return Math.max(0, ...[...document.querySelectorAll('table')].map(t => t.getBoundingClientRect().right - line));
})()"""
SIDE_MARGIN_MM = 12  # the page's own @page margin
DPI = 30


def grey_pages(pdf, folder):
    """Each page of the PDF as (width, height, bytes of grey), from pdftoppm."""
    prefix = os.path.join(folder, "page")
    subprocess.run(["pdftoppm", "-r", str(DPI), "-gray", pdf, prefix], check=True)
    pages = []
    for name in sorted(f for f in os.listdir(folder) if f.startswith("page") and f.endswith(".pgm")):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        magic, width, height, depth, pixels = data.split(maxsplit=4)
        assert magic == b"P5" and depth == b"255"
        pages.append((int(width), int(height), pixels))
        os.unlink(os.path.join(folder, name))
    return pages


def inked_columns(width, height, pixels):
    """The leftmost and rightmost column with anything printed in it."""
    inked = [x for x in range(width) if any(pixels[y * width + x] < 200 for y in range(height))]
    return min(inked), max(inked)


class ReportPrintTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.browser = Browser(self.ws.path("profile"))
        self.addCleanup(self.browser.close)

    def page(self, name, *args):
        page = self.ws.path(name + ".html")
        p = subprocess.run([REPORT, "--format", "html", "--output", page] + list(args), capture_output=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return "file://" + page

    def print_pdf(self, url, paper):
        tab = self.browser.tab(url)
        width, height = PAPERS[paper]
        pdf = tab.call("Page.printToPDF", paperWidth=width, paperHeight=height, printBackground=True)
        path = self.ws.path("printed-%d.pdf" % len(os.listdir(self.ws.root)))
        with open(path, "wb") as f:
            f.write(base64.b64decode(pdf["data"]))
        return path

    def disks(self, count):
        """The fixture class, and further classes of the same students under
        names of their own (so that none is a copy of another)."""
        others = [management_disk(self.ws, "school/period-%02d-science" % d,
                                  [(slot, name[:20] + " %02d" % d, status, answers)
                                   for slot, name, status, answers in CLASS])
                  for d in range(count - 1)]
        return [fixture_disk(self.ws)] + others

    def test_every_table_within_the_paper(self):
        for count, table in ((1, ()), (3, ()), (20, ()), (20, ("--table", "responses"))):
            disks = self.disks(count)
            url = self.page("class-%d%s" % (count, "".join(table)), *table, *disks)
            for paper in PAPERS:
                with self.subTest(disks=count, table=table, paper=paper):
                    pdf = self.print_pdf(url, paper)
                    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True,
                                          check=True).stdout.decode()
                    pages = grey_pages(pdf, self.ws.root)
                    self.assertGreater(len(pages), 1)
                    for number, (width, height, pixels) in enumerate(pages, 1):
                        self.assertAlmostEqual(width / DPI, PAPERS[paper][0], delta=0.05)
                        left, right = inked_columns(width, height, pixels)
                        margin = (SIDE_MARGIN_MM - 2) / 25.4 * DPI  # 2 mm of slack
                        self.assertGreaterEqual(left, margin, "page %d: printed into the left margin" % number)
                        self.assertLessEqual(right, width - margin, "page %d: cut at the right edge" % number)
                    # laid out for print on the paper's line: no table wider
                    tab = self.browser.tab(url)
                    tab.call("Emulation.setEmulatedMedia", media="print")
                    line = (PAPERS[paper][0] * 25.4 - 2 * SIDE_MARGIN_MM) / 25.4 * 96
                    tab.call("Emulation.setDeviceMetricsOverride", width=int(line), height=1000, deviceScaleFactor=1,
                             mobile=False)
                    self.assertLessEqual(tab.evaluate(OVERHANG), 0.5)
                    # each disk's p is printed, in a table of its own from 3 disks
                    self.assertEqual("p on each disk" in text, count >= 3 and not table)
                    if count > 1:
                        self.assertIn("period-%02d-science" % (count - 2), text)

    def test_a_student_a_sheet(self):
        url = self.page("missed", "--table", "missed", fixture_disk(self.ws))
        complete = [s for s in CLASS if s[2] in (4, 8)]
        for paper in PAPERS:
            with self.subTest(paper=paper):
                pdf = self.print_pdf(url, paper)
                pages = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True,
                                       check=True).stdout.decode().split("\f")
                pages = [p for p in pages if p.strip()]
                self.assertEqual(len(pages), len(complete))
                for page, (_, name, _, _) in zip(pages, sorted(complete)):
                    self.assertEqual([s[1] for s in CLASS if s[1] in page], [name])

    def test_wide_tables_scroll_within_a_narrow_screen(self):
        tab = self.browser.tab(self.page("screen", *self.disks(2)))
        tab.call("Emulation.setDeviceMetricsOverride", width=480, height=800, deviceScaleFactor=1, mobile=False)
        # the page is as wide as the window; the items table scrolls in its section
        self.assertLessEqual(tab.evaluate("document.documentElement.scrollWidth"), 480)
        self.assertTrue(tab.evaluate("(() => { const s = document.getElementById('items');"
                                     " return s.scrollWidth > s.clientWidth"
                                     " && getComputedStyle(s).overflowX === 'auto'; })()"))


if __name__ == "__main__":
    main()
