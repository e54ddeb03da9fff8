// The real programs on real terminal types: a pseudo-terminal, read back
// through a terminal emulator library.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/backend.h"
#include "pty_session.h"

namespace {

using pty::GoldenScreen;
using pty::Options;
using pty::ScratchDir;
using pty::Session;
using pty::screen_shows;

constexpr int kExitEsc = 157;
constexpr int kExitFatal = 99;

const std::string kListdel = LISTDEL_PATH;
const std::string kRecorder = ARGV_RECORDER_PATH;
const std::string kGoldenMenu = std::string(SOURCE_DIR) + "/tests/golden/frame/listdel_menu.txt";

// The help file: its control line (first shown row 2, last 3), two rows.
const std::string kHelp =
    "2                          3\r\n"
    "  Help page: choose an item with the arrow keys.\r\n"
    "  SPACE closes it.\r\n";

// The terminal's first full menu has the hint line and the marker.
bool menu_shown(const Session& s) {
  return s.alternate_screen() && s.row(23).find("<ESC> EXIT :  <F1> HELP") != std::string::npos &&
         s.glyph(4, 18) == U'X' && s.row(12).find("E. MANAGEMENT SYSTEM MENU") != std::string::npos;
}

bool rows_are(const Session& s, const GoldenScreen& golden) {
  for (int r = 0; r < 25; ++r)
    if (s.row(r, 80) != golden.rows[static_cast<size_t>(r)]) return false;
  return true;
}

void expect_rows(const Session& s, const GoldenScreen& golden) {
  for (int r = 0; r < 25; ++r) EXPECT_EQ(s.row(r, 80), golden.rows[static_cast<size_t>(r)]) << "row " << r;
}

void expect_attributes(const Session& s, const GoldenScreen& golden) {
  for (int r = 0; r < 25; ++r) {
    std::string letters;
    // A cell no PC attribute matches (-1) shows as "?", like any other.
    for (int c = 0; c < 80; ++c)
      letters += platform::attribute_letter(static_cast<uint8_t>(s.pc_attribute(r, c)));
    EXPECT_EQ(letters, golden.attributes[static_cast<size_t>(r)]) << "row " << r;
  }
}

// The terminal as the program found it: primary screen, cursor shown,
// cursor and keypad keys in normal mode, the tty settings unchanged.
void expect_terminal_restored(Session& s) {
  EXPECT_FALSE(s.alternate_screen());
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(s.encode(VTERM_KEY_UP), "\x1b[A");   // cursor keys back in normal mode
  EXPECT_EQ(s.encode(VTERM_KEY_KP_1), "1");      // keypad back in numeric mode
  termios now = s.tty_now();
  const termios& before = s.tty_before();
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_cflag, before.c_cflag);
  for (int i = 0; i < NCCS; ++i) EXPECT_EQ(now.c_cc[i], before.c_cc[i]) << "c_cc " << i;
}

// The column where the text starts on the row, or -1.
int find_cell(const Session& s, int r, const std::u32string& text) {
  for (int c = 0; c + static_cast<int>(text.size()) <= s.cols(); ++c) {
    bool here = true;
    for (size_t i = 0; i < text.size() && here; ++i) here = s.glyph(r, c + static_cast<int>(i)) == text[i];
    if (here) return c;
  }
  return -1;
}

VTermKey function_key(int n) { return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)); }

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk.write("mang2.hlp", kHelp);
    options.dir = disk.path();
    golden = pty::read_golden(kGoldenMenu);
    ASSERT_EQ(golden.rows.size(), 25u);
  }

  void start(Session& s) { s.start({kListdel}, options); }

  ScratchDir disk;
  Options options;
  GoldenScreen golden;
};

