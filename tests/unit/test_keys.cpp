// The terminal key decoder, over the byte strings real terminals send.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/keydecode.h"
#include "platform/platform.h"

namespace {

using platform::Decoded;
using platform::decode_key;
using platform::key_name;
namespace key = platform::key;

// The bytes in a readable form for failure messages: "\e[1;5A".
std::string shown(const std::string& bytes) {
  std::string out;
  // The loop variable is unsigned char so that bytes from 0x80 up stay 0x80 to 0xFF. As a signed
  // char 0xC3 would widen to a negative int, miss the range tests' meaning and print as FFFFFFC3.
  for (unsigned char b : bytes) {
    char hex[8];
    if (b == 0x1B) {
      out += "\\e";
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      // A byte takes four characters and the closing NUL, so five of the eight places are used.
      // The carriage return 0x0D, for example, comes out as \x0D, and DEL (0x7F) takes this branch
      // too.
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

// Turns a status into words, so that a failed comparison prints "drop" against "key" instead of
// two bare numbers.
std::string status_name(Decoded::Status s) {
  switch (s) {
    case Decoded::kKey: return "key";
    case Decoded::kDrop: return "drop";
    case Decoded::kIncomplete: return "incomplete";
    case Decoded::kKeyboardFlags: return "keyboard flags";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, which lets
  // a compiler warn when a new status is added without a name here.
  return "?";
}

// Decodes with no terminal strings or character set given, so the tables below hold for the
// decoder's default keys. The length comes from size(), not from a terminator, which is what lets
// a NUL byte (ctrl-@) reach the decoder.
Decoded decode(const std::string& bytes, bool more_may_come) {
  return decode_key(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), more_may_come);
}

// One byte string that is exactly one key, whether or not more may come.
struct KeyCase {
  const char* what;
  // A std::string and not a char pointer, because the ctrl-@ case is one NUL byte, which a C
  // string would show as empty.
  std::string bytes;
  // The PC keyboard's form of a key: scan code in the high byte, character in the low one. So
  // 0x1E61 is scan code 0x1E with 'a' (0x61), ctrl-a keeps the scan code as 0x1E01, and alt-a has
  // no character and is 0x1E00.
  uint16_t code;
};

void expect_key(const KeyCase& c, bool more_may_come) {
  Decoded d = decode(c.bytes, more_may_come);
  // The trace covers the expectations after it in this scope, so each failure names the table row,
  // its bytes and which of the two passes it was.
  SCOPED_TRACE(std::string(c.what) + ": \"" + shown(c.bytes) + "\"" +
               (more_may_come ? " (more may come)" : ""));
  EXPECT_EQ(status_name(d.status), "key");
  // Codes are compared by their key names so that a failure reads as keys and not as hexadecimal.
  EXPECT_STREQ(key_name(d.code), key_name(c.code));
  // The whole string must be taken: a shorter count would leave the tail of a sequence to be read
  // as typed characters.
  EXPECT_EQ(d.used, c.bytes.size());
}

// Each row must be complete in itself, as it is decoded under both settings of more_may_come;
// anything that depends on the setting belongs in kCases. A literal such as "\x1B" "a" is split
// because a hex escape takes every hex digit that follows, so "\x1Ba" would be one escape. The
// modifier number in a sequence is 1 plus shift 1, alt 2, ctrl 4 and meta 8: 5 is ctrl, 6 is ctrl
// with shift, 9 is meta.
const KeyCase kKeys[] = {
    // characters
    {"lower letter", "a", 0x1E61},
    {"upper letter", "Z", 0x2C5A},
    {"digit", "7", 0x0837},
    {"punctuation", "!", 0x0221},
    {"punctuation", "/", 0x352F},
    {"punctuation", "~", 0x297E},
    {"space", " ", key::kSpace},
    {"ctrl letter", "\x01", 0x1E01},
    {"ctrl letter", "\x1A", 0x2C1A},
    {"ctrl-@", std::string(1, '\0'), 0x0300},
    {"ctrl-\\", "\x1C", 0x2B1C},
    {"ctrl-_", "\x1F", 0x0C1F},
    {"enter", "\r", key::kEnter},
    {"tab", "\t", key::kTab},
    {"backspace DEL", "\x7F", key::kBackspace},
    {"backspace BS", "\x08", key::kBackspace},
    // Alt with a character
    {"alt letter", "\x1B" "a", 0x1E00},
    {"alt upper letter", "\x1B" "X", 0x2D00},
    {"alt digit", "\x1B" "1", 0x7800},
    {"alt minus", "\x1B-", 0x8200},
    {"alt enter", "\x1B\r", 0x1C00},
    // cursor keys: CSI (normal mode), SS3 (application mode)
    {"up csi", "\x1B[A", key::kUp},
    {"down csi", "\x1B[B", key::kDown},
    {"right csi", "\x1B[C", key::kRight},
    {"left csi", "\x1B[D", key::kLeft},
    {"up ss3", "\x1BOA", key::kUp},
    {"down ss3", "\x1BOB", key::kDown},
    {"right ss3", "\x1BOC", key::kRight},
    {"left ss3", "\x1BOD", key::kLeft},
    {"home xterm", "\x1B[H", key::kHome},
    {"end xterm", "\x1B[F", key::kEnd},
    {"home ss3", "\x1BOH", key::kHome},
    {"end ss3", "\x1BOF", key::kEnd},
    {"home vt220/tmux", "\x1B[1~", key::kHome},
    {"end vt220/tmux", "\x1B[4~", key::kEnd},
    {"home rxvt", "\x1B[7~", key::kHome},
    {"end rxvt", "\x1B[8~", key::kEnd},
    {"insert", "\x1B[2~", key::kInsert},
    {"delete", "\x1B[3~", key::kDelete},
    {"page up", "\x1B[5~", key::kPageUp},
    {"page down", "\x1B[6~", key::kPageDown},
    {"shift-tab", "\x1B[Z", key::kShiftTab},
    // function keys: xterm/VTE (SS3 and CSI ~), rxvt (CSI 11~..), Linux console
    {"F1 ss3", "\x1BOP", key::kF1},
    {"F2 ss3", "\x1BOQ", key::kF2},
    {"F3 ss3", "\x1BOR", key::kF3},
    {"F4 ss3", "\x1BOS", key::kF4},
    {"F1 rxvt", "\x1B[11~", key::kF1},
    {"F4 rxvt", "\x1B[14~", key::kF4},
    {"F5", "\x1B[15~", key::kF5},
    {"F6", "\x1B[17~", key::kF6},
    {"F7", "\x1B[18~", key::kF7},
    {"F8", "\x1B[19~", key::kF8},
    {"F9", "\x1B[20~", key::kF9},
    {"F10", "\x1B[21~", key::kF10},
    {"F11", "\x1B[23~", key::kF11},
    {"F12", "\x1B[24~", key::kF12},
    {"F1 linux", "\x1B[[A", key::kF1},
    {"F5 linux", "\x1B[[E", key::kF5},
    // modifier forms
    {"shift-F12 xterm", "\x1B[24;2~", key::kShiftF12},
    {"shift-F12 rxvt", "\x1B[24$", key::kShiftF12},
    {"shift-F1 xterm", "\x1B[1;2P", 0x5400},
    {"ctrl-F9 xterm", "\x1B[20;5~", 0x6600},
    {"alt-F4 xterm", "\x1B[1;3S", 0x6B00},
    {"shift-F3 linux F13", "\x1B[25~", 0x5600},
    {"ctrl-up", "\x1B[1;5A", 0x8D00},
    {"ctrl-left", "\x1B[1;5D", 0x7300},
    {"ctrl-right rxvt", "\x1BOc", 0x7400},
    {"alt-down", "\x1B[1;3B", 0xA000},
    {"shift-up is up", "\x1B[1;2A", key::kUp},
    {"shift-up rxvt", "\x1B[a", key::kUp},
    {"ctrl-shift-left is ctrl-left", "\x1B[1;6D", 0x7300},
    {"meta-up counts as alt", "\x1B[1;9A", 0x9800},
    {"ctrl-home", "\x1B[1;5H", 0x7700},
    {"ctrl-page-down", "\x1B[6;5~", 0x7600},
    {"ctrl-delete rxvt", "\x1B[3^", 0x9300},
    {"ctrl-a csi u", "\x1B[97;5u", 0x1E01},
    {"ctrl-i csi u keeps its letter", "\x1B[105;5u", 0x1709},
    {"shift-tab csi u", "\x1B[9;2u", key::kShiftTab},
    {"shift-a csi u", "\x1B[97;2u", 0x1E41},
    {"enter csi u", "\x1B[13u", key::kEnter},
    // the keyboard protocol that tells ESC apart (kitty's disambiguate mode)
    {"esc csi u", "\x1B[27u", key::kEsc},
    {"alt-x csi u", "\x1B[120;3u", 0x2D00},
    {"keypad 0 csi u", "\x1B[57399u", 0x5230},
    {"keypad enter csi u", "\x1B[57414u", 0x1C0D},
    {"keypad left csi u", "\x1B[57417u", key::kLeft},
    {"ctrl keypad delete csi u", "\x1B[57426;5u", 0x9300},
    {"ctrl-enter modifyOtherKeys", "\x1B[27;5;13~", 0x1C0A},
    // keypad in application mode
    {"keypad enter", "\x1BOM", key::kEnter},
    {"keypad 8", "\x1BOx", 0x4838},
    {"keypad minus", "\x1BOm", 0x4A2D},
    // UTF-8 characters: the code page 437 byte, scan code 0 (Alt and keypad)
    {"e diaeresis, 2 bytes", "\xC3\xAB", 0x0089},
    {"A ring, 2 bytes", "\xC3\x85", 0x008F},
    {"o diaeresis, 2 bytes", "\xC3\xB6", 0x0094},
    {"sharp s, 2 bytes", "\xC3\x9F", 0x00E1},
    {"no-break space is the last byte", "\xC2\xA0", 0x00FF},
    {"peseta sign, 3 bytes", "\xE2\x82\xA7", 0x009E},
    {"light shade is the first box byte", "\xE2\x96\x91", 0x00B0},
};

// A finished sequence must be reported at once even if more bytes may follow, or a key would wait
// for the next one to be pressed.
TEST(DecodeKey, EveryKeyWhetherOrNotMoreMayCome) {
  for (const KeyCase& c : kKeys) {
    expect_key(c, false);
    expect_key(c, true);
  }
}

// Byte strings that are not one whole key as they stand.
struct Case {
  const char* what;
  std::string bytes;
  // Decides what an unfinished sequence means. ESC [ waits while more may come, and is Alt-[
  // (0x1A00, two bytes) once nothing more does.
  bool more_may_come;
  Decoded::Status status;
  // A keyboard flags report carries its number here as well: 1 for ESC [ ? 1 u, 0 for ESC [ ? 0 u.
  uint16_t code;  // for kKey
  // Checked for a flags report too. For kIncomplete the 0 in the table is only a filler that no
  // expectation reads.
  size_t used;    // for kKey and kDrop
};

// The counts of dropped bytes are what keeps the decoder in step with the input. In ESC [ 2 CR x
// only three bytes go, so the carriage return is still there to be read as Enter. An overlong
// form, a surrogate or a lead byte beyond the Unicode range loses just its first byte, and the
// continuation bytes after it are then strays to be dropped by later calls.
const Case kCases[] = {
    {"nothing yet", "", true, Decoded::kIncomplete, 0, 0},
    {"lone ESC, more may come", "\x1B", true, Decoded::kIncomplete, 0, 0},
    {"lone ESC, nothing more", "\x1B", false, Decoded::kKey, key::kEsc, 1},
    {"ESC ESC is ESC, then the next", "\x1B\x1B[A", true, Decoded::kKey, key::kEsc, 1},
    {"ESC then a UTF-8 character", "\x1B\xC3\xA9", true, Decoded::kKey, key::kEsc, 1},
    {"CSI prefix", "\x1B[", true, Decoded::kIncomplete, 0, 0},
    {"CSI prefix alone is Alt-[", "\x1B[", false, Decoded::kKey, 0x1A00, 2},
    {"CSI with parameters so far", "\x1B[24;", true, Decoded::kIncomplete, 0, 0},
    {"CSI cut short is dropped", "\x1B[24;", false, Decoded::kDrop, 0, 5},
    {"SS3 prefix", "\x1BO", true, Decoded::kIncomplete, 0, 0},
    {"SS3 prefix alone is Alt-O", "\x1BO", false, Decoded::kKey, 0x1800, 2},
    {"linux console prefix", "\x1B[[", true, Decoded::kIncomplete, 0, 0},
    {"two keys: the first", "\x1B[Bq", true, Decoded::kKey, key::kDown, 3},
    {"two keys: letters", "ab", true, Decoded::kKey, 0x1E61, 1},
    {"ESC before a key", "\x1B\x1B", false, Decoded::kKey, key::kEsc, 1},
    {"UTF-8 character, then a key", "\xC3\xA9x", true, Decoded::kKey, 0x0082, 2},
    {"UTF-8 split across reads", "\xC3", true, Decoded::kIncomplete, 0, 0},
    {"UTF-8 of 3 bytes split after 2", "\xE2\x82", true, Decoded::kIncomplete, 0, 0},
    // dropped whole
    {"UTF-8 without a code page byte: euro sign", "\xE2\x82\xAC", true, Decoded::kDrop, 0, 3},
    {"UTF-8 of a control byte's glyph: smiling face", "\xE2\x98\xBA", true, Decoded::kDrop, 0, 3},
    {"UTF-8 of DEL's glyph: house", "\xE2\x8C\x82", true, Decoded::kDrop, 0, 3},
    {"UTF-8 four bytes", "\xF0\x9F\x98\x80", false, Decoded::kDrop, 0, 4},
    {"UTF-8 cut short", "\xE2\x82", false, Decoded::kDrop, 0, 2},
    {"UTF-8 lead byte cut short", "\xC3", false, Decoded::kDrop, 0, 1},
    // malformed: dropped up to the byte that breaks it
    {"stray continuation byte", "\x82" "a", true, Decoded::kDrop, 0, 1},
    {"UTF-8 broken by ASCII", "\xE2" "a", true, Decoded::kDrop, 0, 1},
    {"UTF-8 broken after 2 bytes", "\xE2\x82" "a", true, Decoded::kDrop, 0, 2},
    {"overlong 2-byte e acute", "\xC1\xA9", true, Decoded::kDrop, 0, 1},
    {"overlong 3-byte e acute", "\xE0\x83\xA9", true, Decoded::kDrop, 0, 1},
    {"surrogate", "\xED\xA0\x80", true, Decoded::kDrop, 0, 1},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", true, Decoded::kDrop, 0, 1},
    {"8-bit Latin-1 e diaeresis", "\xEB" "x", true, Decoded::kDrop, 0, 1},
    {"8-bit byte that no UTF-8 starts with", "\xFF", true, Decoded::kDrop, 0, 1},
    {"unknown CSI key number", "\x1B[99~", true, Decoded::kDrop, 0, 5},
    {"bracketed paste start", "\x1B[200~", true, Decoded::kDrop, 0, 6},
    {"focus in", "\x1B[I", true, Decoded::kDrop, 0, 3},
    {"private CSI", "\x1B[?1;2c", true, Decoded::kDrop, 0, 7},
    {"CSI with an intermediate", "\x1B[1 q", true, Decoded::kDrop, 0, 5},
    {"unknown SS3", "\x1BOz", true, Decoded::kDrop, 0, 3},
    {"CSI u without a PC key", "\x1B[8364u", true, Decoded::kDrop, 0, 7},
    {"ctrl-digit has no PC key", "\x1B[49;5u", true, Decoded::kDrop, 0, 7},
    {"shift keypad 5 has no PC key", "\x1B[57404;2u", true, Decoded::kDrop, 0, 10},
    {"the keyboard protocol's flags", "\x1B[?1u", true, Decoded::kKeyboardFlags, 1, 5},
    {"the keyboard protocol off", "\x1B[?0u", false, Decoded::kKeyboardFlags, 0, 5},
    {"another report with a question mark", "\x1B[?1;2c", false, Decoded::kDrop, 0, 7},
    {"CSI broken by a control byte", "\x1B[2\rx", true, Decoded::kDrop, 0, 3},
    {"keypad with a modifier", "\x1BO5x", true, Decoded::kDrop, 0, 4},
};

TEST(DecodeKey, PrefixesDropsAndSeveralKeys) {
  for (const Case& c : kCases) {
    Decoded d = decode(c.bytes, c.more_may_come);
    SCOPED_TRACE(std::string(c.what) + ": \"" + shown(c.bytes) + "\"" +
                 (c.more_may_come ? " (more may come)" : ""));
    // The status is compared for every row, while code and used are compared below only where the
    // expected status gives them a meaning.
    EXPECT_EQ(status_name(d.status), status_name(c.status));
    if (c.status == Decoded::kKey) {
      EXPECT_STREQ(key_name(d.code), key_name(c.code));
    }
    // Compared as a plain number, since the code is a set of flags here and has no key name.
    if (c.status == Decoded::kKeyboardFlags) {
      EXPECT_EQ(d.code, c.code);
    }
    if (c.status != Decoded::kIncomplete) {
      EXPECT_EQ(d.used, c.used);
    }
  }
}

// Feeding a whole buffer decodes every key in order: the loop the terminal
// backend runs over what one read() gave.
TEST(DecodeKey, ABufferOfSeveralKeysDecodesInOrder) {
  // Eight items in 23 bytes: shift-F12 (7 bytes), x, e acute (2), down (3), an unknown CSI number
  // (5), the euro sign (3), Enter and a lone ESC. The unknown number and the euro sign are
  // dropped, which leaves six keys.
  const std::string input = "\x1B[24;2~x\xC3\xA9\x1BOB\x1B[99~\xE2\x82\xAC\r\x1B";
  const uint16_t expected[] = {key::kShiftF12, 0x2D78, 0x0082, key::kDown, key::kEnter, key::kEsc};
  std::vector<uint16_t> got;
  size_t at = 0;
  // Each round decodes from the first byte not yet used, so a wrong count in one item shifts all
  // that come after it and shows up in the list of keys.
  while (at < input.size()) {
    // Nothing more is to come, so the ESC at the very end counts as the Esc key instead of an
    // unfinished sequence.
    Decoded d = decode(input.substr(at), false);
    ASSERT_NE(d.status, Decoded::kIncomplete);
    // An ASSERT and not an EXPECT: with used at 0 the position would never move and the loop would
    // not end.
    ASSERT_GT(d.used, 0u);
    // Dropped items add no key, but their bytes are still stepped over below.
    if (d.status == Decoded::kKey) got.push_back(d.code);
    at += d.used;
  }
  // Must stop the test on a mismatch, because the loop below indexes both lists by the length of
  // got.
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_STREQ(key_name(got[i]), key_name(expected[i])) << i;
}

// Every byte 0x80..0xFF of code page 437 is typed as the UTF-8 form of its
// glyph, from the one table the screen is drawn with.
TEST(DecodeKey, EveryUpperCodePageByteFromItsGlyph) {
  // An int, as an 8-bit counter would wrap from 0xFF to 0 and never pass the end of the range.
  for (int b = 0x80; b <= 0xFF; ++b) {
    // Four bytes hold the longest UTF-8 form. No terminator is counted on, so the string below is
    // built from the length.
    char utf8[4];
    size_t n = platform::utf8_encode(platform::kCp437ToUnicode[b], utf8);
    std::string bytes(utf8, n);
    SCOPED_TRACE(shown(bytes));
    // More may come, yet a finished character must not wait for it.
    Decoded d = decode(bytes, true);
    EXPECT_EQ(status_name(d.status), "key");
    // Equality with b checks both halves of the code: the low byte is the code page byte and the
    // scan code is 0. For b = 0x89 the bytes are C3 AB, the code is 0x0089 and used is 2. It also
    // means that no two upper bytes may share a glyph, since one of them would come back as the
    // other.
    EXPECT_EQ(d.code, b);
    EXPECT_EQ(d.used, n);
  }
}

// A terminal's own function key strings come first (vt100 sends ESC O w
// for F9, which elsewhere is keypad 7), and a Latin-1 terminal's bytes are
// its letters.
TEST(DecodeKey, TheTerminalsOwnKeysAndCharacterSet) {
  platform::TerminalKeys vt100;
  // The index is the function key's number less one, so 8 is F9.
  vt100.function_keys[8] = "\x1bOw";   // kf9
  vt100.function_keys[7] = "\x1bOl";   // kf8
  vt100.function_keys[0] = "\x1bOP";   // kf1, as every terminal sends it
  vt100.function_keys[11] = "\x01@";   // a string without ESC is no key of its own
  // The table starts at byte 0x80, hence the offset: 0xE9 is stored at 0x69. In Latin-1 a byte's
  // value is its Unicode number, so the byte itself is the entry. Bytes 0x80 to 0x9F are not set
  // here, and the case with 0x85 expects such a byte to be dropped.
  for (int b = 0xA0; b <= 0xFF; ++b) vt100.charset.high[b - 0x80] = static_cast<char32_t>(b);  // Latin-1
  // Same as decode(), but with the terminal's own strings and character set. It holds vt100 by
  // reference, so it sees the entries as they stand when it is called.
  auto with = [&](const std::string& bytes, bool more) {
    return decode_key(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), more, vt100);
  };
  // The rows pair with the default tables above: 0xFF, dropped there, is y diaeresis here, and C4
  // 80 gives A diaeresis from its first byte alone, because with this character set a byte is a
  // letter and not the start of a UTF-8 sequence.
  struct OwnCase {
    const char* what;
    std::string bytes;
    bool more;
    Decoded::Status status;
    uint16_t code;
    size_t used;
  } own_cases[] = {
      {"kf9", "\x1bOw", true, Decoded::kKey, key::kF9, 3},
      {"kf9, then a key", "\x1bOwa", false, Decoded::kKey, key::kF9, 3},
      {"kf8", "\x1bOl", false, Decoded::kKey, key::kF8, 3},
      {"kf1", "\x1bOP", false, Decoded::kKey, key::kF1, 3},
      {"the start of kf9", "\x1bO", true, Decoded::kIncomplete, 0, 0},
      {"keypad 8, no key of the terminal", "\x1bOx", false, Decoded::kKey, 0x4838, 3},
      {"a string without ESC", "\x01@", false, Decoded::kKey, 0x1E01, 1},
      {"e acute", "\xE9", false, Decoded::kKey, 0x82, 1},
      {"n tilde", "\xF1", true, Decoded::kKey, 0xA4, 1},
      {"y diaeresis, the last byte", "\xFF", false, Decoded::kKey, 0x98, 1},
      {"currency sign: not in code page 437", "\xA4", false, Decoded::kDrop, 0, 1},
      {"a C1 control", "\x85", false, Decoded::kDrop, 0, 1},
      {"A diaeresis, a UTF-8 lead byte elsewhere", "\xC4\x80", false, Decoded::kKey, 0x8E, 1},
  };
  for (const OwnCase& c : own_cases) {
    SCOPED_TRACE(c.what);
    Decoded d = with(c.bytes, c.more);
    EXPECT_EQ(status_name(d.status), status_name(c.status));
    if (c.status == Decoded::kKey) {
      EXPECT_STREQ(key_name(d.code), key_name(c.code));
    }
    // Checked for every status, unlike in the test of kCases: the start of F9's string must leave
    // its two bytes unused, so the row expects 0.
    EXPECT_EQ(d.used, c.used);
  }
  // Without the terminal's strings ESC O w is keypad 7, as before.
  EXPECT_EQ(decode("\x1bOw", false).code, 0x4737);
}

// Whatever the bytes, a decode without more to come consumes at least one
// byte and never more than it was given, so the reader cannot stall.
TEST(DecodeKey, AlwaysMakesProgressOnArbitraryBytes) {
  // A fixed seed gives the same 20000 strings in every run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    // Lengths go round from 1 to 7: round 0 has one byte, round 6 has seven, round 7 has one
    // again.
    size_t n = 1 + round % 7;
    for (size_t i = 0; i < n; ++i) {
      // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits.
      seed = seed * 1103515245u + 12345u;
      // Taken from bits 16 to 23, as the lowest bits of such a generator repeat after few steps.
      uint8_t b = static_cast<uint8_t>(seed >> 16);
      // Favour the bytes sequences are made of.
      static const char kFavoured[] = "\x1B[O;~0123456789ABPZu$^";
      // Bit 8 picks about half of the bytes from the list, so that many strings get past a first
      // ESC. The size less one leaves out the literal's closing NUL, which gives indexes 0 to 21.
      if ((seed >> 8) % 2) b = static_cast<uint8_t>(kFavoured[(seed >> 24) % (sizeof kFavoured - 1)]);
      bytes += static_cast<char>(b);
    }
    Decoded d = decode(bytes, false);
    ASSERT_NE(d.status, Decoded::kIncomplete) << shown(bytes);
    ASSERT_GE(d.used, 1u) << shown(bytes);
    ASSERT_LE(d.used, bytes.size()) << shown(bytes);
    // Code 0 would be a key that says nothing. Even a NUL byte has a scan code, as ctrl-@ is
    // 0x0300.
    if (d.status == Decoded::kKey) {
      ASSERT_NE(d.code, 0) << shown(bytes);
    }
    // The same bytes with more to come may rightly wait, so only a decode that did not wait is
    // held to the upper limit.
    Decoded more = decode(bytes, true);
    if (more.status != Decoded::kIncomplete) {
      ASSERT_LE(more.used, bytes.size()) << shown(bytes);
    }
  }
}

}  // namespace
