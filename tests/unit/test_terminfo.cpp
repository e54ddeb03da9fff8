// The terminfo reader: entries as byte strings, parameter strings filled
// in, and every entry of the installed database read as ncurses' own
// library reads it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/terminal_info.h"
#include "platform/terminfo_format.h"

// ncurses' headers last: their capability macros (lines, columns, ...)
// would rename what comes after them.
#include <curses.h>
#include <term.h>

namespace {

using platform::TerminfoEntry;
using platform::terminfo_decode;
using platform::terminfo_entry_flag;
using platform::terminfo_entry_number;
using platform::terminfo_entry_string;
using platform::terminfo_fill;

std::string le16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(int v) { return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF); }

// A compiled entry made by hand: names, flags (bytes), numbers, string
// offsets (-1 absent, -2 cancelled) and the string table.
std::string entry_bytes(bool wide, const std::string& names, const std::string& flags, const std::vector<int>& numbers,
                        const std::vector<int>& offsets, const std::string& table) {
  std::string b = le16(wide ? 01036 : 0432) + le16(static_cast<int>(names.size())) +
                  le16(static_cast<int>(flags.size())) + le16(static_cast<int>(numbers.size())) +
                  le16(static_cast<int>(offsets.size())) + le16(static_cast<int>(table.size()));
  b += names + flags;
  if (b.size() % 2 != 0) b += '\0';
  for (int n : numbers) b += wide ? le32(n) : le16(n);
  for (int o : offsets) b += le16(o);
  return b + table;
}

TEST(TerminfoDecode, SectionsOfBothNumberSizes) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "32-bit numbers" : "16-bit numbers");
    // An odd names size + flags puts a pad byte before the numbers.
    std::string table = std::string("\x1b[H\0\x1b[%i%p1%d;%p2%dH\0", 21);
    std::string bytes = entry_bytes(wide, std::string("t|test\0", 7), std::string("\0\1\0\0\1\xfe", 6),
                                    {80, -1, 24, -2, wide ? 70000 : 65533}, {-1, 0, -2, 4, 30, 19}, table);
    TerminfoEntry e;
    ASSERT_TRUE(terminfo_decode(bytes, e));
    EXPECT_FALSE(terminfo_entry_flag(e, 0));
    EXPECT_TRUE(terminfo_entry_flag(e, 1));
    EXPECT_TRUE(terminfo_entry_flag(e, 4));
    EXPECT_FALSE(terminfo_entry_flag(e, 5));   // cancelled
    EXPECT_FALSE(terminfo_entry_flag(e, 6));   // past the count
    EXPECT_FALSE(terminfo_entry_flag(e, -1));
    EXPECT_EQ(terminfo_entry_number(e, 0), 80);
    EXPECT_EQ(terminfo_entry_number(e, 1), -1);  // absent
    EXPECT_EQ(terminfo_entry_number(e, 2), 24);
    EXPECT_EQ(terminfo_entry_number(e, 3), -1);  // cancelled
    EXPECT_EQ(terminfo_entry_number(e, 4), wide ? 70000 : 65533);
    EXPECT_EQ(terminfo_entry_number(e, 5), -1);
    EXPECT_EQ(terminfo_entry_string(e, 0), "");  // absent
    EXPECT_EQ(terminfo_entry_string(e, 1), "\x1b[H");
    EXPECT_EQ(terminfo_entry_string(e, 2), "");  // cancelled
    EXPECT_EQ(terminfo_entry_string(e, 3), "\x1b[%i%p1%d;%p2%dH");
    EXPECT_EQ(terminfo_entry_string(e, 4), "");  // outside the table
    EXPECT_EQ(terminfo_entry_string(e, 5), "H");  // a string may start anywhere in the table
    EXPECT_EQ(terminfo_entry_string(e, 6), "");
  }
}

TEST(TerminfoDecode, AStringWithoutItsNulIsAbsent) {
  std::string bytes = entry_bytes(false, std::string("t\0", 2), "", {}, {0, 3}, std::string("ab\0cd", 5));
  TerminfoEntry e;
  ASSERT_TRUE(terminfo_decode(bytes, e));
  EXPECT_EQ(terminfo_entry_string(e, 0), "ab");
  EXPECT_EQ(terminfo_entry_string(e, 1), "");
}

