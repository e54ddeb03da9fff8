// The class's stations: their codes and what the teacher's Stations
// panel and cards show of them.
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <cstdio>

#include "tools/web/auth.h"
#include "tools/web/hub.h"
#include "tools/web/log.h"
#include "tools/web/pages.h"

namespace web {

// Null when the class has no such station; restore_state relies on this to drop sessions of
// stations that are gone.
Station* Server::station_named(const std::string& name) {
  auto it = stations_.find(name);
  return it == stations_.end() ? nullptr : &it->second;
}

// Ends every session joined with the old code; the teacher's sessions stay.
void Server::renew_code(Station& station) {
  station.code = new_code(kStationCodeLength);
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = !it->second.teacher && it->second.station == station.disk.name
             ? end_session(it, "The teacher gave this station a new code: type the new one.")
             : std::next(it);
  log_notice("station " + station.disk.name + " has a new code");
  // Needed even though end_session saves too: with no session open, nothing else would store the
  // new code.
  save_state();
}

std::string Server::stations_json() const {
  std::string out = "[";
  auto now = Clock::now();
  auto ago = [&](Clock::time_point t) {
    // A time never set gives null, one 95 seconds back gives 95.
    return t == Clock::time_point{} ? std::string("null")
                                    : std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - t).count());
  };
  for (const auto& [name, st] : stations_) {
    if (out.size() > 1) out += ",";
    // "away" is a PC that has not ended but has no page showing it; sweep() ends it when that
    // lasts too long.
    std::string state = st.pc == nullptr ? "idle" : st.pc->ended() ? "ended" : st.pc->viewer() ? "running" : "away";
    // Each call reads the stations' score records from their disks anew, through station_progress.
    out += "{\"name\":" + json_string(name) + ",\"test\":" + (st.disk.kind == DiskKind::kTest1 ? "1" : "2") +
           ",\"code\":" + json_string(st.code) + ",\"state\":\"" + state + "\",\"address\":" +
           json_string(address_ + "/station/" + path_segment(name)) + "," +
           progress_json(station_progress(st.disk, config_.disks.disks[0])) + ",\"key_ago\":" + ago(st.last_key) +
           ",\"taken_ago\":" + ago(st.taken_at) + "}";
  }
  return out + "]";
}

std::vector<StationCard> Server::station_cards() const {
  std::vector<StationCard> cards;
  for (const auto& [name, st] : stations_) cards.push_back({name, address_ + "/station/" + path_segment(name), st.code});
  return cards;
}

}  // namespace web
