// BIOS key codes of the PC keyboard: ASCII in the low byte, scan code in
// the high byte; extended keys (function and cursor keys) have low byte 0.
// Part of the PC's interface (platform.h includes it).
#pragma once

#include <cstdint>

namespace platform {

namespace key {
constexpr uint16_t kEsc = 0x011B;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kSpace = 0x3920;
constexpr uint16_t kBackspace = 0x0E08;
constexpr uint16_t kTab = 0x0F09;
constexpr uint16_t kShiftTab = 0x0F00;
constexpr uint16_t kF1 = 0x3B00;
constexpr uint16_t kF2 = 0x3C00;
constexpr uint16_t kF3 = 0x3D00;
constexpr uint16_t kF4 = 0x3E00;
constexpr uint16_t kF5 = 0x3F00;
constexpr uint16_t kF6 = 0x4000;
constexpr uint16_t kF7 = 0x4100;
constexpr uint16_t kF8 = 0x4200;
constexpr uint16_t kF9 = 0x4300;
constexpr uint16_t kF10 = 0x4400;
constexpr uint16_t kF11 = 0x8500;
constexpr uint16_t kF12 = 0x8600;
constexpr uint16_t kShiftF12 = 0x8800;
constexpr uint16_t kHome = 0x4700;
constexpr uint16_t kUp = 0x4800;
constexpr uint16_t kPageUp = 0x4900;
constexpr uint16_t kLeft = 0x4B00;
constexpr uint16_t kRight = 0x4D00;
constexpr uint16_t kEnd = 0x4F00;
constexpr uint16_t kDown = 0x5000;
constexpr uint16_t kPageDown = 0x5100;
constexpr uint16_t kInsert = 0x5200;
constexpr uint16_t kDelete = 0x5300;
}  // namespace key

// The key code a plain US keyboard gives for an ASCII character 1..127
// (letters, digits, punctuation, and Ctrl with a letter for 1..26), or 0
// when no single key gives it.
uint16_t key_for_ascii(uint8_t ch);

// A key's name for test output and scripts: "ESC", "F1", "UP", "a", "CTRL-A",
// or "KEY-1234" (hex) for a code without a name. Returns a static buffer for
// the numeric form.
const char* key_name(uint16_t code);

// The key code of a script key name ("ESC", "ENTER", "SPACE", "F1".."F12",
// "SHIFT-F12", "UP", "DOWN", "LEFT", "RIGHT", "HOME", "END", "PGUP", "PGDN",
// "INS", "DEL", "TAB", "BKSP", "CTRL-A".."CTRL-Z") or of a single printable
// character; 0 for anything else.
uint16_t key_by_name(const char* name);

}  // namespace platform
