// The link between sciscore-web and the PC of one of its sessions (the web
// backend of the platform): one connected SOCK_SEQPACKET socket, so every
// message is one packet and keeps its bounds. The server makes the pair,
// starts the PC's first program with its end on descriptor kWebLinkFd and
// SCISCORE_WEB set to that number; the descriptor stays open across exec, so
// each program that follows (manage.exe, listdel, saveload, a test program)
// goes on on the same link. Both sides include this header; beside it the
// server takes from the platform only the screen's size and code page 437
// (platform.h), the decoder of a terminal's key bytes (keydecode.h), so
// that a character typed in the page is the key a terminal would make of
// it, and the numbers of its link to the page (web_page.h).
//
// Every message begins with its kind, one byte. Numbers are little-endian.
//
// PC to server:
//   kHello     u8 version (kWebLinkVersion), u32 process id, then the
//              program's file name. Sent once by each program at power-on.
//   kScreen    a ScreenHeader, the disk's name (name_length bytes), then
//              runs of changed cells: u16 first cell (row * 80 + column),
//              u16 count, then count cells of 2 bytes (character, attribute).
//              Sent whenever the PC shows its screen (before it waits for a
//              key, at exec, at exit, when a print job starts) and only when
//              something changed. The first screen of each program is whole
//              (kScreenWhole), since a new program does not know what the
//              server holds.
//   kPrintBegin, kPrintData, kPrintBlock, kPrintEnd
//              one print run: its title (code page 437), its bytes exactly
//              as sent in packets of at most kWebPrintChunk bytes, the u32
//              offsets where its blocks (kept on one page) begin, and its
//              end. After kPrintEnd the PC waits for kPrintDone.
//   kLeave     the program lets its screen go, at its end or before the
//              lines of a fatal error: what it writes to standard output
//              from then on is DOS character output, which the server puts
//              on the screen as the BIOS teletype would.
//
// Server to PC:
//   kKey       u16 BIOS key code (ASCII low byte, scan code high byte).
//   kPrintDone u8 1 when the job was kept for the browser, 0 when not.
//
// The browser's side, between the server and its screen page, is stated
// beside this one (web_page.h).
//
// A server that goes away closes its end: the PC's next wait for a key finds
// the link gone and the program ends (status 1), as a program does whose
// terminal has hung up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr int kWebLinkFd = 61;
constexpr uint8_t kWebLinkVersion = 1;

// The largest packet either side sends: a whole screen with its header and
// a disk name.
constexpr size_t kWebPacketMax = 8192;
constexpr size_t kWebPrintChunk = 4096;

namespace web {
constexpr uint8_t kHello = 'H';
constexpr uint8_t kScreen = 'S';
constexpr uint8_t kPrintBegin = 'P';
constexpr uint8_t kPrintData = 'D';
constexpr uint8_t kPrintBlock = 'B';
constexpr uint8_t kPrintEnd = 'F';
constexpr uint8_t kLeave = 'L';
constexpr uint8_t kKey = 'K';
constexpr uint8_t kPrintDone = 'A';
}  // namespace web

// Flags of a screen message.
constexpr uint8_t kScreenWhole = 1;    // the runs cover every cell
constexpr uint8_t kScreenWaiting = 2;  // the program now waits for a key
constexpr uint8_t kScreenMissing = 4;  // the disk in the drive is missing

// The fixed head of a kScreen message, after its kind byte; screen_at
// says where each field stands in it.
struct ScreenHeader {
  uint8_t flags;
  uint8_t cursor_row;    // 0..24; a cursor off the screen is not drawn
  uint8_t cursor_col;    // 0..79
  uint8_t cursor_start;  // the cursor's first and last scan line (0..15)
  uint8_t cursor_end;
  uint8_t mode;          // BIOS video mode
  uint16_t keys_read;    // keys the PC has taken so far, modulo 65536
  uint8_t name_length;   // length of the disk's name that follows
};
namespace screen_at {
constexpr size_t kFlags = 0;
constexpr size_t kCursorRow = 1;
constexpr size_t kCursorCol = 2;
constexpr size_t kCursorStart = 3;
constexpr size_t kCursorEnd = 4;
constexpr size_t kMode = 5;
constexpr size_t kKeysRead = 6;  // u16
constexpr size_t kNameLength = 8;
}  // namespace screen_at
constexpr size_t kScreenHeaderBytes = 9;

// Reads and writes the little-endian fields of the messages.
inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void put_screen_header(uint8_t* p, const ScreenHeader& h) {
  p[screen_at::kFlags] = h.flags;
  p[screen_at::kCursorRow] = h.cursor_row;
  p[screen_at::kCursorCol] = h.cursor_col;
  p[screen_at::kCursorStart] = h.cursor_start;
  p[screen_at::kCursorEnd] = h.cursor_end;
  p[screen_at::kMode] = h.mode;
  put_u16(p + screen_at::kKeysRead, h.keys_read);
  p[screen_at::kNameLength] = h.name_length;
}
inline ScreenHeader get_screen_header(const uint8_t* p) {
  return ScreenHeader{p[screen_at::kFlags],        p[screen_at::kCursorRow], p[screen_at::kCursorCol],
                      p[screen_at::kCursorStart],  p[screen_at::kCursorEnd], p[screen_at::kMode],
                      get_u16(p + screen_at::kKeysRead), p[screen_at::kNameLength]};
}

}  // namespace platform