TEST_F(PtyTest, MenuAsTheScreenDumpShowsItMarkerMovesEscRestoresTheTerminal) {
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
  expect_rows(s, golden);
  expect_attributes(s, golden);
  // The frame's corners and the title, cell by cell.
  EXPECT_EQ(s.glyph(0, 0), U'┌');
  EXPECT_EQ(s.glyph(0, 78), U'┐');
  EXPECT_EQ(s.glyph(24, 0), U'└');
  EXPECT_EQ(s.glyph(24, 78), U'┘');
  EXPECT_EQ(s.glyph(12, 0), U'│');
  EXPECT_EQ(find_cell(s, 0, U" SCIENCE MANAGEMENT FUNCTIONS - [List & Delete Students] "), 10);
  // The marker: "X" in cyan on black, the cursor just after it.
  EXPECT_EQ(s.pc_attribute(4, 18), 0x03);
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(s.cursor().row, 4);
  EXPECT_EQ(s.cursor().col, 19);

  size_t before = s.output().size();
  s.press(VTERM_KEY_DOWN);  // as the terminal sends it in keypad transmit mode
  ASSERT_TRUE(s.wait_until([&] { return s.glyph(6, 18) == U'X'; }));
  s.pump(100);
  // Only what changed goes out: two cells, their colours, the cursor.
  EXPECT_LE(s.output().size() - before, 40u) << s.output().substr(before);
  EXPECT_EQ(s.glyph(4, 18), U' ');
  EXPECT_EQ(s.pc_attribute(4, 18), 0x07);
  EXPECT_EQ(s.pc_attribute(6, 18), 0x03);
  EXPECT_EQ(s.cursor().row, 6);
  EXPECT_EQ(s.cursor().col, 19);

  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
  expect_terminal_restored(s);
}

// Every cell byte goes out as its glyph: control bytes in a text from a
// file show as their code page 437 symbols and do nothing to the terminal.
TEST_F(PtyTest, ControlBytesInATextReachTheTerminalOnlyAsGlyphs) {
  disk.write("mang2.hlp",
             "2                          3\r\n"
             "  Esc\x1b[2J bell\x07 face\x01 end\r\n"
             "  SPACE closes it.\r\n");
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
  s.press(function_key(1));
  ASSERT_TRUE(s.wait_until([&] { return s.row(3).find("face") != std::string::npos; })) << s.row(3);
  s.pump(100);
  EXPECT_NE(s.row(3).find("Esc←[2J bell• face☺ end"), std::string::npos) << s.row(3);
  EXPECT_EQ(s.bells(), 0);
  EXPECT_EQ(s.row(0), golden.rows[0]);  // nothing was cleared
  EXPECT_EQ(s.output().find('\x07'), std::string::npos);
  EXPECT_EQ(s.output().find('\x01'), std::string::npos);
  s.send(" ");
  ASSERT_TRUE(s.wait_until([&] { return rows_are(s, golden); }));
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
}

// Reverse (0x70) and highlighted (0x0E) text on a terminal of 16 colours,
// of 8 colours (bright as bold) and of none (the monochrome adapter's
// reverse and bright).
TEST_F(PtyTest, AttributesOnColourAndMonochromeTerminals) {
  disk.write("mang2.hlp",
             "2                          3\r\n"
             "  {rev} @hi} plain\r\n"
             "  SPACE closes it.\r\n");
  struct Case {
    const char* term;
    bool colours, bold_for_bright;
  };
  for (Case t : {Case{"xterm-256color", true, false}, Case{"xterm", true, true}, Case{"vt100", false, true}}) {
    SCOPED_TRACE(t.term);
    options.term = t.term;
    Session s;
    start(s);
    ASSERT_TRUE(s.wait_until([&] { return s.glyph(4, 18) == U'X'; })) << s.output();
    s.press(function_key(1));
    ASSERT_TRUE(s.wait_until([&] { return s.row(3).find("rev hi plain") != std::string::npos; })) << s.row(3);
    s.pump(100);
    int c = find_cell(s, 3, U"rev hi plain");
    ASSERT_GE(c, 0);
    VTermScreenCell reverse = s.cell(3, c), high = s.cell(3, c + 4), plain = s.cell(3, c + 7);
    if (t.colours) {
      EXPECT_EQ(s.pc_attribute(3, c), 0x70);
      EXPECT_EQ(s.pc_attribute(3, c + 4), 0x0E);
      EXPECT_EQ(s.pc_attribute(3, c + 7), 0x07);
      EXPECT_FALSE(reverse.attrs.reverse);
    } else {
      EXPECT_TRUE(reverse.attrs.reverse);
      EXPECT_FALSE(high.attrs.reverse);
      EXPECT_FALSE(plain.attrs.reverse || plain.attrs.bold);
    }
    EXPECT_EQ(high.attrs.bold != 0, t.bold_for_bright);
    s.send(" \x1b");
    EXPECT_EQ(s.wait_exit(), kExitEsc);
    expect_terminal_restored(s);
  }
}

