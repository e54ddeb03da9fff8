// Sessions: the teacher's, signed in with the password, and the stations',
// joined with a station's code; the cookies that carry them, their ends,
// and the state kept across a restart.
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include "tools/web/hub.h"
#include "tools/web/log.h"
#include "tools/web/pages.h"
#include "tools/web/request_fields.h"
#include "tools/web/state_store.h"

namespace web {

// A teacher's cookie is set with the path "/", a station's with the path of its own page, so one
// browser can hold a teacher's session and several stations' at once.
const char kTeacherCookie[] = "sciscore";
const char kStationCookie[] = "sciscore-station";

namespace {

// The count takes in the check that is running as well as those queued behind it.
constexpr int kVerifyingMax = 8;  // password checks waiting (one at a time: each takes 64 MiB)
constexpr auto kWrongPasswordDelay = std::chrono::seconds(1);

}  // namespace

// A request may bring several Cookie fields. Beast keeps fields of one name side by side, so the
// walk from the first ends at the first other name. A missing cookie and an empty one both give
// "".
std::string cookie(const Request& req, const std::string& name) {
  for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie; ++it)
    if (auto value = cookie_in(std::string(it->value()), name)) return *value;
  return "";
}

std::string Server::set_cookie(const std::string& name, const std::string& value, const std::string& path, bool tls,
                               bool clear) const {
  std::string c = name + "=" + value + "; Path=" + path + "; HttpOnly; SameSite=Strict";
  if (tls) c += "; Secure";
  // A browser drops the cookie only when name and path are the same as when it was set.
  if (clear) c += "; Max-Age=0";
  return c;
}

// Finds the session by the hash of the cookie's token and counts the request as activity. A
// teacher's session does not pass for a station's, nor one station's for another's. An idle
// session is refused here but left in the table for sweep(), which ends it with its message. The
// pointer is good only until the session is erased.
Session* Server::session_of(const Request& req, bool teacher, const std::string& station) {
  std::string token = cookie(req, teacher ? kTeacherCookie : kStationCookie);
  if (token.size() != 64) return nullptr;
  auto it = sessions_.find(token_key(token));
  if (it == sessions_.end()) return nullptr;
  Session& s = it->second;
  if (s.teacher != teacher || (!teacher && s.station != station)) return nullptr;
  if (idle_out(s, Clock::now())) return nullptr;
  s.last = Clock::now();
  return &s;
}

// Unlike session_of, takes a live session of either kind and any station, and leaves its idle time
// running.
bool Server::carries_session(const Request& req) const {
  for (const char* name : {kTeacherCookie, kStationCookie}) {
    std::string token = cookie(req, name);
    if (token.size() != 64) continue;
    auto it = sessions_.find(token_key(token));
    if (it != sessions_.end() && !idle_out(it->second, Clock::now())) return true;
  }
  return false;
}

// A station has one live session: a new one ends the one before (its page
// is told), so joins never fill the table. The stations' sessions leave
// the teacher's places free.
std::string Server::new_session(bool teacher, const std::string& station, const std::string& client) {
  int of_client = 0, others = 0, stations = 0;
  for (const auto& [key, s] : sessions_) {
    // The session this join will replace is not counted, so a station can be joined again even
    // when the table is full. With 512 sessions and 8 teacher places, a station is refused once
    // 504 other station sessions are open, a teacher only at 512.
    if (!teacher && !s.teacher && s.station == station) continue;
    ++others;
    stations += !s.teacher;
    of_client += s.client == client;
  }
  std::string why;
  if (others >= config_.sessions)
    why = "sessions in all";
  else if (!teacher && stations >= config_.sessions - config_.teacher_places)
    why = "sessions in all but the teacher's places";
  else if (of_client >= config_.sessions_per_address && !trusted(client))
    why = "sessions of one address";
  if (!why.empty()) {
    log_event("refused a session from " + client + ": " + why);
    return "";
  }
  // One live session a station: a new join ends the older one, and the
  // panel tells of the take-over.
  if (!teacher)
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second.teacher || it->second.station != station) {
        ++it;
        continue;
      }
      // Set only when there was a session to replace, so a first join does not show as a
      // take-over.
      if (Station* st = station_named(station)) st->taken_at = Clock::now();
      it = end_session(it, "This station was joined from another window: this one has ended.");
    }
  std::string token = new_token();
  Session s{teacher, station, client, Clock::now(), nullptr, {}, 1};
  // The table holds only the hash as key; the token itself leaves through the return value, for
  // the cookie.
  sessions_[token_key(token)] = std::move(s);
  save_state();
  return token;
}

