// The web backend: the PC's screen goes to sciscore-web, which shows it in a
// browser, and keys come back from it as BIOS key codes, over the link of
// web_link.h on descriptor kWebLinkFd. SCISCORE_WEB (the descriptor's
// number, set by the server) chooses this backend; the descriptor stays open
// across exec, so a program that replaces this one goes on on the same link.
//
// Only the cells that changed since the last screen sent go out; each
// program sends its first screen whole. The backend's printer is the
// teacher's browser: a print run goes to the server, which keeps it for the
// teacher's page.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/web_link.h"

namespace platform {

namespace {

constexpr int kCells = kRows * kCols;

struct Link {
  int fd = -1;
  bool gone = false;                // the server has closed its end
  uint8_t shown[kVideoBytes] = {};  // the cells as last sent
  bool whole_next = true;           // nothing sent yet by this program, or the screen is to go whole
  uint8_t last_head[kScreenHeaderBytes] = {};
  std::string last_disk;
  uint16_t keys_read = 0;
  // Keys that came while a print run waited for its answer.
  uint16_t queued[64] = {};
  size_t queued_count = 0;
};

Link link;

void send_packet(const uint8_t* bytes, size_t n) {
  while (!link.gone) {
    ssize_t put = send(link.fd, bytes, n, MSG_NOSIGNAL);
    if (put == static_cast<ssize_t>(n)) return;
    if (put < 0 && errno == EINTR) continue;
    link.gone = true;
  }
}

// Reads one packet from the server (without waiting when wait is false);
// its length, 0 when there is none now or the link has gone.
size_t receive_packet(uint8_t* bytes, size_t size, bool wait) {
  while (!link.gone) {
    ssize_t got = recv(link.fd, bytes, size, wait ? 0 : MSG_DONTWAIT);
    if (got > 0) return static_cast<size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    link.gone = true;
  }
  return 0;
}

void send_text(uint8_t kind, const char* text, size_t n) {
  uint8_t packet[kWebPacketMax];
  if (n > sizeof packet - 1) n = sizeof packet - 1;
  packet[0] = kind;
  std::memcpy(packet + 1, text, n);
  send_packet(packet, n + 1);
}

// A cursor beyond the screen is kept one past its last row or column,
// where it is not drawn.
uint8_t on_screen(int v, int limit) { return static_cast<uint8_t>(v < 0 || v >= limit ? limit : v); }

// Sends the screen when anything of it changed; with waiting, also when only
// the count of keys taken did, so the server learns the key was taken.
void send_screen(const Picture& p, bool waiting) {
  ScreenHeader h{};
  h.flags = static_cast<uint8_t>((link.whole_next ? kScreenWhole : 0) | (waiting ? kScreenWaiting : 0) |
                                 (p.disk_missing ? kScreenMissing : 0));
  h.cursor_row = on_screen(p.cursor_row, kRows);
  h.cursor_col = on_screen(p.cursor_col, kCols);
  h.cursor_start = static_cast<uint8_t>(p.cursor_start);
  h.cursor_end = static_cast<uint8_t>(p.cursor_end);
  h.mode = static_cast<uint8_t>(p.mode);
  h.keys_read = link.keys_read;
  size_t name_length = std::strlen(p.disk);
  if (name_length > 254) name_length = 254;  // 255 is the server's mark of a name unchanged
  h.name_length = static_cast<uint8_t>(name_length);

  uint8_t packet[kWebPacketMax];
  packet[0] = web::kScreen;
  put_screen_header(packet + 1, h);
  size_t n = 1 + kScreenHeaderBytes;
  std::memcpy(packet + n, p.disk, name_length);
  n += name_length;
  size_t before_runs = n;
  // Runs of changed cells; changed cells with a gap of up to two cells
  // between them go in one run, which costs less than another run's head.
  auto changed = [&](int c) { return link.whole_next || std::memcmp(p.video + 2 * c, link.shown + 2 * c, 2) != 0; };
  for (int cell = 0; cell < kCells;) {
    if (!changed(cell)) {
      ++cell;
      continue;
    }
    int end = cell + 1;
    for (int gap = 0; end + gap < kCells && gap <= 2;) {
      if (changed(end + gap)) {
        end += gap + 1;
        gap = 0;
      } else {
        ++gap;
      }
    }
    put_u16(packet + n, static_cast<uint16_t>(cell));
    put_u16(packet + n + 2, static_cast<uint16_t>(end - cell));
    std::memcpy(packet + n + 4, p.video + 2 * cell, static_cast<size_t>(2 * (end - cell)));
    n += 4 + static_cast<size_t>(2 * (end - cell));
    cell = end;
  }
  bool same_head = std::memcmp(packet + 1, link.last_head, kScreenHeaderBytes) == 0 && link.last_disk == p.disk;
  if (n == before_runs && same_head) return;
  send_packet(packet, n);
  std::memcpy(link.shown, p.video, sizeof link.shown);
  link.whole_next = false;
  std::memcpy(link.last_head, packet + 1, kScreenHeaderBytes);
  link.last_disk = p.disk;
}

// Waits for the server's next message of the kind; keys that come first
// are kept for the next wait for a key. 0 when the link has gone.
size_t wait_for(uint8_t kind, uint8_t* packet, size_t size) {
  for (;;) {
    size_t n = receive_packet(packet, size, true);
    if (n == 0 || packet[0] == kind) return n;
    if (packet[0] == web::kKey && n == 3 && link.queued_count < sizeof link.queued / sizeof link.queued[0])
      link.queued[link.queued_count++] = get_u16(packet + 1);
  }
}

bool take_queued(uint16_t* code) {
  if (link.queued_count == 0) return false;
  *code = link.queued[0];
  std::memmove(link.queued, link.queued + 1, (link.queued_count - 1) * sizeof link.queued[0]);
  --link.queued_count;
  return true;
}

// ---- the backend -------------------------------------------------------------------

Opening open_web() {
  const char* value = std::getenv("SCISCORE_WEB");
  if (value == nullptr || value[0] == 0) return not_chosen();
  char* end = nullptr;
  long fd = std::strtol(value, &end, 10);
  if (*end != 0 || fd != kWebLinkFd) return ended(1, "SCISCORE_WEB names no link of sciscore-web");
  struct stat s;
  int type = 0;
  socklen_t length = sizeof type;
  if (fstat(kWebLinkFd, &s) != 0 || !S_ISSOCK(s.st_mode) ||
      getsockopt(kWebLinkFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
    return ended(1, "SCISCORE_WEB: no link to sciscore-web on its descriptor; the server starts the programs");
  link = Link{};
  link.fd = kWebLinkFd;
  uint8_t packet[kWebPacketMax];
  packet[0] = web::kHello;
  packet[1] = kWebLinkVersion;
  put_u32(packet + 2, static_cast<uint32_t>(getpid()));
  std::string name = program_name();
  if (name.size() > 200) name.resize(200);
  std::memcpy(packet + 6, name.data(), name.size());
  send_packet(packet, 6 + name.size());
  if (link.gone) return ended(1, "SCISCORE_WEB: the link to sciscore-web is closed");
  return opened();
}

int web_video_mode() { return 3; }

void show(const Picture& picture) { send_screen(picture, false); }

KeyEvent next_key(const Picture& picture) {
  uint16_t code;
  if (!take_queued(&code)) {
    send_screen(picture, true);
    uint8_t packet[kWebPacketMax];
    size_t n;
    do {
      n = wait_for(web::kKey, packet, sizeof packet);
    } while (n != 0 && n != 3);
    if (n == 0) return keyboard_gone(1);
    code = get_u16(packet + 1);
  }
  ++link.keys_read;
  return key_pressed(code);
}

KeyEvent typed_key() {
  uint16_t code;
  if (!take_queued(&code)) {
    uint8_t packet[kWebPacketMax];
    size_t n = receive_packet(packet, sizeof packet, false);
    if (n != 3 || packet[0] != web::kKey) return keyboard_gone(0);
    code = get_u16(packet + 1);
  }
  ++link.keys_read;
  return key_pressed(code);
}

// The program that follows says who it is with its own kHello.
void hand_over(const Picture& picture, const char*) { send_screen(picture, false); }

// The program goes on after a failed exec: its next screen goes whole.
void take_back() { link.whole_next = true; }

void leave(const Picture& picture) {
  send_screen(picture, false);
  uint8_t packet = web::kLeave;
  send_packet(&packet, 1);
}

bool print(const char* title, const std::string& bytes, const std::vector<size_t>& blocks) {
  send_text(web::kPrintBegin, title, std::strlen(title));
  uint8_t packet[1 + kWebPrintChunk];
  packet[0] = web::kPrintData;
  for (size_t at = 0; at < bytes.size(); at += kWebPrintChunk) {
    size_t part = bytes.size() - at < kWebPrintChunk ? bytes.size() - at : kWebPrintChunk;
    std::memcpy(packet + 1, bytes.data() + at, part);
    send_packet(packet, part + 1);
  }
  for (size_t block : blocks) {
    packet[0] = web::kPrintBlock;
    put_u32(packet + 1, static_cast<uint32_t>(block));
    send_packet(packet, 5);
  }
  packet[0] = web::kPrintEnd;
  send_packet(packet, 1);
  uint8_t answer[kWebPacketMax];
  size_t n = wait_for(web::kPrintDone, answer, sizeof answer);
  return n == 2 && answer[1] == 1;
}

}  // namespace

extern const Backend kWebBackend = {open_web, web_video_mode, show,  next_key, hand_over,
                                    take_back, leave,          typed_key, print};

}  // namespace platform
