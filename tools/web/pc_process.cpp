/*
 * Runs one PC as a child process and keeps a copy of its screen. start() sets up a packet link and
 * two pipes, and three read loops then feed on_packet(), teletype() and the tail of error output.
 * Screens go to the one attached viewer as they change, and a viewer that comes later gets the
 * whole copy; keys travel the other way through a queue. The end has several parts: exited()
 * reports the process, the loops report the link and the output, and finish() closes the PC once.
 * Pending operations hold a shared pointer, so the object outlives them.
 */
#include "tools/web/pc_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/web_page.h"
#include "tools/web/child.h"
#include "tools/web/log.h"

namespace web {

namespace {

// What a PC's output keeps: the last lines a program wrote to its standard
// output or error, for the page when it dies.
constexpr size_t kOutputTail = 2048;
// Keys waiting for the PC; more are dropped, as a full BIOS buffer does.
constexpr size_t kKeysWaiting = 64;
// The largest print job kept.
constexpr size_t kSheetMax = 4 << 20;
// How long a PC is given after SIGTERM before SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(3);

std::string local_time() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

}  // namespace

// The text with every byte that is not part of a well-formed UTF-8
// character replaced by U+FFFD, so that it can go into a text message.
std::string valid_utf8(const std::string& text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // C0 and C1 could only start overlong forms, and F5 and above lie beyond U+10FFFF, so they get
    // length 0 like a stray continuation byte.
    unsigned char lead = p[i];
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                    : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    bool whole = length > 0 && i + length <= n;
    for (size_t k = 1; whole && k < length; ++k) {
      unsigned char b = p[i + k];
      // Four lead bytes narrow the range of the second byte: E0 and F0 to shut out overlong forms,
      // ED to shut out surrogates, and F4 to stay within U+10FFFF.
      unsigned char low = 0x80, high = 0xBF;
      if (k == 1 && lead == 0xE0) low = 0xA0;
      if (k == 1 && lead == 0xED) high = 0x9F;
      if (k == 1 && lead == 0xF0) low = 0x90;
      if (k == 1 && lead == 0xF4) high = 0x8F;
      whole = b >= low && b <= high;
    }
    if (whole) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so a good character behind a broken one survives: E2 41 becomes
      // U+FFFD and then A.
      ++i;
    }
  }
  return out;
}

