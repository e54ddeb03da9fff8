// The PCs of the sessions (the teacher's) and of the stations: started
// when a page comes, handed its keys, taken over, restarted; the sheets the
// teacher's PC prints.
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <algorithm>
#include <cstdio>

#include "platform/keydecode.h"
#include "platform/web_page.h"
#include "tools/web/hub.h"
#include "tools/web/log.h"

// POSIX leaves it to the program to declare environ. start_pc hands it to pc_environment, which
// picks the entries a PC may have.
extern char** environ;

namespace web {

namespace {

// The limit holds per session: the 21st sheet pushes the first one off the front of the list,
// while ids go on counting.
constexpr size_t kSheetsKept = 20;

// A printed sheet as the teacher's page lists it.
std::string sheet_json(const Sheet& sheet) {
  return "{\"id\":" + std::to_string(sheet.id) + ",\"title\":" + json_string(sheet.title) +
         ",\"when\":" + json_string(sheet.when) + "}";
}

}  // namespace

// Gives nullptr both when the teacher's limit is reached and when the program cannot start, so
// callers answer the two alike. The caller must put the result in its slot: children_ holds no
// owning pointer.
std::shared_ptr<Pc> Server::start_pc(const Disk& disk, bool teacher) {
  int teacher_pcs = 0;
  // An ended PC still held by a session does not count. With a limit of 2 and two sessions, one of
  // them ended, the count is 1 and a restart goes through.
  for (const auto& [key, s] : sessions_) teacher_pcs += s.pc != nullptr && s.pc->running();
  if (teacher && teacher_pcs >= config_.max_teacher_pcs) return nullptr;
  PcSetup setup;
  setup.folder = disk.path;
  setup.program = disk.program;
  setup.name = teacher ? "the teacher" : disk.name;
  setup.environment = pc_environment(environ);
  setup.environment.push_back("SCISCORE_WEB=" + std::to_string(platform::kWebLinkFd));
  if (!config_.printer.empty()) setup.environment.push_back("SCISCORE_PRINTER=" + config_.printer);
  if (teacher) {
    // The teacher's drive holds every disk of the class: F12 goes through them.
    std::string list;
    // The colon goes only between paths: /a and /b become "/a:/b".
    for (const Disk& d : config_.disks.disks) list += (list.empty() ? "" : ":") + d.path;
    setup.environment.push_back("SCISCORE_DISKS=" + list);
  }
  // The hook gets the PC as an argument and captures only the server; holding the shared pointer
  // here would make the PC own itself and never be freed.
  auto pc = std::make_shared<Pc>(io_, std::move(setup), [this](Pc& printer, Sheet sheet) {
    // The session the PC is with now: a new sign-in may have taken it over.
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const auto& e) { return e.second.teacher && e.second.pc.get() == &printer; });
    // A station's PC ends here too, since only teacher sessions match, and its sheet is reported
    // as not kept.
    if (it == sessions_.end()) return false;
    const std::string& session_key = it->first;
    Session& s = it->second;
    sheet.id = s.next_sheet++;
    // substr(1) drops the sheet's opening brace, so the type and the sheet's fields make one
    // object. This must come after the id is given and before the sheet is moved away.
    std::string json = "{\"t\":\"sheet\"," + sheet_json(sheet).substr(1);
    s.sheets.push_back(std::move(sheet));
    while (s.sheets.size() > kSheetsKept) s.sheets.pop_front();
    save_state();
    for (SocketBase* socket : sockets_)
      if (socket->session_key == session_key) socket->send(json, false);
    return true;
  });
  std::string error;
  if (!pc->start(&error)) {
    log_event("no PC for " + (teacher ? std::string("the teacher") : disk.name) + ": " + error);
    return nullptr;
  }
  std::weak_ptr<Pc> weak = pc;
  // The weak pointer keeps this table from holding a dropped PC alive; an exit status that comes
  // after the PC is gone is ignored.
  children_[pc->pid()] = [weak](int status) {
    if (auto p = weak.lock()) p->exited(status);
  };
  return pc;
}

// Finds the teacher session idle longest whose running PC has no viewer, moves that PC to the
// session of key and ends the old one. key must name a live session, or at() throws.
std::shared_ptr<Pc> Server::take_over_unseen(const std::string& key) {
  auto oldest = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    const Session& o = it->second;
    if (it->first == key || !o.teacher || o.pc == nullptr || !o.pc->running() || o.pc->viewer() != nullptr) continue;
    if (oldest == sessions_.end() || o.last < oldest->second.last) oldest = it;
  }
  if (oldest == sessions_.end()) return nullptr;
  Session& mine = sessions_.at(key);
  // The PC is taken out before end_session runs, so the old session has none left when it is
  // ended.
  std::shared_ptr<Pc> pc = std::move(oldest->second.pc);
  oldest->second.pc = nullptr;
  // Sheets move only into an empty list, and the counter goes with them so that new ids do not
  // repeat inherited ones.
  if (mine.sheets.empty()) {
    mine.sheets = std::move(oldest->second.sheets);
    mine.next_sheet = oldest->second.next_sheet;
  }
  log_notice("a new sign-in of the teacher takes over the PC of a session no page showed");
  end_session(oldest, "A newer sign-in of the teacher took over this session's PC: log in again to go on here.");
  return pc;
}

