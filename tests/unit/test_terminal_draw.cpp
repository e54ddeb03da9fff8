// The diff renderer on a made-up terminal whose capabilities are readable
// tokens ("<cup 5,10>", "<f15>"), so each case states the exact bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/terminal_draw.h"

namespace {

using platform::Capabilities;
using platform::Charset;
using platform::Picture;
using platform::Renderer;

Charset utf8_or_ascii(bool utf8) {
  Charset charset;
  charset.utf8 = utf8;
  return charset;
}

constexpr int kHidden = 0x20;  // cursor shape bit: no cursor

Capabilities fake_terminal() {
  Capabilities caps;
  caps.cup = "<cup %p1%d,%p2%d>";
  caps.clear = "<clear>";
  caps.sgr0 = "<0>";
  caps.bold = "<B>";
  caps.rev = "<V>";
  caps.el = "<el>";
  caps.civis = "<hide>";
  caps.cnorm = "<show>";
  caps.cuf1 = "<R>";
  caps.cuf = "<R%p1%d>";
  caps.cub1 = "<L>";
  caps.cud1 = "\n";
  caps.cuu1 = "<U>";
  caps.cr = "\r";
  caps.hpa = "<col %p1%d>";
  caps.colors = 16;
  for (int c = 0; c < 16; ++c) caps.setaf[c] = "<f" + std::to_string(c) + ">";
  for (int c = 0; c < 8; ++c) caps.setab[c] = "<b" + std::to_string(c) + ">";
  return caps;
}

// The PC screen and a renderer of the made-up terminal that has already
// shown it blank (grey on black), the cursor hidden.
struct Fixture {
  explicit Fixture(const Capabilities& caps = fake_terminal(), bool utf8 = true, int rows = 25)
      : Fixture(caps, utf8_or_ascii(utf8), rows) {}
  Fixture(const Capabilities& caps, const Charset& charset, int rows = 25) {
    renderer->rows = rows;
    platform::renderer_setup(*renderer, caps, charset);
    for (int i = 0; i < platform::kVideoBytes; i += 2) {
      video[i] = ' ';
      video[i + 1] = 7;
    }
    first = render();
  }
  void put(int row, int col, uint8_t ch, uint8_t attribute = 7) {
    video[(row * platform::kCols + col) * 2] = ch;
    video[(row * platform::kCols + col) * 2 + 1] = attribute;
  }
  std::string render(const char* disk = "", bool missing = false) {
    Picture picture{video, 3, 0, 0, kHidden, disk, missing};
    return platform::render(*renderer, picture);
  }

