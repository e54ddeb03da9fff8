// One emulated PC of the server: a child process running the system's real
// programs (the menu, listdel, saveload, a test program) in the web
// backend, linked to the server by a socket (platform/web_link.h). The
// server keeps a copy of its screen, so a page that comes back finds it as
// it was, and hands keys to it.
#pragma once

#include <sys/types.h>

#include <array>
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange
#include <boost/asio.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/web_link.h"
#include "tools/web/auth.h"

namespace web {

namespace net = boost::asio;

// What shows a PC: the page's socket.
class Viewer {
 public:
  virtual ~Viewer() = default;
  virtual void send(std::string bytes, bool binary) = 0;
  // Sends a last message (JSON) and closes.
  virtual void close_with(std::string json) = 0;
};

// A sheet printed to the browser.
struct Sheet {
  uint64_t id;
  std::string title;  // UTF-8
  std::string bytes;  // as the program sent them (code page 437)
  std::string when;   // local time, for the list
  std::vector<size_t> blocks;  // where in bytes each block (kept on one page) begins
};

struct PcSetup {
  std::string name;     // whose PC it is, for the log: "the teacher" or the station
  std::string folder;   // the disk in the drive at start
  std::string program;  // file name on that disk
  std::vector<std::string> environment;
};

// The little of the server's environment a PC is given ("NAME=value"
// entries): the path, the home and user, the locale and time zone, the
// spooler's settings, and a terminal type that says it has none. The
// system's own settings (SCISCORE_*) are the server's to add.
std::vector<std::string> pc_environment(char** server_environment);

class Pc : public std::enable_shared_from_this<Pc> {
 public:
  // Called with each finished print job; returns whether it was kept.
  using PrintHook = std::function<bool(Pc&, Sheet)>;
  Pc(net::io_context& io, PcSetup setup, PrintHook on_print);
  ~Pc();

  // Starts the first program; false with a message when it cannot.
  bool start(std::string* error);
  // The process has ended (the server's SIGCHLD handler found it).
  void exited(int wait_status);
  // Ends the PC: its processes are sent SIGTERM, then SIGKILL after a while.
  void terminate();

  void key(uint16_t code);
  // The viewer now showing this PC (a new one takes the place of the old,
  // which is told); nullptr when none.
  void attach(Viewer* viewer);
  void detach(Viewer* viewer);
  Viewer* viewer() const { return viewer_; }

  pid_t pid() const { return pid_; }
  bool running() const { return running_; }
  bool ended() const { return ended_; }
  Clock::time_point detached_at() const { return detached_at_; }
  // What the page is told of the PC: its program, or how it ended.
  std::string state_json() const;
  // The whole screen as the viewer's binary message.
  std::string whole_screen() const;

 private:
  void read_link();
  void on_packet(const uint8_t* p, size_t n);
  void on_screen(const uint8_t* p, size_t n);
  void read_output();
  void read_errors();
  // DOS character output after the program let its screen go, written into
  // the screen as the BIOS teletype does.
  void teletype(const char* bytes, size_t n);
  void send_next_key();
  void finish();
  void tell(const std::string& json);

  PcSetup setup_;
  PrintHook on_print_;
  net::generic::seq_packet_protocol::socket link_;
  net::posix::stream_descriptor output_;  // the program's standard output
  net::posix::stream_descriptor errors_;  // and its standard error
  net::steady_timer finish_timer_;
  net::steady_timer kill_timer_;
  std::array<uint8_t, platform::kWebPacketMax> in_{};
  net::socket_base::message_flags in_flags_ = 0;
  std::array<char, 1024> out_buffer_{};
  std::array<char, 1024> error_buffer_{};
  bool left_ = false;  // the program has let its screen go (kLeave)
  // Standard output read before the link's kLeave was: the two come by
  // different ways, and the output is the screen's only after kLeave.
  std::string early_output_;
  pid_t pid_ = -1;
  bool running_ = false;
  bool link_done_ = false;
  bool output_done_ = false;  // the program's standard output has reached its end
  bool process_done_ = false;
  bool ended_ = false;
  int wait_status_ = 0;
  std::string program_;
  std::string output_tail_;

  uint8_t video_[platform::kRows * platform::kCols * 2];
  platform::ScreenHeader head_{};
  std::string disk_;
  std::string disk_told_;  // the disk name the viewer has
  bool has_screen_ = false;

  // Keys taken by the programs before this one (each program counts its
  // own), and by this one as it last said.
  uint32_t keys_base_ = 0, keys_last_ = 0;
  std::deque<uint16_t> keys_;
  bool sending_ = false;

  bool printing_ = false;
  bool print_too_big_ = false;
  std::string print_title_, print_bytes_;
  std::vector<size_t> print_blocks_;

  Viewer* viewer_ = nullptr;
  Clock::time_point detached_at_;
};

// JSON string literal of UTF-8 text.
std::string json_string(const std::string& text);
// Code page 437 bytes as UTF-8.
std::string cp437_to_utf8(const std::string& bytes);

}  // namespace web