// Ends one session and returns the next iterator, so that a loop over sessions_ can go on after
// the erase. The reason is kept under the session's key for ended_message.
Server::Sessions::iterator Server::end_session(Sessions::iterator it, const std::string& why) {
  // The first reason for a key stays. The key joins the order only when it was new, so that ended_
  // and ended_order_ hold the same keys and the trimming below drops the oldest of both.
  if (ended_.emplace(it->first, why).second) ended_order_.push_back(it->first);
  while (ended_order_.size() > static_cast<size_t>(config_.sessions)) {
    ended_.erase(ended_order_.front());
    ended_order_.pop_front();
  }
  if (it->second.pc != nullptr) it->second.pc->terminate();
  for (SocketBase* socket : sockets_)
    if (socket->session_key == it->first) socket->close_with("{\"t\":\"expired\"}");
  // Erased last: the key and the PC above are read through the iterator.
  auto next = sessions_.erase(it);
  save_state();
  return next;
}

// For a request that session_of has turned down. It does not test whether the session is still
// good, so asked about a live one it would say that it had ended.
std::string Server::ended_message(const Request& req, const char* cookie_name) const {
  std::string token = cookie(req, cookie_name);
  if (token.empty()) return "";
  std::string key = token_key(token);
  auto why = ended_.find(key);
  if (why != ended_.end()) return why->second;
  // Still in the table: it has run out of time, but the sweep, every ten seconds, has not yet come
  // to it.
  auto live = sessions_.find(key);
  if (live != sessions_.end())
    return "The session ended after " + std::to_string(config_.idle_minutes) + " minutes with no key.";
  return "This browser's session has ended: the server no longer knows it.";
}

// Signs a teacher in by three steps: the try is taken here, the password checked on the verifier's
// thread, and the answer made back on io_. The slow check thus holds up no other connection, and
// sessions_ and verifying_ are not touched from the verifier's thread.
void Server::login(Request&& req, const Peer& peer, Respond respond) {
  std::chrono::seconds retry{0};
  bool busy = verifying_ >= kVerifyingMax;
  // The busy test comes first, so a client turned away for a full queue loses no try.
  if (busy || (!trusted(peer.address) && !sign_in_tries_.take(peer.address, Clock::now(), &retry))) {
    log_event("refused a sign-in from " + peer.address + ": " +
              (busy ? "too many passwords are being checked" : "too many wrong tries"));
    std::string nonce = new_code(22);
    Response res = page(req, http::status::too_many_requests,
                        login_page(too_many_tries(retry), nonce), nonce);
    // When the queue is full no wait was worked out and retry is still 0; the header then says 1
    // second.
    res.set(http::field::retry_after, std::to_string(retry.count() > 0 ? retry.count() : 1));
    return respond(std::move(res));
  }
  // Taken out before the request is moved away below.
  std::string password = form_field(req.body(), "password").value_or("");
  ++verifying_;
  auto request = std::make_shared<Request>(std::move(req));
  auto reply = std::make_shared<Respond>(std::move(respond));
  // The hash is copied into the handler, so the verifier's thread does not read password_hash_
  // while the server goes on.
  net::post(verifier_, [this, password, request, reply, peer, hash = password_hash_]() mutable {
    bool right = password_matches(hash, password);
    sodium_memzero(password.data(), password.size());
    net::post(io_, [this, right, request, reply, peer]() {
      --verifying_;
      std::string nonce = new_code(22);
      log_event((right ? "signed in from " : "wrong password from ") + peer.address);
      if (!right) {
        // The timer delays the answer without blocking io_. Its handler holds the shared pointer,
        // which keeps it alive until it fires. The place in the queue is already free by then.
        auto timer = std::make_shared<net::steady_timer>(io_, kWrongPasswordDelay);
        timer->async_wait([this, timer, request, reply, nonce](beast::error_code) {
          (*reply)(page(*request, http::status::forbidden, login_page("Wrong password.", nonce), nonce));
        });
        return;
      }
      sign_in_tries_.give_back(peer.address);
      std::string token = new_session(true, "", peer.address);
      if (token.empty())
        return (*reply)(page(*request, http::status::service_unavailable,
                             login_page("Too many sessions are open. Log out elsewhere first.", nonce), nonce));
      Response res = redirect(*request, "/");
      res.set(http::field::set_cookie, set_cookie(kTeacherCookie, token, "/", peer.tls, false));
      (*reply)(std::move(res));
    });
  });
}

