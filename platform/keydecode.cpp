// The terminal key decoder: the bytes a terminal sends for one keystroke
// become the BIOS key code the PC keyboard gives for the same keystroke.
//
// Forms understood:
//   - single bytes: ASCII characters, Ctrl with a letter or with @ \ ] ^ _,
//     DEL and BS for BACKSPACE;
//   - ESC followed by a character: the character with Alt (ESC ESC is the
//     ESC key, then whatever follows);
//   - CSI sequences "ESC [ params final": cursor keys (A B C D H F), Shift-TAB
//     (Z), F1 to F4 (P Q R S), the "number ~" keys of VT220, xterm, VTE,
//     tmux/screen, rxvt ("$" "^" "@" finals for Shift, Ctrl, Ctrl-Shift) and
//     the Linux console, the Linux console's "ESC [ [ A".."E" for F1 to F5,
//     xterm's "ESC [ 27 ; mod ; char ~" and the "ESC [ char ; mod u" form;
//     a second parameter is the xterm modifier (1 + Shift 1, Alt 2, Ctrl 4,
//     Meta 8); the keypad's own numbers of the keyboard protocol that tells
//     ESC from the start of a sequence (kitty's, "CSI 57399 u" for keypad 0),
//     and the terminal's answer to the query of that protocol;
//   - SS3 sequences "ESC O final": cursor keys, F1 to F4 and the keypad in
//     application mode, with an optional modifier digit before the final.
//   - UTF-8 characters, or in a terminal of a single-byte character set
//     (Latin-1) its bytes: the code page 437 byte of the character (below);
//   - the terminal's own function key strings (its description's kf1..kf12),
//     before all of the above.
// With modifiers the PC's own code is given (Alt before Ctrl before Shift,
// as the BIOS ranks them); a combination the PC has no code for is dropped,
// as are characters code page 437 lacks and every sequence not listed.
//
// A character typed with accents ("ë", "Å") is what a PC with a national
// keyboard gives as the code page 437 byte. Its key code is that byte with
// scan code 0, the code the BIOS gives for a character typed as Alt and its
// number on the keypad: the one way every PC types any byte of its code
// page, whatever the layout of its keyboard (the scan code of a national
// key depends on the layout, which a terminal does not tell). Only the bytes
// 0x80..0xFF are typed so: the glyphs of the bytes below (a smiling face for
// 0x01, a house for 0x7F) are control codes to the programs, not letters.
// Bytes beyond ASCII are taken in the terminal's character set: UTF-8, or
// a set of single bytes such as Latin-1; in a set without them (ASCII, or
// a multibyte set other than UTF-8) they are dropped.
#include "platform/keydecode.h"

#include "platform/keys.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr uint8_t kEscByte = 0x1B;

// Modifier bits of the xterm modifier parameter (its value minus one).
constexpr int kModShift = 1;
constexpr int kModAlt = 2;
constexpr int kModCtrl = 4;
constexpr int kModMeta = 8;

// A key that is not a character, with its code under each shift state.
struct PcKey {
  uint16_t plain, shift, ctrl, alt;
};

enum KeyId {
  kF1Id, kF2Id, kF3Id, kF4Id, kF5Id, kF6Id, kF7Id, kF8Id, kF9Id, kF10Id, kF11Id, kF12Id,
  kUpId, kDownId, kLeftId, kRightId, kHomeId, kEndId, kPgUpId, kPgDnId, kInsId, kDelId,
  kTabId, kNoKey,
};

constexpr PcKey kPcKeys[] = {
    //  plain   Shift   Ctrl    Alt
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x4900, 0x4900, 0x8400, 0x9900},  // Page Up
    {0x5100, 0x5100, 0x7600, 0xA100},  // Page Down
    {0x5200, 0x5200, 0x9200, 0xA200},  // Insert
    {0x5300, 0x5300, 0x9300, 0xA300},  // Delete
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // TAB
};

// The key of each final byte of "ESC [ final" and "ESC [ 1 ; mod final".
struct FinalKey {
  char final;
  KeyId key;
  int mods;  // modifiers the final itself implies
};

