"""The class in headless chromium, served by sciscore-web on a loopback
port: the teacher logs in, lists, prints to the browser and deletes; a
station takes a test in another tab while the teacher saves its disk; at
every step the page's text mirror is the screen that the key script backend
dumps for the same keys; the menu's pixels are the font's and the palette's.
"""

import gzip
import math
import os
import shutil
import struct
import urllib.parse

from harness import E2ETest, GOLDEN, main, read_bytes
from web_support import ANSWERS, PASSWORD, Browser, Server, make_class, parse_record, register_student, set_password
from png_support import png_decode

LETTERS = {0x07: ".", 0x70: "R", 0x0E: "H", 0x03: "C", 0x04: "P", 0x0A: "G", 0x0C: "E"}
PALETTE = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
           0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF]

NAME = "Anna Baker"


def page_screen(tab):
    """The page's screen in the form of a golden file: text rows, then attribute letters."""
    rows = tab.mirror().split("\n")
    attrs = ["".join(LETTERS.get(a, "?") for a in row) for row in tab.attributes()]
    others = ""
    for r, row in enumerate(tab.attributes()):
        for c, a in enumerate(row):
            if a not in LETTERS:
                others += " %d,%d=%02X" % (r, c, a)
    return "\n".join(rows) + "\n--- attributes\n" + "\n".join(attrs) + "\n" + (
        "--- other attributes:" + others + "\n" if others else "")


def script_keys(keys):
    out = []
    for k in keys:
        out.append('"%s"' % k if len(k) == 1 and not k.isalnum() else k)
    return " ".join(out)


