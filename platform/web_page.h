// The link between sciscore-web and a browser's screen page
// (tools/web/screen.html): one WebSocket a page, on top of the PC's own link
// (web_link.h). The page is made at build time (tools/web/webembed.cpp),
// which writes into it the numbers of this header, the screen message's
// layout of web_link.h and the key codes of keys.h, so that the page and
// the C++ side cannot tell them differently.
//
// Server to page, binary: a screen message, the PC's kScreen (web_link.h)
// with two differences:
//   - keys_read counts the keys the session's PC has taken over all its
//     programs, not only the present one's;
//   - a name_length of kNameKept says that the disk is the one last told:
//     no name follows.
//   The first screen a page gets after it connects is whole.
//
// Server to page, text: one JSON object an event, named by its "t":
//   "running"  {program}: the program now running on the PC.
//   "ended"    {program, how ("exit" or "signal"), status, output}: the
//              PC's last program has ended (output: the end of what it
//              wrote to standard error); kRestart starts it again.
//   "sheets"   {list: [{id, title, when}]}: the teacher's printed sheets
//              kept, sent to a teacher's page when it connects.
//   "sheet"    {id, title, when}: a sheet just printed (/print/ID shows it).
//   "taken"    another window took this PC's screen; the socket closes.
//   "expired"  the session is gone; the socket closes.
//   "busy"     the server runs as many PCs as it may; none was started.
//   "stopped"  the server is shutting down; the socket closes.
//   "slow"     the page took too long to read what was sent; the socket
//              closes.
//
// Page to server, binary, by the kind in the first byte:
//   kKey       u16 BIOS key code (keys.h), little-endian.
//   kTyped     one typed character in UTF-8, taken as the key a terminal
//              would make of it (keydecode.h); bytes that make no one key
//              are dropped.
//   kRestart   starts the PC again once its program has ended (else
//              nothing).
// Anything else, and any text message, counts only as a sign of life.
#pragma once

#include <cstdint>

namespace platform::page {

constexpr uint8_t kKey = 'K';
constexpr uint8_t kTyped = 'T';
constexpr uint8_t kRestart = 'R';

// A screen message's name_length when no name follows.
constexpr uint8_t kNameKept = 0xFF;

}  // namespace platform::page