TEST(TerminfoDecode, RefusesWhatIsNotAWholeEntry) {
  std::string good = entry_bytes(true, std::string("t\0", 2), "\1", {80}, {0}, std::string("x\0", 2));
  TerminfoEntry e;
  ASSERT_TRUE(terminfo_decode(good, e));
  EXPECT_TRUE(terminfo_entry_flag(e, 0));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut", good.substr(0, 11)},
      {"string table cut", good.substr(0, good.size() - 1)},
      {"wrong magic", le16(0x1234) + good.substr(2)},
      {"negative count", good.substr(0, 4) + le16(-3) + good.substr(6)},
      {"text file", "xterm|xterm terminal emulator,\n\tam, cols#80,\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(terminfo_decode(c.bytes, e));
    EXPECT_FALSE(terminfo_entry_flag(e, 0));
    EXPECT_EQ(terminfo_entry_number(e, 0), -1);
    EXPECT_EQ(terminfo_entry_string(e, 0), "");
  }
  // Bytes past the largest entry are not read: an entry that needs them is
  // cut short.
  std::string big = entry_bytes(false, std::string("t\0", 2), "", {}, {0}, std::string(40000, 'x') + '\0');
  EXPECT_FALSE(terminfo_decode(big, e));
}

TEST(TerminfoFill, ParameterLanguage) {
  struct Case {
    const char* form;
    int p1, p2;
    std::string want;
  } cases[] = {
      {"\x1b[%i%p1%d;%p2%dH", 0, 0, "\x1b[1;1H"},
      {"\x1b[%i%p1%d;%p2%dH", 24, 79, "\x1b[25;80H"},
      {"%i%i%p1%d", 1, 0, "2"},  // %i adds 1 once
      {"%p2%d:%p1%d %p3%d", 7, 9, "9:7 0"},
      {"100%%", 0, 0, "100%"},
      {"%p1%03d|%p1%:-4d|%p1%x|%p1%X|%p1%o|%p1%#x|%p1% d", 26, 0, "026|26  |1a|1A|32|0x1a| 26"},
      {"%p1%5.3d|", 7, 0, "  007|"},
      {"\x1bY%p1%' '%+%c%p2%' '%+%c", 0, 79, "\x1bY o"},
      {"%p1%c", 0, 0, "\200"},  // a NUL would end the string: 0200 stands for it
      {"<%p1%c>", 256, 0, "<"},  // ... but 256 is sent as a NUL, which ends it
      {"%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 3, 0, "33m"},
      {"%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 12, 0, "94m"},
      {"%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 200, 0, "38;5;200m"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;", 1, 1, "A"},  // a condition inside a branch
      {"%?%p1%t%?%p2%tA%eB%;%eC%;", 1, 0, "B"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;", 0, 1, "C"},
      {"%p1%p2%*%d %p1%p2%/%d %p1%p2%m%d %p1%{0}%/%d %p1%{0}%m%d", 7, 2, "14 3 1 0 0"},
      {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%!%d %p1%~%d", 6, 3, "2 7 5 0 -7"},
      {"%p1%p2%=%d%p1%p2%<%d%p1%p2%>%d%p1%p2%A%d%{0}%p2%O%d", 6, 3, "00111"},
      {"%p1%Pa%p2%Pb%gb%ga%-%d", 5, 8, "3"},
      {"%d", 0, 0, "0"},  // an empty stack gives 0
      {"%p1%l%d%p1%s|", 4, 0, "0|"},  // numbers are no strings
      // The old form with no %p pops the parameters in turn; a %i there
      // also rewrites the stack's bottom two, as ncurses does.
      {"%d;%d", 4, 9, "4;9"},
      {"%i%d;%d", 4, 9, "10;5"},
  };
  platform::TerminfoVariables variables;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(terminfo_fill(c.form, c.p1, c.p2, variables), c.want);
  }
  // %PA..%PZ keep their values from one call to the next; %Pa..%Pz do not.
  EXPECT_EQ(terminfo_fill("%p1%PA%p1%Pa", 42, 0, variables), "");
  EXPECT_EQ(terminfo_fill("%gA%d %ga%d", 0, 0, variables), "42 0");
}

TEST(TerminfoFill, PaddingMarksLeftOut) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1b[H\x1b[2J$<50>", "\x1b[H\x1b[2J"}, {"$<2*/>x$<1.5>y", "xy"}, {"$<x>", "$<x>"},
      {"$5", "$5"}, {"$<10", "$<10"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::terminfo_without_padding(c.in), c.out) << c.in;
}

// ---- finding the entry ----------------------------------------------------------

// A scratch folder tree of terminfo databases, each entry telling where it
// was read from by its "cols".
struct Databases {
  std::string root;
  Databases() {
    char pattern[] = "/tmp/terminfo-test-XXXXXX";
    root = mkdtemp(pattern);
  }
  ~Databases() { std::filesystem::remove_all(root); }
  void put(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::string dir = root + "/" + folder + "/" + name[0];
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  static std::string entry(int cols, bool generic = false, bool paper = false) {
    std::string flags(8, '\0');
    flags[6] = generic ? 1 : 0;
    flags[7] = paper ? 1 : 0;
    // Cursor addressing (cup, string 10), which only a screen can use.
    std::vector<int> offsets(11, -1);
    offsets[10] = 0;
    return entry_bytes(false, std::string("t\0", 2), flags, {cols}, offsets, std::string("\x1b[%i%p1%d;%p2%dH\0", 17));
  }
};

TEST(TerminfoLoad, FolderOrderAndNames) {
  Databases d;
  d.put("env", "only-env", Databases::entry(1));
  d.put("env", "both", Databases::entry(1));
  d.put("home/.terminfo", "both", Databases::entry(2));
  d.put("home/.terminfo", "home-dirs", Databases::entry(2));
  d.put("dirs1", "home-dirs", Databases::entry(3));
  d.put("dirs1", "dirs", Databases::entry(3));
  d.put("dirs2", "dirs", Databases::entry(4));
  d.put("dirs2", "second", Databases::entry(4));
  d.put("env", "broken", "not an entry");
  d.put("dirs2", "broken", Databases::entry(5));
  d.put("env", "generic", Databases::entry(6, true));
  d.put("env", "hardcopy", Databases::entry(7, false, true));
  d.put("env", "x", Databases::entry(8));
  setenv("TERMINFO", (d.root + "/env").c_str(), 1);
  setenv("HOME", (d.root + "/home").c_str(), 1);
  setenv("TERMINFO_DIRS", (d.root + "/dirs1:" + d.root + "/dirs2").c_str(), 1);
  unsetenv("COLUMNS");
  struct Case {
    std::string term;
    int cols;  // 0: not loaded
  } cases[] = {
      {"only-env", 1}, {"both", 1}, {"home-dirs", 2}, {"dirs", 3}, {"second", 4},
      {"broken", 5},     // an unreadable entry: the next folder's
      {"generic", 6},    {"hardcopy", 7},  // read, but they cannot address a screen (below)
      {"nosuchterm", 0}, {"", 0}, {".", 0}, {"..", 0},
      {"../env/x/x", 0}, {d.root + "/env/x/x", 0}, {"x/x", 0},  // a name, never a path
      {std::string(513, 'x'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term.substr(0, 40));
    setenv("TERM", c.term.c_str(), 1);
    ASSERT_EQ(platform::terminfo_load(), c.cols != 0);
    if (c.cols != 0) {
      EXPECT_EQ(platform::terminfo_number("cols"), c.cols);
      bool paper = c.term == "generic" || c.term == "hardcopy";
      EXPECT_EQ(platform::terminal_capabilities().cup.empty(), paper);
    }
  }
  unsetenv("TERM");
  EXPECT_FALSE(platform::terminfo_load());
  unsetenv("TERMINFO");
  unsetenv("TERMINFO_DIRS");
}

TEST(TerminfoLoad, SizeForATerminalThatCannotTellIt) {
  Databases d;
  d.put("db", "sized", Databases::entry(132));
  d.put("db", "unsized", Databases::entry(-1));
  setenv("TERMINFO", (d.root + "/db").c_str(), 1);
  unsetenv("LINES");
  unsetenv("COLUMNS");
  setenv("TERM", "sized", 1);
  ASSERT_TRUE(platform::terminfo_load());
  EXPECT_EQ(platform::terminfo_number("cols"), 132);
  EXPECT_EQ(platform::terminfo_number("lines"), 24);
  setenv("TERM", "unsized", 1);
  setenv("LINES", "30", 1);
  ASSERT_TRUE(platform::terminfo_load());
  EXPECT_EQ(platform::terminfo_number("cols"), 80);
  EXPECT_EQ(platform::terminfo_number("lines"), 30);
  setenv("COLUMNS", "100", 1);
  setenv("TERM", "sized", 1);
  ASSERT_TRUE(platform::terminfo_load());
  EXPECT_EQ(platform::terminfo_number("cols"), 100);
  EXPECT_EQ(platform::terminfo_number("colors"), -1);
  unsetenv("LINES");
  unsetenv("COLUMNS");
  unsetenv("TERMINFO");
}

// The window's title of the installed entries: set only where the title
// the terminal had can come back at the end, from the terminal's stack of
// titles (xterm's push and pop) or by switching its own status line off.
TEST(TerminfoDatabase, TheTitleIsSetOnlyWhereItCanBePutBack) {
  unsetenv("TERMINFO");
  unsetenv("TERMINFO_DIRS");
  setenv("HOME", "/nonexistent", 1);
  struct Case {
    const char* term;
    const char* title_start;  // "" for no title
    bool stack;
    const char* title_off;
  } cases[] = {
      {"xterm-256color", "\x1b]2;", true, ""},  // no status line in its entry: xterm's sequence
      {"tmux-256color", "\x1b]0;", true, ""},
      {"kitty", "\x1b]2;", true, ""},
      {"alacritty", "\x1b]2;", true, ""},
      {"rxvt-unicode", "", false, ""},  // an OSC title, but no stack to put the old one back from
      {"st-256color", "", false, ""},
      {"putty", "", false, ""},
      {"wy50", "\x1b" "F", false, "\x1b" "F\r"},  // a status line of its own
      {"linux", "", false, ""},
      {"vt100", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    setenv("TERM", c.term, 1);
    ASSERT_TRUE(platform::terminfo_load());
    platform::Capabilities caps = platform::terminal_capabilities();
    EXPECT_EQ(caps.title_start, c.title_start);
    EXPECT_EQ(caps.title_stack, c.stack);
    EXPECT_EQ(caps.title_off, c.title_off);
    EXPECT_EQ(caps.title_end.empty(), caps.title_start.empty());
  }
  unsetenv("TERM");
}

// ---- the installed database against ncurses ----------------------------------

// Every entry of the database folders this machine has: its name and the
// folder it is read from.
std::vector<std::pair<std::string, std::string>> installed_entries() {
  std::vector<std::pair<std::string, std::string>> entries;
  std::map<std::string, bool> seen;
  for (const char* folder : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    DIR* top = opendir(folder);
    if (top == nullptr) continue;
    while (dirent* letter = readdir(top)) {
      std::string sub = std::string(folder) + "/" + letter->d_name;
      if (letter->d_name[0] == '.' || std::string(letter->d_name).size() != 1) continue;
      DIR* d = opendir(sub.c_str());
      if (d == nullptr) continue;
      while (dirent* f = readdir(d)) {
        std::string name = f->d_name;
        if (name[0] == '.' || name[0] != letter->d_name[0] || seen[name]) continue;
        seen[name] = true;
        entries.emplace_back(name, folder);
      }
      closedir(d);
    }
    closedir(top);
  }
  return entries;
}

// A string capability that ncurses' tiparm would take a string parameter
// for (%s, %l): left out, since the programs pass numbers only.
bool takes_string_parameter(const char* s) {
  for (const char* p = s; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    while (*p != 0 && std::string("-+# .:0123456789").find(*p) != std::string::npos) ++p;
    if (*p == 's' || *p == 'l') return true;
    if (*p == 0) break;
  }
  return false;
}

TEST(TerminfoDatabase, EveryEntryReadsAsNcursesReadsIt) {
  auto entries = installed_entries();
  ASSERT_GT(entries.size(), 40u) << "no terminfo database found";
  // The capabilities the terminal backend asks for by name.
  const char* strings[] = {"cup", "clear", "sgr0", "el", "bold", "blink", "rev", "smul", "smcup", "rmcup",
                           "smkx", "rmkx", "civis", "cnorm", "smacs", "rmacs", "enacs", "acsc", "cud1", "cuu1",
                           "cuf1", "cub1", "cr", "cud", "cuu", "cuf", "cub", "hpa", "vpa", "setaf", "setab",
                           "setf", "setb", "tsl", "fsl", "dsl", "kf1", "kf2", "kf3", "kf4", "kf5", "kf6",
                           "kf7", "kf8", "kf9", "kf10", "kf11", "kf12"};
  const std::pair<int, int> parameters[] = {{0, 0}, {1, 2}, {7, 8}, {15, 16}, {24, 79}, {255, 1}};
  int null_fd = open("/dev/null", O_RDWR);
  unsetenv("LINES");
  unsetenv("COLUMNS");
  unsetenv("TERMINFO_DIRS");
  setenv("HOME", "/nonexistent", 1);
  size_t checked = 0, filled = 0;
  for (const auto& [name, folder] : entries) {
    SCOPED_TRACE(folder + "/" + name);
    setenv("TERMINFO", folder.c_str(), 1);
    setenv("TERM", name.c_str(), 1);
    int status = 0;
    bool theirs = setupterm(name.c_str(), null_fd, &status) == OK;
    ASSERT_TRUE(platform::terminfo_load());
    if (!theirs) {
      // A generic or hard-copy entry, which ncurses refuses: read, with no
      // way to address a screen.
      ASSERT_TRUE(platform::terminal_capabilities().cup.empty());
      if (cur_term != nullptr) del_curterm(cur_term);
      continue;
    }

    // Every standard capability of the entry, by index, from its bytes.
    std::string path = folder + "/" + name[0] + "/" + name;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TerminfoEntry e;
    ASSERT_TRUE(terminfo_decode(bytes, e));
    platform::TerminfoVariables variables;  // a new terminal's, as ncurses starts one
    for (int i = 0; boolnames[i] != nullptr; ++i)
      ASSERT_EQ(terminfo_entry_flag(e, i), tigetflag(boolnames[i]) > 0) << boolnames[i];
    for (int i = 0; numnames[i] != nullptr; ++i) {
      std::string n = numnames[i];
      if (n == "lines" || n == "cols") continue;  // ncurses puts its idea of the size there
      int v = tigetnum(numnames[i]);
      ASSERT_EQ(terminfo_entry_number(e, i), v < 0 ? -1 : v) << n;
    }
    for (int i = 0; strnames[i] != nullptr; ++i) {
      char* s = tigetstr(strnames[i]);
      bool present = s != nullptr && s != reinterpret_cast<char*>(-1);
      ASSERT_EQ(terminfo_entry_string(e, i), present ? std::string(s) : "") << strnames[i];
      // Every parameterised string filled in as tiparm fills it.
      if (present && std::string(s).find('%') != std::string::npos && !takes_string_parameter(s)) {
        for (auto [p1, p2] : parameters) {
          char* made = tiparm(s, p1, p2, 0, 0, 0, 0, 0, 0, 0);
          ASSERT_EQ(terminfo_fill(s, p1, p2, variables), made != nullptr ? std::string(made) : "")
              << strnames[i] << " " << p1 << "," << p2;
          ++filled;
        }
      }
    }

    // The names the backend asks for, through the reader as the programs use it.
    for (const char* n : strings) {
      char* s = tigetstr(n);
      bool present = s != nullptr && s != reinterpret_cast<char*>(-1);
      ASSERT_EQ(platform::terminfo_string(n), present ? platform::terminfo_without_padding(s) : "") << n;
    }
    ASSERT_EQ(platform::terminfo_flag("am"), tigetflag("am") > 0);
    ASSERT_EQ(platform::terminfo_flag("xenl"), tigetflag("xenl") > 0);
    ASSERT_EQ(platform::terminfo_flag("hs"), tigetflag("hs") > 0);
    ASSERT_EQ(platform::terminfo_number("colors"), tigetnum("colors") < 0 ? -1 : tigetnum("colors"));
    ASSERT_EQ(platform::terminfo_number("lines"), tigetnum("lines"));
    ASSERT_EQ(platform::terminfo_number("cols"), tigetnum("cols"));
    del_curterm(cur_term);
    ++checked;
  }
  close(null_fd);
  RecordProperty("entries", static_cast<int>(checked));
  std::printf("%zu entries checked, %zu strings filled in\n", checked, filled);
}

}  // namespace