std::string Server::busy_json(bool teacher) const {
  return teacher ? "{\"t\":\"busy\",\"pcs\":" + std::to_string(config_.max_teacher_pcs) + "}" : "{\"t\":\"busy\"}";
}

// The pointers lead into the session, the station or the configuration, not to copies, so writing
// through slot changes whose PC it is. On false both are left unset.
bool Server::home_of(Session& s, std::shared_ptr<Pc>** slot, const Disk** disk) {
  if (s.teacher) {
    *slot = &s.pc;
    *disk = &config_.disks.disks[0];
    return true;
  }
  Station* station = station_named(s.station);
  if (station == nullptr) return false;
  *slot = &station->pc;
  *disk = &station->disk;
  return true;
}

void Server::attach(SocketBase* socket) {
  sockets_.push_back(socket);
  auto it = sessions_.find(socket->session_key);
  std::shared_ptr<Pc>* slot;
  const Disk* disk;
  if (it == sessions_.end() || !home_of(it->second, &slot, &disk)) return socket->close_with("{\"t\":\"expired\"}");
  Session& s = it->second;
  if (s.teacher) {
    std::string list = "[";
    for (const Sheet& sheet : s.sheets)
      list += std::string(list.size() > 1 ? "," : "") + sheet_json(sheet);
    socket->send("{\"t\":\"sheets\",\"list\":" + list + "]}", false);
  }
  // A PC already in the slot is used again, even one that has ended; its page can then ask for a
  // restart.
  if (*slot == nullptr) *slot = start_pc(*disk, s.teacher);
  if (*slot == nullptr && s.teacher) *slot = take_over_unseen(socket->session_key);
  if (*slot == nullptr) return socket->close_with(busy_json(s.teacher));
  socket->pc = *slot;
  // Looked at before attach, which puts the new viewer in the old one's place.
  if (!s.teacher && socket->pc->viewer() != nullptr) station_named(s.station)->taken_at = Clock::now();
  socket->pc->attach(socket);
}

void Server::input(SocketBase* socket, const std::string& data, bool binary) {
  auto it = sessions_.find(socket->session_key);
  if (it == sessions_.end() || socket->pc == nullptr) return socket->close_with("{\"t\":\"expired\"}");
  // Text and empty messages count as activity too; take_over_unseen compares this time.
  it->second.last = Clock::now();
  if (!binary || data.empty()) return;
  if (Station* st = it->second.teacher ? nullptr : station_named(it->second.station); st && data[0] != 'R')
    st->last_key = it->second.last;
  Pc& pc = *socket->pc;
  switch (data[0]) {
    case platform::page::kKey:
      if (data.size() == 3) {
        // Low byte first: 0x0D then 0x1C gives 0x1C0D. The casts to unsigned keep a byte from 0x80
        // up from spreading its sign into the high half.
        uint16_t code = static_cast<uint16_t>(static_cast<uint8_t>(data[1]) | static_cast<uint8_t>(data[2]) << 8);
        pc.key(code);
      }
      break;
    case platform::page::kTyped: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.data() + 1);
      platform::Decoded d = platform::decode_key(bytes, data.size() - 1, false);
      // The bytes must be exactly one key; a part of one, or one with more behind it, is dropped.
      if (d.status == platform::Decoded::kKey && d.used == data.size() - 1) pc.key(d.code);
      break;
    }
    case platform::page::kRestart: {
      if (!pc.ended()) break;
      Session& s = it->second;
      std::shared_ptr<Pc>* slot;
      const Disk* disk;
      // If another page has already restarted the PC, the slot holds the new one and this late
      // request does nothing.
      if (!home_of(s, &slot, &disk) || *slot != socket->pc) return;
      auto fresh = start_pc(*disk, s.teacher);
      // The old PC stays in the slot and on the socket, so the page can ask again.
      if (fresh == nullptr) return socket->send(busy_json(s.teacher), false);
      *slot = fresh;
      socket->pc->detach(socket);
      socket->pc = fresh;
      fresh->attach(socket);
      break;
    }
    default:
      break;
  }
}

void Server::socket_gone(SocketBase* socket) {
  // Only the viewer goes; the session or station keeps its PC for a page that comes back. A socket
  // refused in attach has no PC.
  if (socket->pc != nullptr) socket->pc->detach(socket);
  socket->pc = nullptr;
  sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
}

}  // namespace web
