"""sciscore-report's page in a real browser (Debian's chromium, headless):
it renders (a screenshot that is not blank and shows the charts' colours),
its DOM holds the three charts, and opening it fetches nothing."""

import json
import os
import shutil
import subprocess

from harness import E2ETest, main
from png_support import png_colours
from report_class import REPORT, fixture_disk

# The fill colours of the charts' bars: plain (and the histogram), hard,
# easy, check key.
BAR_COLOURS = {"plain": (0x00, 0x72, 0xb2), "hard": (0xd5, 0x5e, 0x00), "easy": (0x00, 0x9e, 0x73),
               "check": (0x00, 0x00, 0x00)}


class BrowserTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.chromium = shutil.which("chromium")
        if self.chromium is None:
            self.fail("chromium is not on PATH (scripts/test installs Debian's chromium)")

    def open_page(self, page, *mode):
        """Runs chromium on the page with a fresh profile, every host name
        resolving to nothing, and a network log; returns the run and the
        requests the page itself made (the browser's own, which have no
        page behind them, are left out)."""
        profile = self.ws.path("profile-%d" % len(os.listdir(self.ws.root)))
        netlog = profile + ".json"
        args = [self.chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--host-resolver-rules=MAP * ~NOTFOUND", "--log-net-log=" + netlog]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        p = subprocess.run(args + list(mode) + ["file://" + page], capture_output=True, timeout=120,
                           cwd=self.ws.root)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        with open(netlog) as f:
            log = json.load(f)
        start_job = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
        starts = [e["params"] for e in log["events"] if e["type"] == start_job and "url" in e.get("params", {})]
        fetched = [s["url"] for s in starts if s.get("initiator") != "not an origin"]
        return p, fetched

    def make_page(self):
        disk = fixture_disk(self.ws)  # a question of each flag
        page = self.ws.path("report.html")
        p = subprocess.run([REPORT, "--format", "html", "--output", page, disk], capture_output=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return page

    def test_page_renders_with_its_charts_and_fetches_nothing(self):
        page = self.make_page()
        shot = self.ws.path("shot.png")
        p, fetched = self.open_page(page, "--screenshot=" + shot, "--window-size=1000,2600",
                                    "--force-device-scale-factor=0.5", "--hide-scrollbars")
        self.assertEqual(fetched, [])
        with open(shot, "rb") as f:
            width, height, colours = png_colours(f.read())
        self.assertEqual((width, height), (500, 1300))
        self.assertGreater(len(colours), 1)  # not blank
        for flag, rgb in BAR_COLOURS.items():
            near = [c for c in colours if all(abs(a - b) <= 3 for a, b in zip(c, rgb))]
            self.assertTrue(near, "no %s bar on the screenshot" % flag)

        p, fetched = self.open_page(page, "--dump-dom")
        self.assertEqual(fetched, [])
        dom = p.stdout.decode("utf-8")
        self.assertEqual(dom.count("<svg"), 3)
        for chart in ('id="histogram"', 'id="topics"', 'id="difficulty"'):
            self.assertIn(chart, dom)
        self.assertEqual(dom.count('<rect class="check"'), 2)  # questions 5 and 6 (p = 0, still drawn)
        self.assertEqual(dom.count('<rect class="plain"') + dom.count('<rect class="hard"') +
                         dom.count('<rect class="easy"') + dom.count('<rect class="check"'), 40)

    def test_a_page_that_fetches_is_caught(self):
        """The check above sees a page's requests: one that names outside
        files is caught, through the log and the resolver alike."""
        page = self.ws.path("fetching.html")
        with open(page, "w") as f:
            f.write('<!DOCTYPE html><html><head><link rel="stylesheet" href="https://example.org/a.css">'
                    '</head><body><img src="http://example.com/b.png"></body></html>')
        p, fetched = self.open_page(page, "--dump-dom")
        self.assertEqual(sorted(fetched), ["http://example.com/b.png", "https://example.org/a.css"])


if __name__ == "__main__":
    main()