// Returns the string with its quotes. The bytes are made valid UTF-8 first, so those from 0x80 up
// can pass through unchanged below.
std::string json_string(const std::string& raw) {
  std::string text = valid_utf8(raw);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else if (c == '<') {
          out += "\\u003c";  // never "</script>" inside a page
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Control codes other than the four below go through the table like any other byte, since code
// page 437 has glyphs for them.
std::string cp437_to_utf8(const std::string& bytes) {
  std::string out;
  char glyph[4];
  for (unsigned char c : bytes) {
    // Line ends, tabs and form feeds stay what they are in text.
    if (c == '\n' || c == '\r' || c == '\t' || c == '\f') {
      out += static_cast<char>(c);
      continue;
    }
    size_t n = platform::utf8_encode(platform::kCp437ToUnicode[c], glyph);
    out.append(glyph, n);
  }
  return out;
}

// Passes on only the listed names and the LC_ variables; the rest of the server's environment
// stays behind. TERM is not listed, so the entry added at the end is the only one.
std::vector<std::string> pc_environment(char** server_environment) {
  static const char* const kNames[] = {
      "PATH", "HOME", "USER", "LOGNAME", "TZ", "TMPDIR", "XDG_STATE_HOME", "LANG", "LANGUAGE",
      // the spooler's, for --printer spooler (as lp reads them)
      "LPDEST", "PRINTER", "CUPS_SERVER", "CUPS_SERVERROOT", "CUPS_USER", "CUPS_ENCRYPTION",
      // a build with the sanitizers reads its own
      "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
  std::vector<std::string> out;
  for (char** e = server_environment; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool kept = name.rfind("LC_", 0) == 0 && name.size() > 3;
    for (const char* n : kNames) kept = kept || name == n;
    // An entry without an equals sign has a name as long as itself and is dropped.
    if (kept && name.size() < entry.size()) out.push_back(entry);
  }
  out.push_back("TERM=dumb");  // the PC draws on no terminal
  return out;
}

Pc::Pc(net::io_context& io, PcSetup setup, PrintHook on_print)
    : setup_(std::move(setup)), on_print_(std::move(on_print)), link_(io), output_(io), errors_(io),
      finish_timer_(io), kill_timer_(io) {
  // A cell is two bytes, character and attribute, so the copy starts out blank with attribute 7 in
  // every cell.
  for (int i = 0; i < platform::kVideoBytes; i += 2) {
    video_[i] = ' ';
    video_[i + 1] = 7;
  }
}

Pc::~Pc() {
  // The negative pid means the process group, which start() asks for, so programs the PC started
  // go too. The running_ test matters: after the exit the number may belong to another process.
  if (running_ && pid_ > 0) kill(-pid_, SIGKILL);
}

// Needs a Pc held by a shared_ptr, because the read loops call shared_from_this(). On failure it
// closes the descriptors it opened and sets the error.
bool Pc::start(std::string* error) {
  int pair[2];
  // SOCK_SEQPACKET keeps message limits, so one receive yields one packet. The close-on-exec flag
  // here and on the pipes keeps these ends out of other children.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = std::string("no link for the PC: ") + std::strerror(errno);
    return false;
  }
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("no pipe for the PC: ") + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    *error = std::string("no pipe for the PC: ") + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    close(out[0]);
    close(out[1]);
    return false;
  }
  ChildSetup child;
  child.path = "./" + setup_.program;
  child.args = {setup_.program};
  child.environment = &setup_.environment;
  child.folder = setup_.folder;
  child.own_group = true;
  child.output = out[1];
  child.errors = err[1];
  child.link = pair[1];
  pid_t pid = start_child(child);
  // Saved at once, because the close calls below may overwrite errno before the message is made.
  int saved = errno;
  // The server must drop its copies of the child's ends: while it held them, the link and the
  // pipes would not report their end after the child is gone.
  close(pair[1]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(pair[0]);
    close(out[0]);
    close(err[0]);
    *error = std::string("cannot start a PC: ") + std::strerror(saved);
    return false;
  }
  pid_ = pid;
  running_ = true;
  program_ = setup_.program;
  // From here the three objects own the descriptors, which must no longer be closed by hand.
  link_.assign(net::generic::seq_packet_protocol(AF_UNIX, 0), pair[0]);
  output_.assign(out[0]);
  errors_.assign(err[0]);
  read_link();
  read_output();
  read_errors();
  log_event("PC started for " + setup_.name + ": " + program_ + ", pid " + std::to_string(pid_));
  return true;
}

void Pc::read_link() {
  auto self = shared_from_this();
  link_.async_receive(net::buffer(in_), in_flags_, [self](boost::system::error_code ec, size_t n) {
    // An empty receive means that the other side has closed. Whichever of link, output and process
    // ends last calls finish().
    if (ec || n == 0) {
      self->link_done_ = true;
      if (self->process_done_ && self->output_done_) self->finish();
      return;
    }
    self->on_packet(self->in_.data(), n);
    self->read_link();
  });
}

void Pc::read_output() {
  auto self = shared_from_this();
  output_.async_read_some(net::buffer(out_buffer_), [self](boost::system::error_code ec, size_t n) {
    if (ec) {
      self->output_done_ = true;
      if (self->process_done_ && self->link_done_) self->finish();
      return;
    }
    // Until the program has left its screen, its output is held back, so that it does not write
    // over the screen; the kLeave packet releases it. The limit is tested before the append, so
    // the text may pass it by one read.
    if (self->left_)
      self->teletype(self->out_buffer_.data(), n);
    else if (self->early_output_.size() < kOutputTail)
      self->early_output_.append(self->out_buffer_.data(), n);
    self->read_output();
  });
}

void Pc::read_errors() {
  auto self = shared_from_this();
  errors_.async_read_some(net::buffer(error_buffer_), [self](boost::system::error_code ec, size_t n) {
    if (ec) return;
    self->output_tail_.append(self->error_buffer_.data(), n);
    // Keeps the newest bytes. The cut may fall inside a character, which json_string() later mends
    // with U+FFFD.
    if (self->output_tail_.size() > kOutputTail)
      self->output_tail_.erase(0, self->output_tail_.size() - kOutputTail);
    self->read_errors();
  });
}

void Pc::teletype(const char* bytes, size_t n) {
  // The cursor in a screen header may lie outside the screen. It is brought inside because row and
  // column index video_ below.
  int row = head_.cursor_row < platform::kRows ? head_.cursor_row : platform::kRows - 1;
  int col = head_.cursor_col < platform::kCols ? head_.cursor_col : platform::kCols - 1;
  for (size_t i = 0; i < n; ++i) {
    auto byte = static_cast<uint8_t>(bytes[i]);
    switch (byte) {
      case '\n': col = 0; ++row; break;  // DOS text output ends a line with CR LF
      case '\r': col = 0; break;
      case 7: break;
      case 8: if (col > 0) --col; break;
      default:
        // Only the character is written; the cell keeps its attribute.
        video_[(row * platform::kCols + col) * 2] = byte;
        if (++col == platform::kCols) {
          col = 0;
          ++row;
        }
    }
    // One byte moves the cursor down a row at most, so testing for equality is enough and one
    // scroll brings it back inside.
    if (row == platform::kRows) {  // the screen scrolls up a line
      std::memmove(video_, video_ + 2 * platform::kCols, 2 * platform::kCols * (platform::kRows - 1));
      for (int c = 0; c < platform::kCols; ++c) {
        video_[((platform::kRows - 1) * platform::kCols + c) * 2] = ' ';
        video_[((platform::kRows - 1) * platform::kCols + c) * 2 + 1] = 7;
      }
      row = platform::kRows - 1;
    }
  }
  head_.cursor_row = static_cast<uint8_t>(row);
  head_.cursor_col = static_cast<uint8_t>(col);
  head_.flags &= static_cast<uint8_t>(~platform::kScreenWaiting);
  has_screen_ = true;
  // A scroll can change every cell, so the whole screen is sent rather than runs.
  if (viewer_ != nullptr) viewer_->send(whole_screen(), true);
}

void Pc::on_packet(const uint8_t* p, size_t n) {
  // Safe from underflow because read_link() passes on no empty packet.
  std::string text(reinterpret_cast<const char*>(p + 1), n - 1);
  switch (p[0]) {
    case platform::web::kHello:
      if (n >= 6) {
        program_ = std::string(reinterpret_cast<const char*>(p + 6), n - 6);
        // Another program on the same PC counts its keys from zero. Adding the last count to the
        // base lets the viewer's number go on: after 40 keys, the new program's 3 is sent as 43.
        keys_base_ += keys_last_;
        keys_last_ = 0;
        tell(state_json());
      }
      break;
    case platform::web::kScreen:
      on_screen(p, n);
      break;
    case platform::web::kLeave:
      left_ = true;
      // Drawn before later output arrives, so the text keeps the order in which it was written.
      if (!early_output_.empty()) teletype(early_output_.data(), early_output_.size());
      early_output_.clear();
      break;
    case platform::web::kPrintBegin:
      printing_ = true;
      print_too_big_ = false;
      print_title_ = cp437_to_utf8(text);
      print_bytes_.clear();
      print_blocks_.clear();
      break;
    case platform::web::kPrintBlock:
      // The packet is a type byte and a 32-bit number. Blocks past 4096 are ignored, which bounds
      // the memory a job can take.
      if (printing_ && n == 5 && print_blocks_.size() < 4096) print_blocks_.push_back(platform::get_u32(p + 1));
      break;
    case platform::web::kPrintData:
      if (!printing_) break;
      // A job past the limit is only marked here. It is refused as a whole at kPrintEnd rather
      // than printed in part.
      if (print_bytes_.size() + text.size() > kSheetMax)
        print_too_big_ = true;
      else
        print_bytes_ += text;
      break;
    case platform::web::kPrintEnd: {
      bool kept = false;
      if (printing_ && !print_too_big_)
        kept = on_print_(*this, Sheet{0, print_title_, std::move(print_bytes_), local_time(), print_blocks_});
      printing_ = false;
      // The bytes may have been moved into the sheet, and clear() puts the string back into a
      // known state.
      print_bytes_.clear();
      // Sent for refused jobs too, with 0 in place of 1, so the program gets an answer to each end
      // of a job.
      uint8_t answer[2] = {platform::web::kPrintDone, static_cast<uint8_t>(kept ? 1 : 0)};
      boost::system::error_code ec;
      link_.send(net::buffer(answer), 0, ec);
      break;
    }
    default:
      break;
  }
}

// Applies a screen message to the copy and hands it on to the viewer, the
// disk's name left out when the viewer has it already.
void Pc::on_screen(const uint8_t* p, size_t n) {
  if (n < 1 + platform::kScreenHeaderBytes) return;
  platform::ScreenHeader h = platform::get_screen_header(p + 1);
  size_t at = 1 + platform::kScreenHeaderBytes;
  // The shorthand for an unchanged name is meant for viewers. A PC has to send its name in full,
  // or its message is dropped.
  if (h.name_length == platform::page::kNameKept || at + h.name_length > n) return;
  std::string disk(reinterpret_cast<const char*>(p + at), h.name_length);
  at += h.name_length;
  size_t runs = at;
  // Every run is checked before any is applied.
  for (size_t q = runs; q < n;) {
    if (q + 4 > n) return;
    // A run is first cell, count, then two bytes a cell. First 80 with count 2 takes 4 + 4 bytes
    // of the message and fills 4 bytes of video_ from 160. One run that is too long discards the
    // message with the copy untouched.
    uint16_t first = platform::get_u16(p + q), count = platform::get_u16(p + q + 2);
    if (first + count > platform::kRows * platform::kCols || q + 4 + 2u * count > n) return;
    q += 4 + 2u * count;
  }
  for (size_t q = runs; q < n;) {
    uint16_t first = platform::get_u16(p + q), count = platform::get_u16(p + q + 2);
    std::memcpy(video_ + 2 * first, p + q + 4, 2u * count);
    q += 4 + 2u * count;
  }
  keys_last_ = h.keys_read;
  // The viewer sees a count over all programs of this PC. It is 16 bits wide and wraps to 0 after
  // 65535.
  h.keys_read = static_cast<uint16_t>(keys_base_ + keys_last_);
  head_ = h;
  disk_ = disk;
  // Set with no viewer present as well, so that a later attach() has a screen to send.
  has_screen_ = true;
  if (viewer_ == nullptr) return;
  std::string frame(1 + platform::kScreenHeaderBytes, '\0');
  frame[0] = static_cast<char>(platform::web::kScreen);
  platform::put_screen_header(reinterpret_cast<uint8_t*>(frame.data() + 1), h);
  if (disk == disk_told_) {
    // The 1 steps over the packet's type byte. No name follows in this case, and the runs come
    // right after the header.
    frame[1 + platform::screen_at::kNameLength] = static_cast<char>(platform::page::kNameKept);
  } else {
    frame += disk;
    disk_told_ = disk;
  }
  frame.append(reinterpret_cast<const char*>(p + runs), n - runs);
  viewer_->send(std::move(frame), true);
}

// Frames the copy as a screen message with a single run from cell 0 over all cells. The
// whole-screen flag is set in a copy of the header, so head_ does not carry it into later frames.
std::string Pc::whole_screen() const {
  std::string frame(1 + platform::kScreenHeaderBytes, '\0');
  platform::ScreenHeader h = head_;
  h.flags |= platform::kScreenWhole;
  h.name_length = static_cast<uint8_t>(disk_.size());
  platform::put_screen_header(reinterpret_cast<uint8_t*>(frame.data() + 1), h);
  frame[0] = static_cast<char>(platform::web::kScreen);
  frame += disk_;
  uint8_t run[4];
  platform::put_u16(run, 0);
  platform::put_u16(run + 2, platform::kRows * platform::kCols);
  frame.append(reinterpret_cast<const char*>(run), 4);
  frame.append(reinterpret_cast<const char*>(video_), platform::kVideoBytes);
  return frame;
}

void Pc::key(uint16_t code) {
  if (!running_ || keys_.size() >= kKeysWaiting) return;
  keys_.push_back(code);
  send_next_key();
}

// One send is under way at a time, and its handler starts the next, which keeps the keys in order.
// A key leaves the queue when its send begins, so it no longer counts against the limit.
void Pc::send_next_key() {
  if (sending_ || keys_.empty() || !link_.is_open()) return;
  sending_ = true;
  // The handler holds this pointer because the buffer must live until the send is over.
  auto packet = std::make_shared<std::array<uint8_t, 3>>();
  (*packet)[0] = platform::web::kKey;
  platform::put_u16(packet->data() + 1, keys_.front());
  keys_.pop_front();
  auto self = shared_from_this();
  link_.async_send(net::buffer(*packet), 0, [self, packet](boost::system::error_code, size_t) {
    self->sending_ = false;
    self->send_next_key();
  });
}

// The viewer must not be null and has to call detach() before it goes away, since only a plain
// pointer is kept. The previous viewer is told that its place is taken.
void Pc::attach(Viewer* viewer) {
  if (viewer_ == viewer) return;
  if (viewer_ != nullptr) viewer_->close_with("{\"t\":\"taken\"}");
  viewer_ = viewer;
  // The whole screen sent next carries the disk's name, so later frames may leave it out.
  disk_told_ = disk_;
  if (has_screen_) viewer_->send(whole_screen(), true);
  viewer_->send(state_json(), false);
}

void Pc::detach(Viewer* viewer) {
  // A viewer that was replaced may report its own closing late; that must not cut off its
  // successor or set the time.
  if (viewer_ != viewer) return;
  viewer_ = nullptr;
  detached_at_ = Clock::now();
}

// Takes a status as waitpid gives it. running_ falls at once, which stops further signals to a pid
// that may be reused, while the last output may still be on its way.
void Pc::exited(int wait_status) {
  wait_status_ = wait_status;
  running_ = false;
  process_done_ = true;
  if (link_done_ && output_done_) {
    finish();
    return;
  }
  // What the program sent and wrote before it ended is read first; a link
  // or output that a program it started still holds open is not waited for
  // long.
  auto self = shared_from_this();
  finish_timer_.expires_after(std::chrono::milliseconds(500));
  finish_timer_.async_wait([self](boost::system::error_code ec) {
    if (!ec) self->finish();
  });
}

void Pc::finish() {
  // The read handlers and the timer can each arrive here, and closing the link below wakes its
  // pending read; only the first call does the work.
  if (ended_) return;
  // Set before the state is told, because state_json() chooses between running and ended by it.
  ended_ = true;
  finish_timer_.cancel();
  kill_timer_.cancel();
  boost::system::error_code ec;
  link_.close(ec);
  keys_.clear();
  std::string how = WIFEXITED(wait_status_) ? "exit status " + std::to_string(WEXITSTATUS(wait_status_))
                    : WIFSIGNALED(wait_status_) ? std::string("signal ") + strsignal(WTERMSIG(wait_status_))
                                                : std::string("not ended");
  std::string said = last_line(output_tail_);
  log_event("PC ended for " + setup_.name + ": " + program_ + ", " + how + (said.empty() ? "" : ": " + said));
  tell(state_json());
}

// Signals the group and checks again after the grace time. A second call starts that time anew,
// because setting the timer cancels the earlier wait. running_ is tested once more, as the exit
// may have come in between.
void Pc::terminate() {
  if (!running_ || pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  auto self = shared_from_this();
  kill_timer_.expires_after(kTermGrace);
  kill_timer_.async_wait([self](boost::system::error_code ec) {
    if (!ec && self->running_) kill(-self->pid_, SIGKILL);
  });
}

void Pc::tell(const std::string& json) {
  if (viewer_ != nullptr) viewer_->send(json, false);
}

std::string Pc::state_json() const {
  if (!ended_) return "{\"t\":\"running\",\"program\":" + json_string(program_) + "}";
  std::string how;
  // The number is an exit status or a signal, as "how" says. It stays -1, with "how" empty, if the
  // wait status is neither.
  int status = -1;
  if (WIFEXITED(wait_status_)) {
    status = WEXITSTATUS(wait_status_);
    how = "exit";
  } else if (WIFSIGNALED(wait_status_)) {
    status = WTERMSIG(wait_status_);
    how = "signal";
  }
  return "{\"t\":\"ended\",\"program\":" + json_string(program_) + ",\"how\":\"" + how +
         "\",\"status\":" + std::to_string(status) + ",\"output\":" + json_string(output_tail_) + "}";
}

}  // namespace web
