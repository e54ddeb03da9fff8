/*
 * Limits how much repeated events can write. Each event first flushes what is due, then is
 * written, held under its own line, or held in the window's total. Both counts come out later as
 * sums, so flush must also be called when no events arrive.
 */
#include "tools/web/log.h"

namespace web {

void EventLog::write(const std::string& line) {
  std::fprintf(out_, "sciscore-web: %s\n", line.c_str());
  std::fflush(out_);
}

void EventLog::event(const std::string& line, Clock::time_point now) {
  flush(now);
  if (now - window_start_ >= kWindow) {
    window_start_ = now;
    shown_in_window_ = 0;
  }
  // An existing entry keeps its first time, so a line's minute runs from its first appearance.
  Seen& s = seen_.try_emplace(line, Seen{now}).first->second;
  if (s.shown >= kSameLinesShown) {
    ++s.held;
    return;
  }
  if (shown_in_window_ >= kLinesShown) {
    ++held_in_window_;
    return;
  }
  ++s.shown;
  ++shown_in_window_;
  write(line);
}

void EventLog::flush(Clock::time_point now, bool all) {
  // Spares a flood of events a walk through the whole map each time.
  if (!all && now - last_flush_ < std::chrono::seconds(1)) return;
  last_flush_ = now;
  for (auto it = seen_.begin(); it != seen_.end();) {
    Seen& s = it->second;
    if (!all && now - s.since < kWindow) {
      ++it;
      continue;
    }
    // Eight equal lines within the minute give five written and "(3 more times in the last
    // minute)".
    if (s.held > 0 && s.shown > 0)
      write(it->first + " (" + std::to_string(s.held) + " more " + (s.held == 1 ? "time" : "times") +
            " in the last minute)");
    it = seen_.erase(it);
  }
  if (held_in_window_ > 0 && (all || now - window_start_ >= kWindow)) {
    write(std::to_string(held_in_window_) + " more events in the last minute were not written one by one");
    held_in_window_ = 0;
  }
}

std::string last_line(const std::string& output) {
  size_t end = output.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  size_t start = output.find_last_of('\n', end);
  std::string line = output.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  // The cast keeps UTF-8 bytes, negative where char is signed, from being taken for control bytes.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return line;
}

EventLog& event_log() {
  static EventLog log(stderr);
  return log;
}

}  // namespace web
