/*
 * Converts between characters, BIOS key codes and the key names used in scripts and test output.
 * Both naming directions try one shared table of named keys first and then fall back on the
 * character conversion, which builds a code from the scan code tables. The tables are constant;
 * the only mutable state is the text buffer that key_name reuses.
 */
#include "platform/keys.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Scan code of the key that carries each printable ASCII character other
// than a letter on a US keyboard, with or without Shift (the letters are in
// kLetterScan). Looked up by character.
struct AsciiKey {
  char ch;
  uint8_t scan;
};

// Shifted pairs share a scan code and differ only in the low byte: '1' gives 0x0231 and '!' gives
// 0x0221.
constexpr AsciiKey kAsciiKeys[] = {
    {' ', 0x39},  {'!', 0x02}, {'"', 0x28}, {'#', 0x04}, {'$', 0x05}, {'%', 0x06},
    {'&', 0x08},  {'\'', 0x28}, {'(', 0x0A}, {')', 0x0B}, {'*', 0x09}, {'+', 0x0D},
    {',', 0x33},  {'-', 0x0C}, {'.', 0x34}, {'/', 0x35}, {'0', 0x0B}, {'1', 0x02},
    {'2', 0x03},  {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07}, {'7', 0x08},
    {'8', 0x09},  {'9', 0x0A}, {':', 0x27}, {';', 0x27}, {'<', 0x33}, {'=', 0x0D},
    {'>', 0x34},  {'?', 0x35}, {'@', 0x03}, {'[', 0x1A}, {'\\', 0x2B}, {']', 0x1B},
    {'^', 0x07},  {'_', 0x0C}, {'`', 0x29}, {'{', 0x1A}, {'|', 0x2B}, {'}', 0x1B},
    {'~', 0x29},
};

// Scan codes of the letters a..z.
constexpr uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// Searched by code and by name, first match winning, so both columns must stay free of duplicates.
struct NamedKey {
  const char* name;
  uint16_t code;
};

// One row per key that has a name in scripts and test output.
constexpr NamedKey kNamedKeys[] = {
    {"ESC", key::kEsc},          {"ENTER", key::kEnter},
    {"SPACE", key::kSpace},      {"BKSP", key::kBackspace},
    {"TAB", key::kTab},          {"SHIFT-TAB", key::kShiftTab},
    {"F1", key::kF1},            {"F2", key::kF2},
    {"F3", key::kF3},            {"F4", key::kF4},
    {"F5", key::kF5},            {"F6", key::kF6},
    {"F7", key::kF7},            {"F8", key::kF8},
    {"F9", key::kF9},            {"F10", key::kF10},
    {"F11", key::kF11},          {"F12", key::kF12},
    {"SHIFT-F12", key::kShiftF12},
    {"HOME", key::kHome},        {"UP", key::kUp},
    {"PGUP", key::kPageUp},      {"LEFT", key::kLeft},
    {"RIGHT", key::kRight},      {"END", key::kEnd},
    {"DOWN", key::kDown},        {"PGDN", key::kPageDown},
    {"INS", key::kInsert},       {"DEL", key::kDelete},
};

}  // namespace

uint16_t key_for_ascii(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<uint16_t>(kLetterScan[ch - 'a'] << 8 | ch);
  if (ch >= 'A' && ch <= 'Z') return static_cast<uint16_t>(kLetterScan[ch - 'A'] << 8 | ch);
  // Must precede the Ctrl range below: 8, 9 and 13 also lie in 1..26, and 8 would otherwise come
  // out as 0x2308, with the scan code of H, instead of 0x0E08.
  switch (ch) {
    case 8: return key::kBackspace;
    case 9: return key::kTab;
    case 13: return key::kEnter;
    case 27: return key::kEsc;
    case 127: return key::kBackspace;
    default: break;
  }
  // Ctrl keeps the letter's scan code: 3 takes entry 2, 0x2E, and gives 0x2E03.
  if (ch >= 1 && ch <= 26) return static_cast<uint16_t>(kLetterScan[ch - 1] << 8 | ch);
  for (const AsciiKey& k : kAsciiKeys)
    if (static_cast<uint8_t>(k.ch) == ch) return static_cast<uint16_t>(k.scan << 8 | ch);
  return 0;
}

// Names outside the table are built in the static buffer, so the next such call overwrites them;
// copy a result that must last.
const char* key_name(uint16_t code) {
  static char buffer[16];
  for (const NamedKey& k : kNamedKeys)
    if (k.code == code) return k.name;
  uint8_t low = code & 0xFF;
  // Comparing the whole code also checks the scan code: 0x1E61 is "a", but 0x4F31 becomes
  // "KEY-4F31", not "1".
  if (low >= 33 && low <= 126 && key_for_ascii(low) == code) {
    buffer[0] = static_cast<char>(low);
    buffer[1] = 0;
    return buffer;
  }
  if (low >= 1 && low <= 26 && key_for_ascii(low) == code) {
    std::snprintf(buffer, sizeof buffer, "CTRL-%c", 'A' + low - 1);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "KEY-%04X", code);
  return buffer;
}

// Matching is case-sensitive, name must not be null, and the "KEY-1234" form is not read back but
// gives 0.
uint16_t key_by_name(const char* name) {
  for (const NamedKey& k : kNamedKeys)
    if (std::strcmp(k.name, name) == 0) return k.code;
  // CTRL-H, CTRL-I and CTRL-M yield the Backspace, Tab and Enter codes, so key_name returns
  // "BKSP", "TAB" and "ENTER" for them.
  if (std::strncmp(name, "CTRL-", 5) == 0 && name[5] >= 'A' && name[5] <= 'Z' && name[6] == 0)
    return key_for_ascii(static_cast<uint8_t>(name[5] - 'A' + 1));
  if (name[0] != 0 && name[1] == 0) {
    uint8_t ch = static_cast<uint8_t>(name[0]);
    if (ch >= 33 && ch <= 126) return key_for_ascii(ch);
  }
  return 0;
}

}  // namespace platform