// Terminal types: colour or not, UTF-8 or line drawing, alternate screen
// or not. The screen reads the same on each.
struct TerminalCase {
  const char* term;
  const char* lang;
  bool colours;
};

void PrintTo(const TerminalCase& t, std::ostream* os) { *os << "TERM=" << t.term << " LANG=" << t.lang; }

class TerminalTypes : public PtyTest, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(TerminalTypes, ShowTheSameMenu) {
  const TerminalCase& t = GetParam();
  options.term = t.term;
  options.lang = t.lang;
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return s.row(12).find("E. MANAGEMENT SYSTEM MENU") != std::string::npos &&
                                        s.glyph(4, 18) == U'X'; }))
      << s.output();
  s.pump(100);
  expect_rows(s, golden);
  if (t.colours) {
    expect_attributes(s, golden);
  } else {
    VTermScreenCell marker = s.cell(4, 18);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&marker.fg));
    EXPECT_FALSE(marker.attrs.reverse);
  }
  if (std::string(t.lang) != "C.UTF-8") {
    for (unsigned char b : s.output()) ASSERT_LT(b, 0x80) << "a byte beyond ASCII in a non-UTF-8 locale";
  }
  s.press(VTERM_KEY_DOWN);
  ASSERT_TRUE(s.wait_until([&] { return s.glyph(6, 18) == U'X' && s.glyph(4, 18) == U' '; }));
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(Pty, TerminalTypes,
                         ::testing::Values(TerminalCase{"xterm-256color", "C", true},
                                           TerminalCase{"xterm", "C.UTF-8", true},
                                           TerminalCase{"screen", "C.UTF-8", true},
                                           TerminalCase{"linux", "C.UTF-8", true},
                                           TerminalCase{"vt100", "C.UTF-8", false}),
                         [](const ::testing::TestParamInfo<TerminalCase>& param) {
                           std::string name = std::string(param.param.term) + "_" + param.param.lang;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A terminal smaller than the PC screen is told what it needs and what it
// has, and the program starts once the terminal is resized to fit. An
// xterm-compatible terminal is first asked to grow, never to shrink.
TEST_F(PtyTest, SmallTerminalWaitsForTheSizeAndStartsWhenItFits) {
  struct Size {
    int rows, cols;
    const char* request;
  };
  for (Size size : {Size{24, 80, "\x1b[8;25;80t"}, Size{25, 79, "\x1b[8;25;80t"}, Size{20, 40, "\x1b[8;25;80t"},
                    Size{24, 100, "\x1b[8;25;100t"}}) {
    std::string has = std::to_string(size.cols) + "x" + std::to_string(size.rows);
    SCOPED_TRACE(has);
    options.rows = size.rows;
    options.cols = size.cols;
    Session s;
    start(s);
    std::string text = "sciscore needs a terminal of 80x25; this one is " + has +
                       ". Enlarge the window, or press ESC to leave.";
    auto message_shown = [&] {
      std::string all;  // the message's lines, joined by blanks where they were wrapped
      for (int r = 0; r < s.rows(); ++r) {
        std::string row = s.row(r);
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty()) all += (all.empty() ? "" : " ") + row;
      }
      return all == text;
    };
    ASSERT_TRUE(s.wait_until(message_shown)) << s.output();
    EXPECT_TRUE(s.alternate_screen());
    EXPECT_NE(s.output().find(size.request), std::string::npos);
    s.send("a \r");  // other keys do nothing
    s.pump(100);
    ASSERT_EQ(s.wait_exit(0), -1);
    EXPECT_TRUE(message_shown());
    s.resize(25, 80);
    ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
    s.pump(100);
    expect_rows(s, golden);
    s.send("\x1b");
    EXPECT_EQ(s.wait_exit(), kExitEsc);
    expect_terminal_restored(s);
  }
}

// ESC at the request leaves as ESC anywhere does; the terminal is as it was.
// A terminal that is not xterm-compatible is not asked to grow.
TEST_F(PtyTest, EscWhileWaitingForTheSizeLeaves) {
  options.rows = 24;
  options.term = "screen";
  options.before = "$ listdel";
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return s.row(0).rfind("sciscore needs a terminal of 80x25", 0) == 0; }))
      << s.output();
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
  expect_terminal_restored(s);
  EXPECT_EQ(s.output().find("[8;"), std::string::npos);
  EXPECT_EQ(s.row(0, 9), "$ listdel");  // the normal screen as it was
}