// Joins a browser to a station by its code. The comparison is quick, so it is done at once,
// without the verifier's thread.
void Server::join(Request&& req, const Peer& peer, Station& station, Respond respond) {
  std::string nonce = new_code(22);
  std::chrono::seconds retry{0};
  if (!trusted(peer.address) && !code_tries_.take(peer.address, Clock::now(), &retry)) {
    log_event("refused a code for " + station.disk.name + " from " + peer.address + ": too many wrong tries");
    Response res = page(req, http::status::too_many_requests,
                        join_page(station.disk.name, too_many_tries(retry), nonce), nonce);
    res.set(http::field::retry_after, std::to_string(retry.count() > 0 ? retry.count() : 1));
    return respond(std::move(res));
  }
  std::string code = form_field(req.body(), "code").value_or("");
  // Case and spaces do not matter to the student: "ab cd" is compared as "ABCD". A station's code
  // must therefore hold no small letters and no spaces.
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
  if (!same_secret(code, station.code)) {
    log_event("wrong code for " + station.disk.name + " from " + peer.address);
    return respond(page(req, http::status::forbidden, join_page(station.disk.name, "Wrong code.", nonce), nonce));
  }
  log_event("joined " + station.disk.name + " from " + peer.address);
  // Given back before the session is made, so a right code costs no try even when there is no
  // room.
  code_tries_.give_back(peer.address);
  std::string token = new_session(false, station.disk.name, peer.address);
  if (token.empty())
    return respond(page(req, http::status::service_unavailable,
                        join_page(station.disk.name, "Too many sessions are open.", nonce), nonce));
  // The station's own address, made from its name: nothing of the
  // request's goes into the headers.
  std::string path = "/station/" + path_segment(station.disk.name);
  Response res = redirect(req, path);
  res.set(http::field::set_cookie, set_cookie(kStationCookie, token, path, peer.tls, false));
  respond(std::move(res));
}

// Fills stations_ and sessions_ from the file. When it cannot be read, kept is empty and the class
// starts afresh.
void Server::restore_state() {
  state_file_ = state_file_in(config_.disks.home);
  StoredState kept;
  std::string error;
  if (!read_state(state_file_, &kept, &error))
    log_notice(error + "; the stations get new codes and every page signs in again");
  // Disk 0 is the management disk, not a station.
  for (size_t i = 1; i < config_.disks.disks.size(); ++i) {
    const Disk& disk = config_.disks.disks[i];
    auto code = kept.codes.find(disk.name);
    stations_[disk.name] =
        Station{disk, code != kept.codes.end() ? code->second : new_code(kStationCodeLength), nullptr};
  }
  // A session's time left goes on from where it was.
  int64_t wall = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
  auto idle = config_.idle_minutes * config_.minute;
  for (StoredSession& k : kept.sessions) {
    // Sessions that ran out while the server was down are dropped, and those of stations the class
    // no longer has.
    if (k.expires <= wall || (!k.teacher && station_named(k.station) == nullptr)) continue;
    // The file holds Unix time, the table the time of the last activity on Clock. With 30 idle
    // minutes and 10 left, the last activity is put 20 minutes back. The cap keeps a wall clock
    // set back, or a shorter idle time, from giving more than a full period.
    auto left = std::min<Clock::duration>(std::chrono::seconds(k.expires - wall), idle);
    // The client's address is not kept, so a restored session counts towards no address's limit.
    Session s{k.teacher, k.station, "", Clock::now() - (idle - left), nullptr, {}, k.next_sheet};
    for (Sheet& sheet : k.sheets) s.sheets.push_back(std::move(sheet));
    sessions_[k.key] = std::move(s);
  }
  // Puts new codes into the file at once, so that another restart finds them.
  write_state_now();
}

// Gathers changes: the first call starts the timer, and those in the next 200 ms are covered by
// the same write. A join that ends one session and opens another thus writes once.
void Server::save_state() {
  if (state_timer_ != nullptr) return;
  state_timer_ = std::make_unique<net::steady_timer>(io_, std::chrono::milliseconds(200));
  state_timer_->async_wait([this](beast::error_code ec) {
    if (!ec) write_state_now();
  });
}

void Server::write_state_now() {
  // This write covers whatever the timer was waiting to save; clearing it lets the next save_state
  // start a new one.
  if (state_timer_ != nullptr) state_timer_->cancel();
  state_timer_.reset();
  StoredState state;
  for (const auto& [name, st] : stations_) state.codes[name] = st.code;
  auto now = Clock::now();
  int64_t wall = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
  auto idle = config_.idle_minutes * config_.minute;
  for (const auto& [key, s] : sessions_) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(idle - (now - s.last)).count();
    // Cut to whole seconds, so a session with less than one second left is not kept.
    if (left <= 0) continue;
    state.sessions.push_back(
        StoredSession{key, s.teacher, s.station, wall + left, s.next_sheet, {s.sheets.begin(), s.sheets.end()}});
  }
  std::string error;
  bool saved = write_state(state_file_, state, &error);
  // Logged only when saving begins to fail and when it works again, not at each try.
  if (!saved && !state_failing_)
    log_notice("cannot keep the class's state (" + error + "): a restart would lose the sessions");
  if (saved && state_failing_) log_notice("the class's state is kept again");
  state_failing_ = !saved;
  // Set after a failure too, so the sweep tries again after a minute and not at each round.
  state_saved_ = now;
}

}  // namespace web
