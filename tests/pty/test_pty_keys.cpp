// Keys typed on a real terminal: a name with accents reaches the test disk
// in code page 437, as a PC with a national keyboard types it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pty_session.h"

namespace {

using pty::Options;
using pty::ScratchDir;
using pty::Session;
using pty::screen_shows;

constexpr int kExitEsc = 157;

const std::string kTestProgram = AS_MN1_PATH;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct NameCase {
  const char* what;
  const char* lang;
  bool latin1;             // the terminal shows bytes as Latin-1
  std::string typed;       // the bytes the terminal sends
  std::string shown;       // the name field as the terminal shows it (UTF-8)
  std::string stored;      // the record's name line, code page 437
};

const NameCase kNames[] = {
    // UTF-8: each letter becomes its code page 437 byte; the emphasis switch,
    // a box-drawing shade, a currency sign, a character code page 437 lacks
    // and the glyph of a control byte are not taken into the name.
    {"UTF-8 terminal", "C.UTF-8", false, "Zo{\xC3\xAB\xE2\x96\x91 \xC3\x85\xC2\xA3ngstr\xE2\x82\xAC\xC3\xB6\xE2\x98\xBAm",
     "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "Zo\x89 \x8Fngstr\x94m\r\n"},
    // A Latin-1 locale's bytes are its letters, typed and shown back in
    // Latin-1 (the locale need not be installed: its name says the set);
    // the currency sign, which code page 437 lacks, is not taken.
    {"Latin-1 terminal", "fr_FR.ISO-8859-1", true, "Ren\xE9\xA4" "e M\xFC\xF1oz", "Ren\xC3\xA9" "e M\xC3\xBC\xC3\xB1oz",
     "Ren\x82" "e M\x81\xA4oz\r\n"},
    // The first and last letters of each range of code page 437 that a name
    // takes (0x80..0x9A, 0xA0..0xA5, 0xE1), and the signs right after two of
    // them (0x9B, 0xA6), which it does not.
    {"ends of the letter ranges", "C.UTF-8", false, "\xC3\x87\xC3\x9C\xC2\xA2\xC3\xA1\xC3\x91\xC2\xAA\xC3\x9F",
     "\xC3\x87\xC3\x9C\xC3\xA1\xC3\x91\xC3\x9F", "\x80\x9A\xA0\xA5\xE1\r\n"},
    // In the C locale bytes beyond ASCII belong to no character set: they
    // are dropped.
    {"C locale", "C", false, "Zo\xEB \xC5" "ngstr\xF6" "m", "Zo ngstrm", "Zo ngstrm\r\n"},
};

TEST(PtyKeys, ANameWithAccentsIsStoredInCodePage437) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.what);
    ScratchDir disk;
    disk.write("science1.txt", "ACT SCIENCE\r\n");
    Options options;
    options.dir = disk.path();
    options.lang = c.lang;
    options.latin1 = c.latin1;
    Session s;
    s.start({kTestProgram}, options);
    ASSERT_TRUE(s.wait_until([&] { return screen_shows(s, "NEW STUDENT: TYPE YOUR NAME"); })) << s.output();
    s.send(c.typed);
    // The name field, on screen row 20 between blanks.
    ASSERT_TRUE(s.wait_until([&] { return s.row(20).find("    " + c.shown + "    ") != std::string::npos; }))
        << s.row(20);
    s.send("\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_shows(s, "QUESTION  1 OF 40"); }));
    s.send("\x1b");
    EXPECT_EQ(s.wait_exit(), kExitEsc);
    std::string record = file_bytes(disk.file("ss_act.dat"));
    EXPECT_EQ(record.substr(0, c.stored.size()), c.stored);
  }
}

}  // namespace