// The catchable signals put the terminal back before the program ends by
// them. The keyboard sends no signals: Ctrl-C is a key like any other.
TEST_F(PtyTest, SignalsRestoreTheTerminalCtrlCIsAKey) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    Session s;
    start(s);
    ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
    s.send("\x03");
    s.pump(200);
    ASSERT_EQ(s.wait_exit(0), -1) << "Ctrl-C ended the program";
    s.signal(sig);
    EXPECT_EQ(s.wait_exit(), 128 + sig);
    expect_terminal_restored(s);
  }
}

// Started with SIGHUP ignored (nohup), the program is not ended by it, and
// when its terminal goes away it ends by itself, status 1, rather than
// waiting for keys that never come.
TEST_F(PtyTest, UnderNohupAHangUpEndsTheProgramOnceItsTerminalHasGone) {
  options.ignored = {SIGHUP};
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
  s.signal(SIGHUP);
  s.pump(200);
  ASSERT_EQ(s.wait_exit(0), -1) << "SIGHUP, ignored when the program started, ended it";
  s.hang_up();
  EXPECT_EQ(s.wait_exit(), 1);
}

// A stop from outside gives the terminal back for as long as it lasts; on
// continue the program takes it again and redraws the whole screen.
TEST_F(PtyTest, StopAndContinue) {
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
  s.signal(SIGTSTP);
  ASSERT_TRUE(s.wait_until([&] { return !s.alternate_screen(); }));
  s.pump(100);
  expect_terminal_restored(s);
  s.signal(SIGCONT);
  ASSERT_TRUE(s.wait_until([&] { return s.alternate_screen() && rows_are(s, golden); }));
  s.press(VTERM_KEY_DOWN);
  ASSERT_TRUE(s.wait_until([&] { return s.glyph(6, 18) == U'X'; }));
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
  expect_terminal_restored(s);
}

// A terminal type without a description, or one that cannot address the
// screen (a dumb one, a printer), or none at all, is no terminal for the
// programs: one line that names TERM and its value, status 1, the terminal
// untouched.
TEST_F(PtyTest, UnknownDumbOrUnsetTerminalTypeIsRefusedByName) {
  struct Case {
    const char* term;
    const char* line;
  } cases[] = {
      {"no-such-terminal", "sciscore: TERM is no-such-terminal, a terminal type with no terminfo description here"},
      {"dumb", "sciscore: TERM is dumb, a terminal type that cannot move the cursor; a full-screen terminal is needed"},
      {"", "sciscore: TERM is not set; it must name the type of this terminal (such as xterm-256color)"},
      {"xterm\x1b[2J", "sciscore: TERM is xterm\\x1b[2J, a terminal type with no terminfo description here"},
      {"lpr", "sciscore: TERM is lpr, a terminal type that cannot move the cursor; a full-screen terminal is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    options.term = c.term;
    options.cols = 200;  // the line on one row
    Session s;
    start(s);
    EXPECT_EQ(s.wait_exit(), 1);
    std::string row = s.row(0);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.line) << s.output();
    EXPECT_EQ(s.output().find('\x1b'), std::string::npos);
    expect_terminal_restored(s);
  }
}

