// The server's log for the admin: one line on standard error (the journal,
// under systemd) for each event, as "sciscore-web: WHAT from ADDRESS[: more]"
// for an event of a client, so that fail2ban and grep can pick the address
// out. A flood cannot fill the journal: the same line is written at most
// kSameLinesShown times a minute and then summed up once the minute is over
// ("... (N more times in the last minute)"), and all lines together at most
// kLinesShown a minute, the rest summed up in one line. The server's own
// notices (start, stop, warnings) are always written.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace web {

class EventLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kSameLinesShown = 5;
  static constexpr int kLinesShown = 120;
  static constexpr auto kWindow = std::chrono::seconds(60);

  explicit EventLog(std::FILE* out) : out_(out) {}
  // An event: the line, without the program's name.
  void event(const std::string& line, Clock::time_point now = Clock::now());
  // A line of the server's own (its start, its stop, a warning): always
  // written, outside the counts.
  void notice(const std::string& line) { write(line); }
  // Writes the sums of the minutes that have ended (called now and then,
  // and at the end with all of them).
  void flush(Clock::time_point now = Clock::now(), bool all = false);

 private:
  struct Seen {
    Clock::time_point since;
    int shown = 0, held = 0;
  };
  void write(const std::string& line);
  std::FILE* out_;
  std::map<std::string, Seen> seen_;
  Clock::time_point window_start_{}, last_flush_{};
  int shown_in_window_ = 0, held_in_window_ = 0;
};

// The last line of a program's output that says something, for a line of
// the log (at most 200 bytes, control bytes as "?").
std::string last_line(const std::string& output);

// The process's log.
EventLog& event_log();
inline void log_event(const std::string& line) { event_log().event(line); }
inline void log_notice(const std::string& line) { event_log().notice(line); }

}  // namespace web