constexpr FinalKey kCsiFinals[] = {
    {'A', kUpId, 0},   {'B', kDownId, 0}, {'C', kRightId, 0}, {'D', kLeftId, 0},
    {'H', kHomeId, 0}, {'F', kEndId, 0},  {'P', kF1Id, 0},    {'Q', kF2Id, 0},
    {'R', kF3Id, 0},   {'S', kF4Id, 0},   {'Z', kTabId, kModShift},
    // rxvt: Shift with the cursor keys
    {'a', kUpId, kModShift}, {'b', kDownId, kModShift}, {'c', kRightId, kModShift},
    {'d', kLeftId, kModShift},
};

// "ESC O final": the same keys in application mode, rxvt's Ctrl-arrows.
constexpr FinalKey kSs3Finals[] = {
    {'A', kUpId, 0},   {'B', kDownId, 0}, {'C', kRightId, 0}, {'D', kLeftId, 0},
    {'H', kHomeId, 0}, {'F', kEndId, 0},  {'P', kF1Id, 0},    {'Q', kF2Id, 0},
    {'R', kF3Id, 0},   {'S', kF4Id, 0},
    {'a', kUpId, kModCtrl}, {'b', kDownId, kModCtrl}, {'c', kRightId, kModCtrl},
    {'d', kLeftId, kModCtrl},
};

// "ESC O final" of the keypad in application mode: the PC's keypad keys
// with Num Lock on.
struct KeypadKey {
  char final;
  uint16_t code;
};

constexpr KeypadKey kKeypadFinals[] = {
    {'p', 0x5230}, {'q', 0x4F31}, {'r', 0x5032}, {'s', 0x5133}, {'t', 0x4B34},
    {'u', 0x4C35}, {'v', 0x4D36}, {'w', 0x4737}, {'x', 0x4838}, {'y', 0x4939},
    {'n', 0x532E}, {'j', 0x372A}, {'k', 0x4E2B}, {'m', 0x4A2D}, {'o', 0x352F},
    {'l', 0x332C}, {'X', 0x0D3D}, {'M', 0x1C0D},
};

// "ESC [ number ~": the VT220 editing keys and function keys. 25 to 34 are
// F13 to F20, which the Linux console and rxvt send for Shift-F3..Shift-F10.
struct TildeKey {
  int number;
  KeyId key;
  int mods;
};

constexpr TildeKey kTildeKeys[] = {
    {1, kHomeId, 0},  {2, kInsId, 0},   {3, kDelId, 0},   {4, kEndId, 0},
    {5, kPgUpId, 0},  {6, kPgDnId, 0},  {7, kHomeId, 0},  {8, kEndId, 0},
    {11, kF1Id, 0},   {12, kF2Id, 0},   {13, kF3Id, 0},   {14, kF4Id, 0},
    {15, kF5Id, 0},   {17, kF6Id, 0},   {18, kF7Id, 0},   {19, kF8Id, 0},
    {20, kF9Id, 0},   {21, kF10Id, 0},  {23, kF11Id, 0},  {24, kF12Id, 0},
    {25, kF3Id, kModShift}, {26, kF4Id, kModShift}, {28, kF5Id, kModShift},
    {29, kF6Id, kModShift}, {31, kF7Id, kModShift}, {32, kF8Id, kModShift},
    {33, kF9Id, kModShift}, {34, kF10Id, kModShift},
};

// The keypad keys of the keyboard protocol, "CSI number u": the digits and
// signs as the PC's keypad gives them with Num Lock on, the others as the
// cursor keys they are without it.
struct ProtocolKeypadKey {
  long number;
  uint16_t code;  // with Num Lock; 0 for a cursor key, by its id
  KeyId key;
};

constexpr ProtocolKeypadKey kProtocolKeypad[] = {
    {57399, 0x5230, kNoKey}, {57400, 0x4F31, kNoKey}, {57401, 0x5032, kNoKey}, {57402, 0x5133, kNoKey},
    {57403, 0x4B34, kNoKey}, {57404, 0x4C35, kNoKey}, {57405, 0x4D36, kNoKey}, {57406, 0x4737, kNoKey},
    {57407, 0x4838, kNoKey}, {57408, 0x4939, kNoKey}, {57409, 0x532E, kNoKey}, {57410, 0x352F, kNoKey},
    {57411, 0x372A, kNoKey}, {57412, 0x4A2D, kNoKey}, {57413, 0x4E2B, kNoKey}, {57414, 0x1C0D, kNoKey},
    {57415, 0x0D3D, kNoKey}, {57416, 0x332C, kNoKey},
    {57417, 0, kLeftId},     {57418, 0, kRightId},   {57419, 0, kUpId},      {57420, 0, kDownId},
    {57421, 0, kPgUpId},     {57422, 0, kPgDnId},    {57423, 0, kHomeId},    {57424, 0, kEndId},
    {57425, 0, kInsId},      {57426, 0, kDelId},
};