// The program's last screen stays on the normal screen after it ends, as
// on the PC: the prompt it left with ESC, a clear screen after ESC at the
// menu, the fatal report on a cleared screen. On a terminal without an
// alternate screen too, where nothing scrolls away.
TEST_F(PtyTest, TheLastScreenStaysOnTheNormalScreen) {
  std::string free_roster;
  for (int i = 0; i < 32; ++i) free_roster += "*\r\n";
  disk.write("sci1.dat", free_roster);
  options.before = "$ listdel\r\n";
  for (const char* term : {"xterm-256color", "vt100"}) {
    SCOPED_TRACE(term);
    options.term = term;
    {
      Session s;
      start(s);
      ASSERT_TRUE(s.wait_until([&] { return s.glyph(4, 18) == U'X'; })) << s.output();
      s.send("a");
      ASSERT_TRUE(s.wait_until([&] { return s.row(21).find("<SPACE BAR> CONTINUE") != std::string::npos; }));
      s.pump(100);
      std::vector<std::string> last;
      for (int r = 0; r < 25; ++r) last.push_back(s.row(r));
      ASSERT_NE(last[18].find("NO STUDENTS on FILE"), std::string::npos) << last[18];
      s.send("\x1b");
      EXPECT_EQ(s.wait_exit(), kExitEsc);
      expect_terminal_restored(s);
      for (int r = 0; r < 25; ++r) EXPECT_EQ(s.row(r), last[static_cast<size_t>(r)]) << "row " << r;
      EXPECT_EQ(s.cursor().row, 24);  // the last row: nothing scrolled
      EXPECT_EQ(s.cursor().col, 0);
    }
    {
      Session s;
      start(s);
      ASSERT_TRUE(s.wait_until([&] { return s.glyph(4, 18) == U'X'; })) << s.output();
      s.send("\x1b");
      EXPECT_EQ(s.wait_exit(), kExitEsc);
      expect_terminal_restored(s);
      for (int r = 0; r < 25; ++r) EXPECT_EQ(s.row(r), std::string(80, ' ')) << "row " << r;
      EXPECT_EQ(s.cursor().row, 0);
      EXPECT_EQ(s.cursor().col, 0);
    }
    {
      std::remove(disk.file("mang2.hlp").c_str());
      Session s;
      start(s);
      EXPECT_EQ(s.wait_exit(), kExitFatal);
      expect_terminal_restored(s);
      std::string line = "ERROR : can't open file HELP_FILE";
      for (int r = 0; r < 23; ++r) EXPECT_EQ(s.row(r, static_cast<int>(line.size() + 1)), line + " ") << "row " << r;
      std::string reason = "mang2.hlp: No such file or directory";
      EXPECT_EQ(s.row(23), reason + std::string(80 - reason.size(), ' '));
      disk.write("mang2.hlp", kHelp);
    }
  }
}

// A terminal with a 26th row shows the disk in the drive there; the PC
// screen is not touched by a disk change. A disk whose folder is not there
// shows as missing until the folder comes, which the next key finds.
TEST_F(PtyTest, StatusLineShowsTheDiskAndFollowsF12) {
  disk.make_dir("alpha");
  disk.make_dir("beta");
  disk.write("alpha/mang2.hlp", kHelp);
  options.rows = 26;
  options.env["SCISCORE_DISKS"] = disk.file("alpha") + ":" + disk.file("beta") + ":" + disk.file("stick");
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
  EXPECT_EQ(s.row(25), "Disk: alpha" + std::string(69, ' '));
  s.press(function_key(12));
  ASSERT_TRUE(s.wait_until([&] { return s.row(25).rfind("Disk: beta ", 0) == 0; })) << s.row(25);
  expect_rows(s, golden);
  s.press(function_key(12));
  ASSERT_TRUE(s.wait_until([&] { return s.row(25).rfind("Disk: stick (missing) ", 0) == 0; })) << s.row(25);
  disk.make_dir("stick");
  s.send("z");  // a key that does nothing at the menu
  ASSERT_TRUE(s.wait_until([&] { return s.row(25) == "Disk: stick" + std::string(69, ' '); })) << s.row(25);
  expect_rows(s, golden);
  s.send("\x1b[24;2~");  // Shift-F12, as xterm sends it
  ASSERT_TRUE(s.wait_until([&] { return s.row(25).rfind("Disk: beta ", 0) == 0; })) << s.row(25);
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
}