  std::unique_ptr<Renderer> renderer = std::make_unique<Renderer>();
  uint8_t video[platform::kVideoBytes];
  std::string first;  // the bytes of the first render
};

TEST(Renderer, FirstRenderClearsAndSendsEveryCellAfterwardsOnlyChangedOnes) {
  Fixture f;
  EXPECT_EQ(f.first.rfind("<0><clear><f7><b0>" + std::string(80, ' ') + "<cup 1,0>" + std::string(80, ' '), 0), 0u)
      << f.first.substr(0, 200);
  EXPECT_EQ(f.first.substr(f.first.size() - 6), "<hide>");
  EXPECT_EQ(f.render(), "");  // nothing changed, nothing sent
  f.put(5, 10, 'X');
  EXPECT_EQ(f.render(), "<cup 5,10>X");
  EXPECT_EQ(f.render(), "");
}

// From the cell after the one just written to the next changed cell: the
// shortest of the moves the terminal has, or the known cells between sent
// again.
TEST(Renderer, PicksTheShortestCursorMove) {
  struct Case {
    int row, col;
    const char* bytes;  // after "<cup 5,10>X"
  } cases[] = {
      {5, 12, " Y"},                   // one known blank again beats "<R>"
      {5, 16, "<R5>Y"},                // shorter than five blanks or five "<R>"
      {6, 3, "\n\r   Y"},              // down, back to the start, three known blanks
      {6, 0, "\n\rY"},                 // down, then carriage return
      {6, 11, "\nY"},                  // straight down
      {20, 70, "<cup 20,70>Y"},        // far down, no counted move: the whole address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    Fixture f;
    f.put(5, 10, 'X');
    f.put(c.row, c.col, 'Y');
    EXPECT_EQ(f.render(), std::string("<cup 5,10>X") + c.bytes);
  }
}

TEST(Renderer, SendsOnlyThePartsOfThePenThatChange) {
  struct Case {
    int colors;
    uint8_t attribute;
    const char* bytes;
  } cases[] = {
      {16, 0x0F, "<f15>"},           // bright white on black: foreground only
      {16, 0x70, "<f0><b7>"},        // reverse: both colours
      {16, 0x03, "<f6>"},            // cyan: PC blue and red swapped
      {8, 0x0F, "<B>"},              // eight colours: bright is bold, colours stay
      {8, 0x0E, "<B><f3>"},          // yellow: bold and brown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    Capabilities caps = fake_terminal();
    caps.colors = c.colors;
    Fixture f(caps);
    f.put(3, 3, 'A', c.attribute);
    f.put(3, 4, 'B', c.attribute);
    EXPECT_EQ(f.render(), std::string("<cup 3,3>") + c.bytes + "AB");
  }
  // Off again: bold cannot be switched off alone, so the pen starts afresh.
  Capabilities caps = fake_terminal();
  caps.colors = 8;
  Fixture f(caps);
  f.put(3, 3, 'A', 0x0F);
  f.put(3, 4, 'B', 0x07);
  EXPECT_EQ(f.render(), "<cup 3,3><B>A<0><f7><b0>B");
}

// On a terminal whose last cell scrolls the screen when written (auto
// margins without the newline glitch), that cell is never sent.
TEST(Renderer, TheBottomRightCellNeverScrolls) {
  struct Case {
    bool auto_margins, glitch;
    int rows;
    const char* bytes;
  } cases[] = {
      // Not sent, now as at the first render: the cursor waits on that cell.
      {true, false, 25, "<L>Y"},
      {true, true, 25, "<cup 24,78>YZ"},   // xenl: the cursor waits at the margin
      {false, false, 25, "<cup 24,78>YZ"},
      {true, false, 26, "<cup 24,78>YZ"},  // not the terminal's last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Capabilities caps = fake_terminal();
    caps.auto_margins = c.auto_margins;
    caps.eat_newline_glitch = c.glitch;
    Fixture f(caps, true, c.rows);
    f.put(24, 79, 'Z');
    f.put(24, 78, 'Y');
    EXPECT_EQ(f.render(), c.bytes);
  }
}

// Set up again, a renderer knows nothing of the terminal it drew on: what
// it sends is what a new one sends, from the cursor, the pen and the line
// drawing left on to every cell.
TEST(Renderer, SetUpAgainStartsAfresh) {
  Capabilities caps = fake_terminal();
  caps.acsc = "qQ";
  caps.smacs = "<A>";
  caps.rmacs = "<a>";
  Fixture used(caps, false);
  used.put(3, 3, 'A', 0x0F);
  used.put(24, 78, 0xC4, 0x70);  // the last cell drawn: line drawing stays on
  Picture picture{used.video, 3, 5, 5, 0, "", false};  // the cursor shown
  platform::render(*used.renderer, picture);
  platform::renderer_setup(*used.renderer, caps, utf8_or_ascii(false));
  auto fresh = std::make_unique<Renderer>();
  platform::renderer_setup(*fresh, caps, utf8_or_ascii(false));
  std::string expected = platform::render(*fresh, picture);
  EXPECT_EQ(platform::render(*used.renderer, picture), expected);
  EXPECT_EQ(expected.rfind("<0><clear>", 0), 0u);
}

// Without UTF-8 the box-drawing glyphs go out as the terminal's line-drawing
// letters (acsc) between smacs and rmacs; a glyph without one gets its ASCII
// stand-in. In UTF-8 they go out as themselves.
TEST(Renderer, LineDrawingThroughAcscWithoutUtf8) {
  Capabilities caps = fake_terminal();
  caps.acsc = "qQxXlL";  // this terminal draws a line with Q, a corner with L
  caps.smacs = "<A>";
  caps.rmacs = "<a>";
  Fixture f(caps, false);
  f.put(2, 0, 0xDA);  // ┌
  f.put(2, 1, 0xC4);  // ─
  f.put(2, 2, 0xCD);  // ═ as a single line
  f.put(2, 3, 'x');
  f.put(2, 4, 0x80);  // Ç: no line drawing, its stand-in
  f.put(2, 5, 0xBF);  // ┐: no letter in this acsc
  EXPECT_EQ(f.render(), "<cup 2,0><A>LQQ<a>xC+");

  Fixture utf8(caps, true);
  utf8.put(2, 0, 0xDA);
  utf8.put(2, 1, 0xC4);
  EXPECT_EQ(utf8.render(), "<cup 2,0>┌─");
}

}  // namespace