// Ctrl with a character that is not a letter, as the PC gives it.
struct CtrlChar {
  uint8_t ch;
  uint16_t code;
};

constexpr CtrlChar kCtrlChars[] = {
    {'@', 0x0300}, {'2', 0x0300}, {' ', 0x0300}, {'[', 0x1A1B}, {'\\', 0x2B1C},
    {']', 0x1B1D}, {'^', 0x071E}, {'6', 0x071E}, {'_', 0x0C1F}, {'-', 0x0C1F},
    {13, 0x1C0A},  {127, 0x0E7F}, {8, 0x0E7F},
};

// The control bytes that key_for_ascii has no key for: Ctrl-@ and
// Ctrl with \ ] ^ _.
constexpr CtrlChar kControlBytes[] = {
    {0, 0x0300}, {28, 0x2B1C}, {29, 0x1B1D}, {30, 0x071E}, {31, 0x0C1F},
};

// The character a US keyboard gives with Shift on the key of each
// unshifted character.
constexpr char kUnshifted[] = "`1234567890-=[]\\;',./";
constexpr char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";

Decoded give(uint16_t code, size_t used) { return {Decoded::kKey, code, used}; }
Decoded drop(size_t used) { return {Decoded::kDrop, 0, used}; }
Decoded incomplete() { return {Decoded::kIncomplete, 0, 0}; }
// A code of 0 means the PC has no such key: the bytes are dropped.
Decoded key_or_drop(uint16_t code, size_t used) { return code != 0 ? give(code, used) : drop(used); }

// Reduces an xterm modifier parameter to the modifier bits, Meta counted
// as Alt.
int modifier_bits(int parameter) {
  int bits = parameter > 1 ? (parameter - 1) & 15 : 0;
  if (bits & kModMeta) bits = (bits & ~kModMeta) | kModAlt;
  return bits;
}

uint16_t with_mods(KeyId id, int bits) {
  const PcKey& k = kPcKeys[id];
  if (bits & kModAlt) return k.alt;
  if (bits & kModCtrl) return k.ctrl;
  if (bits & kModShift) return k.shift;
  return k.plain;
}

uint16_t control_byte(uint8_t b) {
  for (const CtrlChar& c : kControlBytes)
    if (c.ch == b) return c.code;
  return key_for_ascii(b);
}

// Alt with a character: scan code alone; the digit row has its own codes.
uint16_t alt_char(uint8_t ch) {
  if (ch == 9) return kPcKeys[kTabId].alt;
  if (ch == ' ') return key::kSpace;
  if (ch == 0 || ch >= 128 || (ch >= 28 && ch <= 31)) return 0;
  uint16_t plain = key_for_ascii(ch);
  unsigned scan = plain >> 8;
  if (scan == 0) return 0;
  if (scan >= 0x02 && scan <= 0x0D) scan += 0x76;
  return static_cast<uint16_t>(scan << 8);
}

// Ctrl with a character the terminal told apart from a plain control byte
// (so Ctrl-I, Ctrl-H and Ctrl-M keep their letters' scan codes).
uint16_t ctrl_char(uint8_t ch) {
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
  if (ch >= 'a' && ch <= 'z') return static_cast<uint16_t>((key_for_ascii(ch) & 0xFF00) | (ch - 'a' + 1));
  if (ch == 9) return kPcKeys[kTabId].ctrl;
  for (const CtrlChar& c : kCtrlChars)
    if (c.ch == ch) return c.code;
  return 0;
}

uint8_t shifted(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 'a' + 'A');
  for (int i = 0; kUnshifted[i] != 0; ++i)
    if (static_cast<uint8_t>(kUnshifted[i]) == ch) return static_cast<uint8_t>(kShifted[i]);
  return ch;
}

// A character key (by its code point) with modifier bits, as the CSI u and
// modifyOtherKeys forms report it.
uint16_t char_with_mods(long cp, int bits) {
  if (cp <= 0 || cp >= 128) return 0;
  uint8_t ch = static_cast<uint8_t>(cp);
  if (bits & kModAlt) return alt_char(ch);
  if (bits & kModCtrl) return ctrl_char(ch);
  if (bits & kModShift) {
    if (ch == 9) return key::kShiftTab;
    ch = shifted(ch);
  }
  return control_byte(ch);
}

bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// The CSI sequence bytes[0..n) starting with ESC [.
Decoded decode_csi(const uint8_t* bytes, size_t n, bool more_may_come) {
  if (n == 2) return more_may_come ? incomplete() : give(alt_char('['), 2);
  // The Linux console's F1..F5: ESC [ [ A..E.
  if (bytes[2] == '[') {
    if (n == 3) return more_may_come ? incomplete() : drop(3);
    uint8_t f = bytes[3];
    if (f >= 'A' && f <= 'E') return give(kPcKeys[kF1Id + (f - 'A')].plain, 4);
    return is_final(f) ? drop(4) : drop(3);
  }
  constexpr int kMaxParams = 4;
  long params[kMaxParams] = {0, 0, 0, 0};
  int count = 0;
  bool private_form = false;
  bool question = bytes[2] == '?';  // a report of the terminal's, not a key
  bool digits = false;
  for (size_t i = 2; i < n; ++i) {
    uint8_t b = bytes[i];
    if (b >= '0' && b <= '9') {
      if (count == 0) count = 1;
      if (count <= kMaxParams && params[count - 1] < 100000)
        params[count - 1] = params[count - 1] * 10 + (b - '0');
      digits = true;
    } else if (b == ';') {
      if (count == 0) count = 1;
      ++count;
    } else if (b == ':' || b == '<' || b == '=' || b == '>' || b == '?') {
      private_form = true;
    } else if (b >= 0x20 && b <= 0x2F && b != '$') {
      private_form = true;  // intermediate bytes: no key has them
    } else if (is_final(b) || b == '$') {
      size_t used = i + 1;
      if (question && b == 'u' && count <= 1) return {Decoded::kKeyboardFlags, static_cast<uint16_t>(params[0]), used};
      if (private_form || count > kMaxParams) return drop(used);
      int bits = count >= 2 ? modifier_bits(static_cast<int>(params[1])) : 0;
      if (b == '~' || b == '$' || b == '^' || b == '@') {
        if (!digits) return drop(used);
        int extra = b == '$' ? kModShift : b == '^' ? kModCtrl : b == '@' ? kModCtrl | kModShift : 0;
        if (params[0] == 27 && count == 3 && b == '~')
          return key_or_drop(char_with_mods(params[2], bits), used);
        for (const TildeKey& t : kTildeKeys)
          if (t.number == params[0]) return key_or_drop(with_mods(t.key, bits | extra | t.mods), used);
        return drop(used);
      }
      if (b == 'u') {
        if (!digits) return drop(used);
        for (const ProtocolKeypadKey& k : kProtocolKeypad)
          if (k.number == params[0]) {
            if (k.code == 0) return key_or_drop(with_mods(k.key, bits), used);
            return bits == 0 ? give(k.code, used) : drop(used);
          }
        return key_or_drop(char_with_mods(params[0], bits), used);
      }
      for (const FinalKey& f : kCsiFinals)
        if (f.final == b) {
          // "ESC [ A" or "ESC [ 1 ; mod A"; any other first number is no key.
          if (count >= 2 && params[0] != 1) return drop(used);
          if (count == 1) return drop(used);
          return key_or_drop(with_mods(f.key, bits | f.mods), used);
        }
      return drop(used);
    } else {
      // A byte that cannot stand in a CSI sequence ends it unfinished.
      return drop(i);
    }
  }
  return more_may_come ? incomplete() : drop(n);
}

// The SS3 sequence bytes[0..n) starting with ESC O.
Decoded decode_ss3(const uint8_t* bytes, size_t n, bool more_may_come) {
  if (n == 2) return more_may_come ? incomplete() : give(alt_char('O'), 2);
  int parameter = 0;
  for (size_t i = 2; i < n; ++i) {
    uint8_t b = bytes[i];
    if (b >= '0' && b <= '9') {
      if (parameter < 1000) parameter = parameter * 10 + (b - '0');
      continue;
    }
    if (!is_final(b)) return drop(i);
    size_t used = i + 1;
    int bits = modifier_bits(parameter);
    for (const FinalKey& f : kSs3Finals)
      if (f.final == b) return key_or_drop(with_mods(f.key, bits | f.mods), used);
    for (const KeypadKey& k : kKeypadFinals)
      if (k.final == b) return bits == 0 ? give(k.code, used) : drop(used);
    return drop(used);
  }
  return more_may_come ? incomplete() : drop(n);
}