// At 80x25, where there is no 26th row, the window's title names the disk
// in the drive, first: through xterm's title sequence, or the status line
// strings of the terminal's description (tmux). The title the terminal had
// is kept on its stack and put back at the end. A terminal without a title,
// or without a stack to put its own back from (rxvt, st), gets none.
TEST_F(PtyTest, TheTitleNamesTheDiskAndTheTerminalsOwnComesBack) {
  disk.make_dir("alpha");
  disk.make_dir("beta");
  disk.write("alpha/mang2.hlp", kHelp);
  options.env["SCISCORE_DISKS"] = disk.file("alpha") + ":" + disk.file("beta");
  struct Case {
    const char* term;
    const char* title_start;  // "" for a terminal given no title
  };
  for (Case c : {Case{"xterm-256color", "\x1b]2;"}, Case{"tmux-256color", "\x1b]0;"}, Case{"rxvt-unicode", ""},
                 Case{"st-256color", ""}, Case{"linux", ""}, Case{"vt100", ""}}) {
    SCOPED_TRACE(c.term);
    options.term = c.term;
    Session s;
    start(s);
    ASSERT_TRUE(s.wait_until([&] { return s.row(12).find("E. MANAGEMENT SYSTEM MENU") != std::string::npos &&
                                          s.glyph(4, 18) == U'X'; }))
        << s.output();
    if (c.title_start[0] != 0) {
      ASSERT_TRUE(s.wait_until([&] { return s.title() == "alpha \u2014 sciscore"; })) << s.title();
      s.press(function_key(12));
      ASSERT_TRUE(s.wait_until([&] { return s.title() == "beta \u2014 sciscore"; })) << s.title();
      s.pump(100);
      expect_rows(s, golden);  // the PC screen is not touched
    }
    s.send("\x1b");
    EXPECT_EQ(s.wait_exit(), kExitEsc);
    expect_terminal_restored(s);
    const std::string& out = s.output();
    if (c.title_start[0] != 0) {
      size_t first = out.find(c.title_start), last = out.rfind(c.title_start);
      EXPECT_LT(out.find("\x1b[22;0t"), first);  // the terminal's own title kept first
      EXPECT_GT(out.rfind("\x1b[23;0t"), last);  // and put back at the end
      EXPECT_NE(last, std::string::npos);
    } else {
      EXPECT_EQ(s.titles_set(), 0);
      EXPECT_EQ(out.find("\x1b]"), std::string::npos);
      EXPECT_EQ(out.find("\x1b[22;0t"), std::string::npos);
    }
  }
}

// A folder named in wide (East Asian) characters fits the status row by
// its columns, cut at the terminal's width: nothing wraps or scrolls.
TEST_F(PtyTest, AWideFolderNameNeverScrollsTheScreen) {
  std::string wide;
  for (int i = 0; i < 45; ++i) wide += "\u6F22";  // 90 columns
  disk.make_dir(wide);
  disk.write(wide + "/mang2.hlp", kHelp);
  options.rows = 26;
  options.env["SCISCORE_DISKS"] = disk.file(wide);
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s) && s.row(25).rfind("Disk: \u6F22", 0) == 0; }))
      << s.output();
  s.pump(100);
  expect_rows(s, golden);
  EXPECT_EQ(s.glyph(25, 6 + 2 * 36), U' ');  // 36 of them, up to column 77
  EXPECT_EQ(s.glyph(25, 6 + 2 * 35), U'\u6F22');
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
}

// A terminal's own function key strings count: vt100's F9 is ESC O w (the
// application keypad's 7 elsewhere), and prints the sheet.
TEST_F(PtyTest, TheTerminalsOwnFunctionKeys) {
  std::string roster = "ALICE ADAMS             comp. 36\r\n";
  for (int i = 2; i <= 32; ++i) roster += "*\r\n";
  disk.write("sci1.dat", roster);
  disk.write("ss_act.x01", "ALICE ADAMS\r\n0012\r\n0034\r\n8\r\n01\r\n" + std::string(40, '1'));
  disk.write("as_act.dat", "ACT SCIENCE 1 KEY\r\n" + std::string(40, '1') + std::string(40, '1'));
  options.term = "vt100";
  options.env["SCISCORE_PRINTER"] = disk.file("sheet.txt");
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return s.glyph(4, 18) == U'X'; })) << s.output();
  s.send("a");
  ASSERT_TRUE(s.wait_until([&] { return s.row(22).find("<F9> PRINT") != std::string::npos; })) << s.row(22);
  s.send("\x1bOw");
  std::string sheet;
  ASSERT_TRUE(s.wait_until([&] {
    std::ifstream in(disk.file("sheet.txt"));
    std::stringstream text;
    text << in.rdbuf();
    sheet = text.str();
    return sheet.find("ALICE ADAMS") != std::string::npos;
  })) << s.output();
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
}

bool help_shown(const Session& s) { return s.row(3).find("Help page: choose an item") != std::string::npos; }