class BrowserTest(E2ETest):

    def setUp(self):
        super().setUp()
        self.cls = make_class(self.ws.root, 1, 1)
        set_password(self.cls)
        self.m = os.path.join(self.cls, "management")
        self.t1 = os.path.join(self.cls, "test1-01")
        self.browser = Browser(self.ws.path("profile"))
        self.server = None

    def tearDown(self):
        self.browser.close()
        if self.server:
            self.server.stop()
        super().tearDown()

    def scripted(self, folder, program, keys, env=None):
        return self.ws.run(os.path.join(folder, program), keys, folder, env=env)

    def script_screens(self, keys):
        """The screens the key script backend dumps for the keys, on a copy
        of the class as it is now, with the printer a file."""
        copy = self.ws.path("copy")
        shutil.copytree(self.cls, copy, symlinks=True)
        printer = self.ws.path("printed.txt")
        disks = ":".join(os.path.join(copy, d) for d in ("management", "test1-01", "test2-01"))
        r = self.scripted(os.path.join(copy, "management"), "manage.exe", script_keys(keys),
                          env={"SCISCORE_DISKS": disks, "SCISCORE_PRINTER": printer})
        screens = [s for s in r.screens if s.event == "key"]
        self.assertEqual(len(screens), len(keys) + 1, r.stderr)
        return screens, (read_bytes(printer) if os.path.exists(printer) else b""), copy

    def test_teacher_lists_prints_and_deletes_as_the_terminal_does(self):
        register_student(self.ws, self.m, NAME, ANSWERS)
        keys = ["a", "a", "F9", "c", "ENTER", "SPACE", "e", "ESC"]
        # The last ESC ends the system: its screen is the exit's, not a key's.
        expected, printed, copy = self.script_screens(keys[:-1])
        self.server = Server(self.cls)
        tab = self.browser.tab()
        tab.login(self.server.origin)
        with open(os.path.join(GOLDEN, "system", "manage_menu.txt"), encoding="utf-8") as f:
            self.assertEqual(page_screen(tab), f.read())
        self.assertEqual(page_screen(tab), expected[0].golden_text())
        for step, key in enumerate(keys[:-1], 1):
            tab.keys(key)
            self.assertEqual(page_screen(tab), expected[step].golden_text(), "after key %d (%s)" % (step, key))
            if key == "F9":
                sheets = tab.wait_for("window.sciscore.sheets.length > 0 && window.sciscore.sheets")
                sheet = self.browser.tab(self.server.origin + "/print/%d" % sheets[0]["id"])
                pages = sheet.evaluate("Array.from(document.querySelectorAll('.page'), p => p.textContent)")
                text = printed.decode("cp437")
                self.assertEqual("\f".join(pages), text.rstrip("\f") if text.endswith("\f") else text)
                self.assertIn("STUDENT: " + NAME, pages[0])
                download = sheet.evaluate("fetch('/print/%d.txt').then(r => r.text())" % sheets[0]["id"])
                self.assertEqual(download, text)
        # Deleted in the browser as in the copy: the same files on the management disk.
        for name in ("sci1.dat", "sci2.dat"):
            self.assertEqual(read_bytes(os.path.join(self.m, name)), read_bytes(os.path.join(copy, "management", name)))
        self.assertFalse(os.path.exists(os.path.join(self.m, "ss_act.x01")))
        tab.press("ESC")
        tab.wait_for("window.sciscore.pc.state === 'ended'")
        self.assertIn("left with ESC", tab.evaluate("document.getElementById('notice').textContent"))

    def test_station_takes_a_test_while_the_teacher_saves_its_disk(self):
        self.server = Server(self.cls)
        teacher = self.browser.tab()
        teacher.login(self.server.origin)
        code = teacher.evaluate("fetch('/api/stations').then(r => r.json())")
        code = {s["name"]: s["code"] for s in code}["test1-01"]
        station = self.browser.tab()
        station.open_station(self.server.origin, "test1-01", code)
        self.assertIn("NEW STUDENT: TYPE YOUR NAME", station.mirror())
        for ch in "Zoë Fox":
            station.keys(ch)
        station.keys("ENTER")
        for digit in ANSWERS[:5]:
            station.keys(digit)
        self.assertIn("Zoë Fox", station.mirror())

        # The teacher's save of the station's disk, F12 putting it in: the
        # disk is in use while the student is at it.
        teacher.keys("b", "a")
        teacher.keys("F12")
        self.assertIn("Disk: test1-01", teacher.evaluate("document.getElementById('status').textContent"))
        teacher.keys("SPACE")
        self.assertIn("DISK IN USE", teacher.mirror())
        # The student goes on and leaves; the save, tried again, then finds
        # every answer.
        for digit in ANSWERS[5:10]:
            station.keys(digit)
        station.press("ESC")
        station.wait_for("window.sciscore.pc.state === 'ended'")
        self.assertIn("Start again", station.evaluate("document.getElementById('notice').textContent"))
        teacher.keys("SPACE")  # leaves the box; the test disk is asked for again
        self.assertIn("Place ACT SCIENCE TEST #1 disk in drive", teacher.mirror())
        teacher.keys("SPACE")
        self.assertIn("Place MANAGEMENT disk back in drive", teacher.mirror())
        teacher.keys("F12", "F12", "SPACE")  # round the drive's list to the management disk
        self.assertEqual(parse_record(read_bytes(os.path.join(self.m, "ss_act.x01"))),
                         ("Zoë Fox", 1, ANSWERS[:10]))
        self.assertEqual(parse_record(read_bytes(os.path.join(self.t1, "ss_act.dat"))),
                         ("Zoë Fox", 1, ANSWERS[:10]))

    def test_the_reports_notes_go_among_the_pages_never_into_the_page_or_the_table(self):
        self.server = Server(self.cls)
        tab = self.browser.tab()
        tab.login(self.server.origin)
        note = "0 complete tests, fewer than"
        tab.evaluate("Array.from(document.querySelectorAll('#bar a')).find(a => a.textContent === 'CSV students')"
                     ".click(); 1")
        self.assertIn("Notes of the report: " + note, tab.wait_for(
            "document.getElementById('notice').textContent.startsWith('Notes') &&"
            " document.getElementById('notice').textContent"))
        cookie = self.server.login()
        status, headers, body = self.server.request("GET", "/report.csv?test=1&table=students", cookie=cookie)
        self.assertEqual(status, 200)
        self.assertNotIn(b"sciscore-report", body)
        self.assertIn(note, urllib.parse.unquote(headers["x-report-notes"]))
        report = self.browser.tab(self.server.origin + "/report?test=1")
        self.assertEqual(report.evaluate("document.compatMode"), "CSS1Compat")  # no line before its doctype
        notes = report.evaluate("Array.from(document.querySelectorAll('ul.notes li'), li => li.textContent)")
        self.assertEqual([n for n in notes if n.startswith(note)], [n for n in notes if note in n])
        self.assertEqual(len([n for n in notes if note in n]), 1)

    def test_the_keyboard_leaves_the_screen_and_a_screen_reader_hears_what_changed(self):
        self.server = Server(self.cls)
        tab = self.browser.tab()
        tab.login(self.server.origin)
        active = "document.activeElement.id || document.activeElement.textContent"
        keys = tab.evaluate("window.sciscore.pc.keysRead")
        tab.press("TAB")  # to the page's controls, not to the PC
        tab.keys_sent -= 1
        self.assertNotEqual(tab.evaluate(active), "screen")
        tab.press("ESC")  # back to the screen, not to the PC
        tab.keys_sent -= 1
        self.assertEqual(tab.evaluate(active), "screen")
        self.assertEqual(tab.evaluate("window.sciscore.pc.keysRead"), keys)
        for _ in range(14):  # every control of the teacher's bar is on the way
            tab.press("TAB")
            tab.keys_sent -= 1
            if tab.evaluate(active) == "Log out":
                break
        self.assertEqual(tab.evaluate(active), "Log out")
        tab.press("ESC")
        tab.keys_sent -= 1
        # Told once a key's screens have come: the rows that changed, as words.
        tab.wait_for("document.getElementById('changes').textContent !== ''")
        tab.evaluate("document.getElementById('changes').textContent = ''")
        tab.keys("DOWN")
        told = tab.wait_for("document.getElementById('changes').textContent")
        self.assertEqual(told.split("\n"), ["[ ]A. List/Print/Delete Students in SCIENCE TEST Files",
                                            "[X]B. Save/Load SCIENCE Test Score Files"])
        self.assertEqual(len(tab.mirror().split("\n")), 25)  # the whole screen, read on demand
        self.assertIsNone(tab.evaluate("document.getElementById('mirror').getAttribute('aria-live')"))
        tab.evaluate("document.getElementById('read').click(); 1")
        self.assertEqual(tab.evaluate(active), "mirror")
        tab.press("ESC")
        tab.keys_sent -= 1
        tab.press("ESC")  # the menu ends; ENTER starts it again
        tab.wait_for("window.sciscore.pc.state === 'ended'")
        self.assertIn("ENTER starts it again", tab.evaluate("document.getElementById('notice').textContent"))
        tab.press("ENTER")
        tab.wait_for("window.sciscore.pc.state === 'running' && window.sciscore.pc.waiting")
        self.assertIn("[X]A", tab.mirror().split("\n")[4])

    def test_where_every_teacher_pc_is_shown_the_page_ends_the_others(self):
        self.server = Server(self.cls, "--teacher-pcs", "1")
        first = self.browser.tab()
        first.login(self.server.origin)
        second = self.browser.tab(apart=True)
        second.go(self.server.origin + "/")
        second.evaluate("document.querySelector('input[name=password]').value = %r; document.forms[0].submit(); 1"
                        % PASSWORD)
        notice = "document.getElementById('notice') && document.getElementById('notice').textContent"
        self.assertIn("The teacher's PC is in use, shown by another page.", second.wait_for(notice))
        second.evaluate("Array.from(document.querySelectorAll('#notice button'))"
                        ".find(b => b.textContent === 'End the other sessions').click(); 1")
        second.wait_for("!!(window.sciscore.pc.waiting && window.sciscore.text()[4].includes('[X]A'))")
        self.assertIn("ended this session from another PC", first.wait_for(
            "document.querySelector('[role=alert]') && document.querySelector('[role=alert]').textContent"))

    def test_keys_the_browser_would_take_go_to_the_pc(self):
        self.server = Server(self.cls)
        tab = self.browser.tab()
        tab.login(self.server.origin)
        tab.evaluate("window.stayed = 'yes'")
        tab.keys("F1")  # the browser's help
        self.assertNotEqual(tab.mirror().split("\n")[4][17:21], "[X]A")  # the help page covers the menu
        tab.keys("SPACE")
        for key in ("F5", "BKSP"):  # reload, back
            tab.keys(key)
        tab.keys("F12")  # the developer tools
        self.assertEqual(tab.evaluate("document.getElementById('status').textContent"), "Disk: test1-01")
        self.assertEqual(tab.evaluate("window.stayed"), "yes")  # never reloaded nor left
        tab.press("ESC")  # at once, as a key of its own: the menu ends
        tab.wait_for("window.sciscore.pc.state === 'ended'")

    def test_a_touch_screen_gets_the_keys_its_screen_names(self):
        self.server = Server(self.cls)
        tab = self.browser.tab()
        tab.login(self.server.origin)
        self.assertFalse(tab.evaluate("document.getElementById('touch').classList.contains('shown')"))
        tab.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": 100, "y": 100}])
        tab.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
        tab.wait_for("document.getElementById('touch').classList.contains('shown')")
        labels = tab.evaluate("Array.from(document.querySelectorAll('#touch button'), b => b.textContent)")
        self.assertEqual(labels, ["ESC", "F1", "F12", "Shift-F12", "\u2191", "\u2193", "ENTER", "\u2328 Type"])
        tab.evaluate("Array.from(document.querySelectorAll('#touch button')).find(b => b.textContent === '\u2193')"
                     ".click(); 1")
        tab.keys_sent += 1
        tab.settle()
        self.assertEqual(tab.mirror().split("\n")[6][17:21], "[X]B")
        tab.keys("a", "a")  # listdel's list of Test 1: no students, a box over the hints but its own
        labels = tab.evaluate("Array.from(document.querySelectorAll('#touch button'), b => b.textContent)")
        self.assertEqual(labels, ["ESC", "F12", "Shift-F12", "SPACE", "\u2328 Type"])

    def test_the_menu_is_drawn_in_the_fonts_glyphs_and_the_pcs_colours(self):
        """At a whole step, and at a fractional scale where the next whole
        step does not fit (a laptop, a phone's width): every device pixel is
        the colour of the font's pixel under it, nothing blurred."""
        self.server = Server(self.cls)
        tab = self.browser.tab()
        tab.login(self.server.origin)
        glyphs = console_font()
        for width, height, dpr, least in ((1400, 1000, 1, 1280), (1366, 660, 1, 900), (390, 720, 3, 380)):
            tab.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=dpr,
                     mobile=dpr > 1)
            tab.wait_for("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
                         " return r.width <= %d && r.height <= %d; })()" % (width, height))
            tab.wait_for("document.getElementById('screen').width === Math.round(parseFloat("
                         "document.getElementById('screen').style.width) * %d)" % dpr)
            x, y, w, h = tab.evaluate("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
                                      " return [r.x, r.y, r.width, r.height]; })()")
            self.assertGreaterEqual(w, least, (width, height))
            self.assertAlmostEqual(w / h, 640 / 400, delta=0.01)
            self.assert_drawn(tab, (x, y, w, h), dpr, glyphs, (width, height))

    def assert_drawn(self, tab, rect, dpr, glyphs, case):
        text = tab.mirror().split("\n")
        attrs = tab.attributes()
        cursor = tab.evaluate("[window.sciscore.pc.row, window.sciscore.pc.col]")
        canvas_width, canvas_height = tab.evaluate("[document.getElementById('screen').width,"
                                                   " document.getElementById('screen').height]")
        scale = canvas_width / 640
        # The canvas stands on whole device pixels, where the browser put it
        # (within a pixel of its place in the layout): the shot is taken a
        # pixel wider all round, and the canvas found in it by its colours.
        x, y, w, h = rect
        left, top = max(0, x - 1), max(0, y - 1)
        right, bottom = tab.evaluate("[Math.min(innerWidth, %r), Math.min(innerHeight, %r)]" % (x + w + 1, y + h + 1))
        _, _, shot = png_decode(tab.screenshot({"x": left, "y": top, "width": right - left, "height": bottom - top}))
        palette = {((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in PALETTE}
        faults = []
        for oy in range(len(shot) - canvas_height + 1):
            for ox in range(len(shot[0]) - canvas_width + 1):
                pixels = [row[ox:ox + canvas_width] for row in shot[oy:oy + canvas_height]]
                if {p for row in pixels for p in row} - palette:  # crisp: no colour between
                    faults.append("a colour that is not the PC's")
                    continue
                fault = self.glyph_fault(pixels, (scale, canvas_height / 400), text, attrs, cursor, glyphs)
                if fault is None:
                    # The frame's corners and the marker are where the cells say.
                    self.assertEqual((text[0][0], text[0][78], text[24][0], text[4][18]), ("┌", "┐", "└", "X"))
                    self.assertEqual(attrs[4][18], 0x03)
                    return
                faults.append(fault)
        self.fail("%r: %s" % (case, faults))

    @staticmethod
    def glyph_fault(pixels, scale, text, attrs, cursor, glyphs):
        """None when each font pixel's first device pixel (at the scales
        across and down) is the colour of the cell's glyph there."""
        for r in range(25):
            for c in range(80):
                if [r, c] == cursor:  # the cursor blinks
                    continue
                byte = text[r][c].encode("cp437") if text[r][c] != " " else b" "
                glyph = glyphs[byte[0]]
                fg, bg = PALETTE[attrs[r][c] & 15], PALETTE[attrs[r][c] >> 4 & 7]
                for gy in range(16):
                    for gx in range(8):
                        want = fg if glyph[gy] & (0x80 >> gx) else bg
                        got = pixels[math.ceil((r * 16 + gy) * scale[1])][math.ceil((c * 8 + gx) * scale[0])]
                        if got != ((want >> 16) & 255, (want >> 8) & 255, want & 255):
                            return "cell %d,%d (%r) pixel %d,%d is %r, not %06X" % (r, c, text[r][c], gx, gy, got, want)
        return None

    def test_the_teachers_bar_folds_on_a_phone(self):
        self.server = Server(self.cls)
        tab = self.browser.tab()
        tab.login(self.server.origin)
        tab.call("Emulation.setDeviceMetricsOverride", width=390, height=720, deviceScaleFactor=3, mobile=True)
        bar = "document.getElementById('bar').getBoundingClientRect().height"
        tab.wait_for(bar + " < 60")
        self.assertFalse(tab.evaluate("!!document.querySelector('#bar a').offsetParent"))  # folded away
        tab.evaluate("document.getElementById('fold').click(); 1")
        self.assertTrue(tab.wait_for("!!document.querySelector('#bar a').offsetParent"))
        self.assertEqual(tab.evaluate("document.getElementById('fold').getAttribute('aria-expanded')"), "true")


def console_font():
    """The 8x16 glyphs of code page 437 from Debian's VGA console fonts, read here on their own."""
    maps = []
    for name in ("FullGreek-VGA16.psf.gz", "Uni2-VGA16.psf.gz"):
        with gzip.open(os.path.join("/usr/share/consolefonts", name)) as f:
            d = f.read()
        found = {}
        if d[:2] == b"\x36\x04":  # PSF1: 256 or 512 glyphs, then UCS-2 entries ending in FFFF
            count, size = (512 if d[2] & 1 else 256), d[3]
            glyphs = [d[4 + i * size:4 + (i + 1) * size] for i in range(count)]
            table = d[4 + count * size:]
            g = 0
            units = struct.unpack("<%dH" % (len(table) // 2), table[:len(table) // 2 * 2])
            in_sequence = False
            for u in units:
                if u == 0xFFFF:
                    g, in_sequence = g + 1, False
                elif u == 0xFFFE:
                    in_sequence = True
                elif not in_sequence and g < count:
                    found.setdefault(u, glyphs[g])
        else:  # PSF2: UTF-8 entries ending in FF
            header, flags, count, size = struct.unpack("<4I", d[8:24])
            glyphs = [d[header + i * size:header + (i + 1) * size] for i in range(count)]
            for g, entry in enumerate(d[header + count * size:].split(b"\xff")[:count]):
                for ch in entry.split(b"\xfe")[0].decode("utf-8"):
                    found.setdefault(ord(ch), glyphs[g])
        maps.append(found)
    low = "\u0020\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
          "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
    chars = [low[b] if b < 32 else "\u2302" if b == 127 else bytes([b]).decode("cp437") for b in range(256)]
    alike = {"\u25ba": "\u25ba\u25b6\u25b8", "\u25c4": "\u25c4\u25c0\u25c2", "\u00a0": "\u00a0 "}
    # A glyph is a character's own in a font when no other character of the
    # code page has it there (the blanks aside): a double line drawn single
    # is not taken.
    font = {0: bytes(16)}
    for found in maps:
        mine = {}
        for b in range(1, 256):
            mine[b] = next((found[ord(w)] for w in alike.get(chars[b], chars[b]) if ord(w) in found), None)
        shared = [g for b, g in mine.items() if g is not None and b not in (0x20, 0xFF)]
        for b, g in mine.items():
            if b not in font and g is not None and (b in (0x20, 0xFF) or shared.count(g) == 1):
                font[b] = g
    return font


if __name__ == "__main__":
    main()
