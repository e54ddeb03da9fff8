// The window manager on the emulated PC's screen memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console/console.h"
#include "console/window.h"
#include "platform/platform.h"

namespace {

// Drives the window manager against the emulated PC's screen memory and checks its results cell by
// cell. The fixture powers the machine on for each test with no keys waiting, and a test that
// needs keystrokes calls start again with its own script. Tests then make a window, show it, write
// to it and close it, reading back characters and attributes through screen_base. State shared
// with the window code, window_table and emphasis_mode, is checked directly. Calls that end the
// program run in a death test's child process, so the test itself carries on.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { start("") ; }

  // Switches the PC on with the given keys, an empty screen and an empty
  // window table.
  void start(const char* keys) {
    platform::power_on_with_script(keys);
    // Taken again at each power-on, because all the cell helpers below read and write through this
    // pointer.
    screen_base = platform::video_memory(0xB800);
    reset_windows();
    clear_screen();
  }

  // A row is 160 bytes: 80 cells of a character byte followed by its attribute byte. Row 1, column
  // 34 has its character at 160 + 68 = 228 and its attribute at 229.
  static uint8_t ch(int row, int col) { return screen_base[160 * row + 2 * col]; }
  static uint8_t attr(int row, int col) { return screen_base[160 * row + 2 * col + 1]; }
  static std::string text(int row, int col, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>(ch(row, col + i));
    return s;
  }
  static void fill(uint8_t c, uint8_t a) {
    for (int i = 0; i < platform::kVideoBytes; i += 2) {
      screen_base[i] = c;
      screen_base[i + 1] = a;
    }
  }
  // The length is given explicitly, so zero bytes do not end the copy and comparing two snapshots
  // covers every character and attribute.
  static std::string snapshot() { return std::string(reinterpret_cast<char*>(screen_base), platform::kVideoBytes); }
};

// The 23 lines fatal writes, with standard output sent to the death test's
// standard error so the matcher sees them.
std::string fatal_report(const char* message, const char* context) {
  // The result is used as a regular expression. The ^ and $ anchors make a missing or extra line
  // fail the match, and a message or context containing pattern characters would need escaping.
  std::string line = std::string("ERROR : ") + message + " " + context + "\n";
  std::string all;
  for (int i = 0; i < 23; ++i) all += line;
  return "^" + all + "$";
}

// EXPECT_EXIT matches standard error only, hence the dup2, which happens in the child and leaves
// the test's own output alone. Exit code 99 is required as well as the text.
#define EXPECT_FATAL(statement, message, context)             \
  EXPECT_EXIT(                                                \
      {                                                       \
        dup2(STDERR_FILENO, STDOUT_FILENO);                   \
        statement;                                            \
      },                                                      \
      ::testing::ExitedWithCode(99), fatal_report(message, context))