// A terminal that takes the keyboard protocol that tells ESC from the start
// of a sequence answers its query: the protocol is switched on, ESC comes
// as a sequence of its own and leaves at once, and a function key whose
// bytes come far apart is the function key all the same. At the end the
// protocol is switched off before the alternate screen goes. A terminal
// that does not answer is left as it is.
TEST_F(PtyTest, TheKeyboardProtocolWhereTheTerminalAnswersItsQuery) {
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s) && s.output().find("\x1b[?u") != std::string::npos; }))
      << s.output();
  s.pump(100);
  EXPECT_EQ(s.output().find("\x1b[>1u"), std::string::npos);  // not switched on unasked
  s.send("\x1b[?0u");  // the stand-in terminal's answer: it takes the protocol, no flags on yet
  ASSERT_TRUE(s.wait_until([&] { return s.output().find("\x1b[>1u") != std::string::npos; }));
  s.send("\x1b");
  s.pump(300);
  s.send("OP");  // F1, its bytes 300 ms apart
  ASSERT_TRUE(s.wait_until([&] { return help_shown(s); })) << s.row(3);
  s.send(" ");
  ASSERT_TRUE(s.wait_until([&] { return rows_are(s, golden); }));
  s.send("\x1b[27u");  // ESC, as the protocol sends it
  EXPECT_EQ(s.wait_exit(1000), kExitEsc);
  expect_terminal_restored(s);
  const std::string& out = s.output();
  size_t off = out.rfind("\x1b[<u");
  ASSERT_NE(off, std::string::npos);
  EXPECT_LT(off, out.rfind("\x1b[?1049l"));
}

// Sends a key's bytes in two parts about gap_ms apart, as a slow link
// delivers them; returns the time from before the first part to after the
// second, an upper bound of the gap the program saw.
long send_split(Session& s, const std::string& first, const std::string& second, int gap_ms) {
  auto start = std::chrono::steady_clock::now();
  s.send(first);
  s.pump(gap_ms);
  s.send(second);
  auto took = std::chrono::steady_clock::now() - start;
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

// Without the keyboard protocol, a function key whose bytes arrive 40 ms
// apart is the function key where ESCDELAY waits long enough, and over ssh
// (SSH_TTY set), where the wait is longer by default. A try slowed down
// past the wait proves nothing and is made again.
TEST_F(PtyTest, AFunctionKeyWhoseBytesComeApartWithEscdelayAndOverSsh) {
  struct Case {
    const char* name;
    const char* value;
    long wait_ms;
  };
  for (Case c : {Case{"ESCDELAY", "1000", 1000}, Case{"SSH_TTY", "/dev/pts/99", 100}}) {
    SCOPED_TRACE(c.name);
    options.env.erase("ESCDELAY");
    options.env.erase("SSH_TTY");
    options.env[c.name] = c.value;
    bool told = false;
    for (int attempt = 0; attempt < 5 && !told; ++attempt) {
      Session s;
      start(s);
      ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
      if (send_split(s, "\x1b", "OP", 40) >= c.wait_ms - 10) continue;
      told = true;
      ASSERT_TRUE(s.wait_until([&] { return help_shown(s); })) << s.row(3);
      s.send(" ");
      ASSERT_TRUE(s.wait_until([&] { return rows_are(s, golden); }));
      s.send("\x1b");
      EXPECT_EQ(s.wait_exit(), kExitEsc);
    }
    EXPECT_TRUE(told) << "every try was slowed down past the wait";
  }
}

// A window made smaller than 80x25 while a program runs shows the request
// for the size, as at start, instead of a clipped screen, and the screen
// comes back whole once it fits. Keys typed meanwhile are dropped: typed at
// a screen no one could see, they are not to act once it is back. ESC there
// leaves.
TEST_F(PtyTest, AWindowShrunkWhileAProgramRunsAsksForTheSizeAgain) {
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
  auto asks = [&](const std::string& has) {
    return s.row(0).rfind("sciscore needs a terminal of 80x25; this one is " + has + ".", 0) == 0;
  };
  s.resize(24, 80);
  ASSERT_TRUE(s.wait_until([&] { return asks("80x24"); })) << s.row(0);
  s.press(VTERM_KEY_DOWN);
  s.send("b");
  s.pump(200);
  EXPECT_TRUE(asks("80x24"));
  s.resize(25, 80);
  ASSERT_TRUE(s.wait_until([&] { return rows_are(s, golden); }));
  s.pump(300);  // time for a key kept back to act: none does
  expect_rows(s, golden);
  s.press(VTERM_KEY_DOWN);
  ASSERT_TRUE(s.wait_until([&] { return s.glyph(6, 18) == U'X'; }));
  s.resize(20, 60);
  ASSERT_TRUE(s.wait_until([&] { return asks("60x20"); })) << s.row(0);
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
  expect_terminal_restored(s);
  EXPECT_EQ(s.output().find("\x1b[8;25;80t"), std::string::npos);  // never asked to grow back
}

// A resize redraws the whole screen at the top left of the new size.
TEST_F(PtyTest, ResizeRedrawsTheScreen) {
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
  s.scribble("\x1b[H\x1b[2J");
  s.resize(30, 100);
  ASSERT_TRUE(s.wait_until([&] { return rows_are(s, golden); }));
  s.pump(100);
  expect_rows(s, golden);
  s.resize(25, 80);
  s.press(VTERM_KEY_DOWN);
  ASSERT_TRUE(s.wait_until([&] { return s.glyph(6, 18) == U'X'; }));
  s.pump(100);
  EXPECT_EQ(s.row(0), golden.rows[0]);
  EXPECT_EQ(s.row(24), golden.rows[24]);
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
}

// Menu item E replaces the process by manage.exe with the terminal put
// back first; when manage.exe is missing the menu comes back whole.
TEST_F(PtyTest, ExecPutsTheTerminalBackAndAFailedExecTakesItAgain) {
  {
    disk.copy_program(kRecorder, "manage.exe");
    options.env["SCISCORE_ARGV_LOG"] = disk.file("argv.log");
    Session s;
    start(s);
    ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
    s.send("e");
    EXPECT_EQ(s.wait_exit(), 0);
    expect_terminal_restored(s);
    std::ifstream log(disk.file("argv.log"));
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str().rfind("exec\n", 0), 0u) << text.str();
  }
  {
    std::remove(disk.file("manage.exe").c_str());
    Session s;
    start(s);
    ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
    s.press(VTERM_KEY_DOWN);
    ASSERT_TRUE(s.wait_until([&] { return s.glyph(6, 18) == U'X'; }));
    size_t before = s.output().size();
    s.send("e");
    // Left and taken again: the alternate screen comes back empty, so the
    // menu on it is the whole screen sent anew.
    ASSERT_TRUE(s.wait_until([&] {
      return s.output().size() > before && s.alternate_screen() && rows_are(s, golden);
    })) << s.output().substr(before);
    EXPECT_NE(s.output().find("\x1b[?1049l", before), std::string::npos);
    EXPECT_TRUE(s.cursor_visible());
    s.send("\x1b");
    EXPECT_EQ(s.wait_exit(), kExitEsc);
    expect_terminal_restored(s);
  }
}