// The code page 437 byte 0x80..0xFF that shows a code point, or 0 where the
// code page has none.
uint8_t cp437_byte(char32_t cp) {
  for (int b = 0x80; b <= 0xFF; ++b)
    if (kCp437ToUnicode[b] == cp) return static_cast<uint8_t>(b);
  return 0;
}

// A UTF-8 character: its code page 437 byte with scan code 0, or dropped.
// Only well-formed UTF-8 counts (no overlong form, no surrogate, nothing
// past U+10FFFF): a byte that cannot start a character is dropped alone,
// and a sequence broken off is dropped up to the byte that breaks it, so
// the key after it is never swallowed.
Decoded decode_utf8(const uint8_t* bytes, size_t n, bool more_may_come) {
  uint8_t lead = bytes[0];
  size_t length;
  char32_t cp;
  uint8_t second_low = 0x80, second_high = 0xBF;  // the range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) second_high = 0x9F;  // U+D800..U+DFFF are surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
  } else {
    return drop(1);  // a continuation byte, C0, C1 or F5..FF
  }
  size_t i = 1;
  for (; i < length && i < n; ++i) {
    uint8_t b = bytes[i];
    uint8_t low = i == 1 ? second_low : 0x80;
    uint8_t high = i == 1 ? second_high : 0xBF;
    if (b < low || b > high) return drop(i);
    cp = cp << 6 | (b & 0x3F);
  }
  if (i < length) return more_may_come ? incomplete() : drop(i);
  uint8_t byte = cp437_byte(cp);
  return byte != 0 ? give(byte, length) : drop(length);
}

// A byte of a single-byte character set: the code page 437 byte of its
// character, or dropped.
Decoded decode_single(uint8_t b, const Charset& charset) {
  char32_t cp = charset.high[b - 0x80];
  uint8_t byte = cp != 0 ? cp437_byte(cp) : 0;
  return byte != 0 ? give(byte, 1) : drop(1);
}

// The terminal's own function key string that the bytes begin with (a key),
// or are the start of (incomplete while more may come); else kDrop with
// nothing used, for the shared forms to decode.
Decoded terminal_function_key(const uint8_t* bytes, size_t n, bool more_may_come, const TerminalKeys& terminal) {
  bool prefix = false;
  for (int f = 0; f < 12; ++f) {
    const std::string& s = terminal.function_keys[f];
    if (s.size() < 2 || static_cast<uint8_t>(s[0]) != kEscByte) continue;
    size_t common = 0;
    while (common < n && common < s.size() && bytes[common] == static_cast<uint8_t>(s[common])) ++common;
    if (common == s.size()) return give(kPcKeys[kF1Id + f].plain, s.size());
    if (common == n) prefix = true;
  }
  return prefix && more_may_come ? incomplete() : drop(0);
}

const TerminalKeys kAnyTerminal = [] {
  TerminalKeys any;
  any.charset.utf8 = true;
  return any;
}();

}  // namespace

Decoded decode_key(const uint8_t* bytes, size_t n, bool more_may_come) {
  return decode_key(bytes, n, more_may_come, kAnyTerminal);
}

Decoded decode_key(const uint8_t* bytes, size_t n, bool more_may_come, const TerminalKeys& terminal) {
  if (n == 0) return incomplete();
  uint8_t b = bytes[0];
  if (b >= 0x80) return terminal.charset.utf8 ? decode_utf8(bytes, n, more_may_come) : decode_single(b, terminal.charset);
  if (b != kEscByte) return key_or_drop(control_byte(b), 1);
  Decoded own = terminal_function_key(bytes, n, more_may_come, terminal);
  if (own.status != Decoded::kDrop) return own;
  if (n == 1) return more_may_come ? incomplete() : give(key::kEsc, 1);
  uint8_t next = bytes[1];
  if (next == '[') return decode_csi(bytes, n, more_may_come);
  if (next == 'O') return decode_ss3(bytes, n, more_may_come);
  if (next == kEscByte || next >= 0x80) return give(key::kEsc, 1);
  return key_or_drop(alt_char(next), 2);
}

}  // namespace platform
