"""The page's main paths in headless firefox-esr, as schools have it: the
teacher logs in and goes through the menu, a station takes a test, the
screen is drawn at a laptop's scale in the PC's colours alone, and both
pages come back by themselves after the server is restarted."""

import os

from harness import E2ETest, GOLDEN, main
from firefox_support import Firefox
from png_support import png_decode
from web_support import ANSWERS, Server, make_class, set_password

PALETTE = {((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in (
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF)}


class FirefoxTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.cls = make_class(self.ws.root, 1, 0)
        set_password(self.cls)
        self.server = Server(self.cls)
        self.firefox = Firefox(self.ws.path("profile"))

    def tearDown(self):
        self.firefox.close()
        self.server.stop()
        super().tearDown()

    def test_the_teacher_and_a_station_in_firefox(self):
        ff = self.firefox
        ff.login(self.server.origin)
        with open(os.path.join(GOLDEN, "system", "manage_menu.txt"), encoding="utf-8") as f:
            self.assertEqual(ff.mirror(), "\n".join(f.read().split("\n")[:25]))
        # A laptop's window: more than the 640x400 of a whole step, and crisp.
        w, h = ff.evaluate("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
                           " return [r.width, r.height]; })()")
        self.assertGreater(w, 800)
        ff.evaluate("new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(1))))")
        shot = self.ws.path("teacher.png")
        with open(shot, "wb") as f:
            f.write(ff.screenshot())
        x, y = ff.evaluate("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
                           " return [Math.ceil(r.x), Math.ceil(r.y)]; })()")
        with open(shot, "rb") as f:
            _, _, pixels = png_decode(f.read())
        inside = {p for row in pixels[y + 1:y + int(h) - 1] for p in row[x + 1:x + int(w) - 1]}
        self.assertEqual(inside - PALETTE, set())
        self.assertIn((0xAA, 0xAA, 0xAA), inside)  # the menu is drawn
        ff.keys("DOWN", "ENTER")  # the menu's B: saveload
        self.assertIn("[Save & Load Files]", ff.mirror())

        code = ff.evaluate("fetch('/api/stations').then(r => r.json())")[0]["code"]
        ff.open_station(self.server.origin, "test1-01", code)
        self.assertEqual(ff.evaluate("document.title"), "Station test1-01")
        ff.keys(*"Zoë", "ENTER", *ANSWERS[:3])
        self.assertIn("QUESTION  4 OF 40", ff.mirror())
        self.assertIn("Zoë", ff.mirror())

        port = self.server.port
        self.server.stop()
        self.server = Server(self.cls, port=port)
        ff.wait_for("window.sciscore.pc.state === 'running' && window.sciscore.pc.waiting"
                    " && window.sciscore.pc.keysRead === 0")
        self.assertIn("QUESTION  4 OF 40", ff.mirror())
        with open(self.ws.path("station.png"), "wb") as f:
            f.write(ff.screenshot())


if __name__ == "__main__":
    main()