// A print run on a printer that never takes the sheet (a command that
// sleeps): ESC typed on the terminal during it ends the run at once as a
// failed job, and the keys typed before the ESC (SPACE, F9) are dropped
// rather than dismissing the message and starting another run.
TEST_F(PtyTest, EscEndsAPrintersWaitAndTheKeysTypedMeanwhileAreDropped) {
  std::string roster = "STUDENT ONE             comp. 36\r\n";
  for (int slot = 2; slot <= 32; ++slot) roster += "*\r\n";
  disk.write("sci1.dat", roster);
  disk.write("as_act.dat", "KEY\r\n" + std::string(40, '1') + std::string(40, '1'));
  disk.write("ss_act.x01", "STUDENT ONE\r\n0012\r\n0034\r\n8\r\n01\r\n" + std::string(40, '1'));
  options.env["SCISCORE_PRINTER"] = "|exec sleep 100";
  Session s;
  start(s);
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); })) << s.output();
  s.send("a");
  ASSERT_TRUE(s.wait_until([&] { return screen_shows(s, "<F9> PRINT"); })) << s.output();
  s.press(function_key(9));
  ASSERT_TRUE(s.wait_until([&] { return screen_shows(s, "P R I N T I N G"); }));
  s.send(" ");
  s.press(function_key(9));
  s.pump(300);
  s.send("\x1b");
  ASSERT_TRUE(s.wait_until([&] { return screen_shows(s, " PRINTER NOT SELECTED"); }, 5000))
      << s.output();
  s.pump(500);
  EXPECT_TRUE(screen_shows(s, " PRINTER NOT SELECTED"));  // SPACE was not replayed
  s.send(" ");
  ASSERT_TRUE(s.wait_until([&] { return !screen_shows(s, "PRINTER"); }));
  EXPECT_TRUE(screen_shows(s, "<F9> PRINT"));  // at the F9 prompt, no second run
  EXPECT_FALSE(screen_shows(s, "P R I N T I N G"));
  s.send("\x1b");
  ASSERT_TRUE(s.wait_until([&] { return menu_shown(s); }));
  s.send("\x1b");
  EXPECT_EQ(s.wait_exit(), kExitEsc);
}

}  // namespace