namespace {

// The colour strings filled in at their first use are the ones a screen
// gets.
TEST(Renderer, ColoursAreFilledInAtTheirFirstUse) {
  Capabilities caps = fake_terminal();
  for (std::string& s : caps.setaf) s.clear();
  for (std::string& s : caps.setab) s.clear();
  caps.setaf_form = "<f%p1%d>";
  caps.setab_form = "<b%p1%d>";
  Renderer from_forms, made;
  from_forms.rows = made.rows = 26;
  from_forms.cols = made.cols = 81;
  platform::renderer_setup(from_forms, caps, utf8_or_ascii(true));
  platform::renderer_setup(made, fake_terminal(), utf8_or_ascii(true));
  uint8_t video[platform::kVideoBytes];
  for (int i = 0; i < platform::kVideoBytes; i += 2) {
    video[i] = static_cast<uint8_t>('A' + i % 26);
    video[i + 1] = static_cast<uint8_t>(i / 2 % 256);  // every attribute
  }
  Picture picture{video, 3, 0, 0, 0, "", false};
  EXPECT_EQ(platform::render(from_forms, picture), platform::render(made, picture));
}

Charset latin1() {
  Charset charset;
  for (int b = 0xA0; b <= 0xFF; ++b) charset.high[b - 0x80] = static_cast<char32_t>(b);
  return charset;
}

// In a Latin-1 locale the code page's letters go out as their Latin-1
// bytes; box drawing stays the terminal's line drawing, and what Latin-1
// lacks gets its ASCII stand-in.
TEST(Renderer, ALatin1LocaleShowsTheLettersItHas) {
  Capabilities caps = fake_terminal();
  caps.acsc = "qQ";
  caps.smacs = "<A>";
  caps.rmacs = "<a>";
  Fixture f(caps, latin1());
  const uint8_t cells[] = {0x82, 0x81, 0xA4, 0x9C, 0xC4, 0xE3, 0xF8, 0x01};  // é ü ñ £ ─ π ° ☺
  for (int c = 0; c < 8; ++c) f.put(2, c, cells[c]);
  EXPECT_EQ(f.render(), "<cup 2,0>\xE9\xFC\xF1\xA3<A>Q<a>p\xB0o");
}

// The window's title names the disk in the drive first, as the status line
// does, and is sent only when it changes; the title the terminal had is kept
// on its stack while the programs run and put back when they end. A status
// line of the terminal's own, without a stack, is switched off at the end.
TEST(Renderer, TheTitleNamesTheDiskAndTheTerminalsOwnComesBack) {
  Capabilities caps = fake_terminal();
  caps.title_start = "<title ";
  caps.title_end = ">";
  caps.title_stack = true;
  Fixture f(caps);
  EXPECT_NE(f.first.find("<title sciscore>"), std::string::npos);
  EXPECT_EQ(f.render("management"), "<title management \u2014 sciscore>");
  EXPECT_EQ(f.render("management"), "");
  EXPECT_EQ(f.render("stick", true), "<title stick (missing) \u2014 sciscore>");
  EXPECT_EQ(f.render("bad\x1b]0;x\x07", false), "<title bad?]0;x? \u2014 sciscore>");
  EXPECT_EQ(platform::take_bytes(*f.renderer), "\x1b[22;0t");
  std::string restore = platform::restore_bytes(*f.renderer);
  EXPECT_EQ(restore.substr(restore.size() - 7), "\x1b[23;0t");
  Picture picture{f.video, 3, 0, 0, kHidden, "management", false};
  std::string leave = platform::leave_bytes(*f.renderer, picture);
  EXPECT_EQ(leave.substr(leave.size() - 7), "\x1b[23;0t");

  Fixture latin(caps, latin1());  // no em dash in Latin-1
  EXPECT_EQ(latin.render("management"), "<title management - sciscore>");
  Fixture none;  // a terminal without a title
  EXPECT_EQ(none.render("management"), "");
  EXPECT_EQ(platform::take_bytes(*none.renderer).find("\x1b[22"), std::string::npos);

  caps.title_stack = false;
  caps.title_off = "<off>";
  Fixture own(caps);
  EXPECT_EQ(own.render("management"), "<title management \u2014 sciscore>");
  EXPECT_EQ(platform::take_bytes(*own.renderer).find("\x1b[22"), std::string::npos);
  restore = platform::restore_bytes(*own.renderer);
  EXPECT_EQ(restore.substr(restore.size() - 5), "<off>");
  leave = platform::leave_bytes(*own.renderer, picture);
  EXPECT_EQ(leave.substr(leave.size() - 5), "<off>");
}

// The status line counts columns: a name in wide (East Asian) characters
// is cut where the next one would reach the terminal's last column.
TEST(Renderer, AWideNameOnTheStatusLineIsCutByColumns) {
  Fixture f(fake_terminal(), true, 26);
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\u6F22";  // 漢, two columns each
  std::string bytes = f.render(wide.c_str());
  std::string shown = wide.substr(0, 36 * 3);  // "Disk: " and 36 of them: 78 of the 79 columns
  EXPECT_EQ(bytes, "<cup 25,0><0>Disk: " + shown);
  // A narrower name next: from the start of the line, the rest erased.
  EXPECT_EQ(f.render("a"), "\rDisk: a<el>");
}

}  // namespace