TEST_F(WindowTest, MakeWindowRefusesBadNumbersAndRectangles) {
  // Window numbers run from 0 to 9. Left may be at most 78, so 79 is a range error even though
  // right may be 79. A bad top or left gives "range error", a bottom or right beyond the screen
  // "window won't fit".
  struct Case {
    int16_t n, top, left, bottom, right;
    const char* message;
  } cases[] = {
      {10, 0, 0, 5, 5, "too many windows"},
      {-1, 0, 0, 5, 5, "too many windows"},
      {0, 0, 79, 5, 79, "range error"},
      {0, -1, 0, 5, 5, "range error"},
      {0, 25, 0, 25, 5, "range error"},
      {0, 0, -1, 5, 5, "range error"},
      {0, 0, 0, 25, 5, "window won't fit"},
      {0, 0, 0, 5, 80, "window won't fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FATAL(make_window(c.n, "", c.top, c.left, c.bottom, c.right, 1), c.message, "MAKE_WINDOW");
  }
  // The right column 79 and the bottom row 24 are allowed.
  make_window(0, "", 0, 78, 24, 79, 1);
  // A rectangle of a single row is accepted here; the lack of an interior matters only when the
  // window is used.
  make_window(9, "", 24, 0, 24, 79, 0);
}

TEST_F(WindowTest, ShowDrawsFrameAndCentredTitle) {
  const char* title = " SCIENCE MANAGEMENT FUNCTIONS - [List & Delete Students] ";
  make_window(0, title, 0, 0, 24, 78, 1);
  show_window(0);
  // The title columns agree with left + (right - left - length) / 2, rounded down: (78 - 57) / 2 =
  // 10 here, and 1 + (76 - 10) / 2 = 34 for the second window.
  EXPECT_EQ(text(0, 10, 57), title);
  EXPECT_EQ(ch(0, 0), 218);
  EXPECT_EQ(ch(0, 78), 191);
  EXPECT_EQ(ch(24, 0), 192);
  EXPECT_EQ(ch(24, 78), 217);
  EXPECT_EQ(ch(12, 0), 179);
  EXPECT_EQ(ch(24, 40), 196);
  EXPECT_EQ(ch(0, 79), ' ');
  make_window(1, " STUDENTS ", 1, 1, 23, 77, 1);
  show_window(1);
  EXPECT_EQ(text(1, 34, 10), " STUDENTS ");
  EXPECT_EQ(attr(1, 34), 7);
}

TEST_F(WindowTest, TitleOneLongerThanTheWidthCoversTheCorners) {
  make_window(2, "0123456789A", 5, 10, 8, 20, 1);  // right - left = 10, title 11
  show_window(2);
  // Eleven characters from column 10 reach column 20, replacing both corner characters.
  EXPECT_EQ(text(5, 10, 11), "0123456789A");
  make_window(3, "0123456789AB", 10, 10, 13, 20, 1);  // 12: not drawn
  show_window(3);
  EXPECT_EQ(ch(10, 10), 218);
  EXPECT_EQ(ch(10, 15), 196);
}

TEST_F(WindowTest, SaveUnderKeepsAttributesAndRestoresTheFirstScreen) {
  fill('#', 0x1E);
  std::string before = snapshot();
  make_window(9, "", 17, 17, 23, 62, 0);
  show_window(9);
  // Saved cells come up blank in the colours that were under them.
  EXPECT_EQ(ch(20, 30), ' ');
  EXPECT_EQ(attr(20, 30), 0x1E);
  EXPECT_EQ(ch(16, 30), '#');
  window_xy(9, 0, 0);
  // Changes the window's contents so that a second save would capture "hello" and the final
  // snapshot comparison would fail.
  window_puts(9, "hello", 7);
  show_window(9);  // shown twice: not saved again
  close_window(9, 0);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(window_table[9].shown, 0);
  // Closing with 0 restores the screen but keeps the buffer; closing with 1, as in the next test,
  // gives it up.
  EXPECT_NE(window_table[9].save_buffer, nullptr);
}

TEST_F(WindowTest, CloseWithReleaseThenShowAgainUsesANewBuffer) {
  make_window(4, "", 2, 2, 23, 76, 1);
  close_window(4, 1);  // not shown: nothing restored, buffer given back
  EXPECT_EQ(window_table[4].save_buffer, nullptr);
  // The screen changes after the buffer was released, so the restore below succeeds only if
  // showing the window saves afresh.
  fill('z', 7);
  std::string before = snapshot();
  show_window(4);
  EXPECT_NE(window_table[4].save_buffer, nullptr);
  EXPECT_EQ(ch(10, 10), ' ');
  close_window(4, 1);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(window_table[4].save_buffer, nullptr);
}

TEST_F(WindowTest, OutputStopsAtTheRightEdgeAndBelowTheLastRow) {
  make_window(0, "", 0, 0, 24, 78, 1);
  show_window(0);
  clear_window(0);
  window_xy(0, 0, 0);
  window_puts(0, std::string(77, 'a').c_str(), 7);
  window_puts(0, "\nbcd", 7);  // the newline and what follows are dropped
  EXPECT_EQ(window_table[0].cursor_row, 0);
  // The interior is 77 columns wide, 0 to 76, so 77 means the row is full. Column 76 lies at
  // screen column 77, just inside the frame.
  EXPECT_EQ(window_table[0].cursor_col, 77);
  EXPECT_EQ(ch(1, 77), 'a');
  EXPECT_EQ(ch(1, 78), 179);
  EXPECT_EQ(ch(2, 1), ' ');
  // Row 22 is the last interior row, screen row 23. The newline moves the cursor to row 23, where
  // "lost" is dropped.
  window_xy(0, 22, 0);
  window_puts(0, "last\nlost", 7);
  EXPECT_EQ(text(23, 1, 4), "last");
  EXPECT_EQ(window_table[0].cursor_row, 23);
  EXPECT_EQ(ch(24, 1), 196);  // the frame line is never written
  // Positions far beyond the interior are accepted, and output there is dropped.
  EXPECT_EQ(window_xy(0, 23, 77), 1);
  window_puts(0, "x", 7);
  EXPECT_EQ(ch(24, 78), 217);
}

TEST_F(WindowTest, ControlCharactersAreWrittenAsCells) {
  make_window(1, "", 1, 1, 23, 77, 1);
  show_window(1);
  window_xy(1, 0, 0);
  // Unlike a newline, a carriage return takes a cell and does not move the cursor, so the six
  // characters land side by side.
  const char text_with_controls[] = {'a', 27, 7, 1, '\r', 'b', 0};
  window_puts(1, text_with_controls, 7);
  EXPECT_EQ(text(2, 2, 6), std::string("a\x1b\x07\x01\rb"));
}

TEST_F(WindowTest, EmphasisSwitchesAcrossWindows) {
  make_window(0, "", 0, 0, 24, 78, 1);
  make_window(9, "", 17, 17, 23, 62, 1);
  show_window(0);
  show_window(9);
  window_xy(0, 0, 0);
  // The braces switch highlighting and take no cells, so eight characters fill six. Between them
  // attribute 112 replaces the 7 passed in.
  window_puts(0, "a{word}b", 7);
  EXPECT_EQ(text(1, 1, 6), "awordb");
  EXPECT_EQ(attr(1, 1), 7);
  EXPECT_EQ(attr(1, 2), 112);
  EXPECT_EQ(attr(1, 5), 112);
  EXPECT_EQ(attr(1, 6), 7);
  EXPECT_EQ(emphasis_mode, 0);
  // The @ mode also overrides the caller's attribute, giving 14 instead of 3. It is held globally,
  // not per window, so it lasts until the } written to window 9.
  window_puts(0, "@x", 3);
  window_xy(9, 0, 0);
  window_puts(9, "y", 12);  // another window, still highlighted
  EXPECT_EQ(attr(1, 7), 14);
  EXPECT_EQ(attr(18, 18), 14);
  window_puts(9, "}z", 12);
  EXPECT_EQ(attr(18, 19), 12);
}

TEST_F(WindowTest, WindowsWithoutInterior) {
  make_window(5, "", 10, 10, 11, 20, 1);  // two rows: no interior row
  show_window(5);
  // The call reports 1 although nothing is drawn: the frame character below is intact.
  EXPECT_EQ(window_putchar(5, 'q', 7), 1);
  EXPECT_EQ(ch(11, 11), 196);
  EXPECT_FATAL(window_xy(5, 0, 0), "range error", "WINDOW_XY");
  // The report names WINDOW_XY because window_getche positions the cursor through window_xy, which
  // refuses any position in a window without an interior.
  EXPECT_FATAL(window_getche(5), "range error", "WINDOW_XY");
  make_window(6, "", 10, 10, 20, 11, 1);  // no interior column
  EXPECT_FATAL(window_xy(6, 0, 0), "range error", "WINDOW_XY");
  make_window(7, "", 10, 10, 20, 20, 1);
  EXPECT_FATAL(window_xy(7, -1, 0), "range error", "WINDOW_XY");
  EXPECT_FATAL(window_xy(7, 0, -1), "range error", "WINDOW_XY");
}

// Each output or input call checks for itself that the window is shown, so the report names the
// function called.
TEST_F(WindowTest, OutputToAWindowNotShownIsFatal) {
  make_window(3, "", 5, 5, 10, 10, 1);
  EXPECT_FATAL(window_putchar(3, 'a', 7), "window not active", "WINDOW_PUTCHAR");
  EXPECT_FATAL(window_puts(3, "a", 7), "window not active", "WINDOW_PUTS");
  EXPECT_FATAL(window_getche(3), "window not active", "WINDOW_GETCHE");
}

TEST_F(WindowTest, GetcheAfterTheLastRowComesBackToIt) {
  // Must come before make_window, since start empties the window table. The three keys are
  // consumed in order by the three window_getche calls.
  start("b a UP");
  make_window(9, "", 17, 17, 23, 62, 1);
  show_window(9);
  // Rows 17 to 23 leave five interior rows, 0 to 4, so row 4 is the last, at screen row 17 + 1 + 4
  // = 22.
  window_xy(9, 4, 3);
  EXPECT_EQ(window_getche(9), 0x3062);  // on the last row: it stays there
  EXPECT_EQ(window_table[9].cursor_row, 4);
  window_puts(9, "\n", 7);  // one row below the interior
  EXPECT_EQ(window_getche(9), 0x1E61);
  EXPECT_EQ(window_table[9].cursor_row, 4);
  int row, col;
  platform::get_cursor(&row, &col);
  EXPECT_EQ(row, 22);
  window_puts(9, "\n", 7);
  // A low byte of 0 marks an extended key. The cursor is not brought back for it, so it stays on
  // row 5, screen row 23.
  EXPECT_EQ(window_getche(9), 0x4800);  // extended: returned at once
  EXPECT_EQ(window_table[9].cursor_row, 5);
  platform::get_cursor(&row, &col);
  EXPECT_EQ(row, 23);  // on the bottom frame line
}

TEST_F(WindowTest, ClearWindowBlanksTheInteriorOnly) {
  fill('#', 0x4F);
  make_window(1, "", 1, 1, 23, 77, 1);
  clear_window(1);  // need not be shown
  EXPECT_EQ(ch(2, 2), ' ');
  // Clearing sets attribute 7, whereas showing a window keeps the colours already there.
  EXPECT_EQ(attr(2, 2), 7);
  EXPECT_EQ(ch(1, 1), '#');
  EXPECT_EQ(ch(22, 76), ' ');
  EXPECT_EQ(ch(23, 77), '#');
}

TEST(Console, FindChar) {
  // Positions count from 1, leaving 0 for "not found". The terminating NUL is not matched, unlike
  // with strchr.
  EXPECT_EQ(find_char("abcde", 'd'), 4);
  EXPECT_EQ(find_char("abcde", 'a'), 1);
  EXPECT_EQ(find_char("abcde", 'x'), 0);
  EXPECT_EQ(find_char("abcde", 0), 0);
}

TEST(Console, FatalReport) {
  EXPECT_FATAL(fatal(6, "WINDOW_PUTS"), "window not active", "WINDOW_PUTS");
}

}  // namespace
