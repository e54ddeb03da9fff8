// The server's hub: the records it keeps (sessions, stations, the peer of a
// request) and the Server whose member functions the rooms define, each
// room a concern:
//   transport.cpp      listening, TLS, accepting and the connection caps
//   connection.h       one connection's HTTP exchange and the page's socket,
//                      made for each stream in connection_plain/tls.cpp
//                      (HTTP) and socket_plain/tls.cpp (the sockets)
//   routes.cpp         what each address answers, the answers' headers
//   sessions.cpp       sessions, signing in, joining a station, the state
//                      kept across a restart (state_store.h)
//   stations.cpp       the stations' codes, panel and cards
//   pcs.cpp            the PCs of the sessions and the stations
//   report_runner.cpp  the report for the teacher's page
//   server.cpp         reaping the children, the sweep, the stop
// Everything runs on the one thread of io_; only the password checks run
// on verifier_.
#pragma once

#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <sys/types.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/web/limits.h"
#include "tools/web/pc_process.h"
#include "tools/web/server.h"
#include "tools/web/stations_panel.h"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Respond = std::function<void(Response)>;

constexpr auto kRequestTimeout = std::chrono::seconds(30);  // to write an answer
constexpr int kStationCodeLength = 6;

extern const char kTeacherCookie[];  // the teacher's session
extern const char kStationCookie[];  // a station's, with the station's path

struct Peer {
  std::string address;  // the client: the connection's peer, or the one a proxy named
  bool tls;
  std::shared_ptr<Ticket> ticket;  // the connection's place, as long as it is open
};

struct Session {
  bool teacher;
  std::string station;  // a station session's station
  std::string client;
  Clock::time_point last;
  std::shared_ptr<Pc> pc;  // the teacher's PC
  std::deque<Sheet> sheets;
  uint64_t next_sheet = 1;
};

struct Station {
  Disk disk;
  std::string code;
  std::shared_ptr<Pc> pc;
  Clock::time_point last_key{}, taken_at{};  // the last key typed, the last take-over by another window
};

// The value of the request's cookie of that name (from its first Cookie
// field that has one); "" when none.
std::string cookie(const Request& req, const std::string& name);

// The page's socket, as the server sees it.
class SocketBase : public Viewer {
 public:
  std::string session_key;
  std::shared_ptr<Pc> pc;
};

class Server {
 public:
  Server(net::io_context& io, const Config& config);

  bool start(std::string* error);
  void run() { io_.run(); }

  void handle(Request&& req, const Peer& peer, Respond respond);
  // A request for a page's socket: refused, or the socket opened.
  template <class Stream>
  void upgrade(Stream&& stream, Request&& req, const Peer& peer);

  // From a page's socket.
  void attach(SocketBase* socket);
  void input(SocketBase* socket, const std::string& data, bool binary);
  void socket_gone(SocketBase* socket);

  bool origin_allowed(const Request& req, bool tls, bool required) const;
  std::chrono::seconds header_time() const { return std::chrono::seconds(config_.header_seconds); }
  // Whether the request carries a live session, the teacher's or a station's.
  bool carries_session(const Request& req) const;
  // The peer with its address the client's: behind a proxy, the one it names.
  Peer client_of(const Request& req, const Peer& from) const;
  // Never refused for wrong tries or a cap of one address (a proxy that
  // names no client is no client of this machine).
  bool trusted(const std::string& client) const {
    return (own_machine(client) && !in_networks(config_.proxies, client)) || in_networks(config_.trusted, client);
  }

 private:
  void accept();
  void take(tcp::socket socket);
  void plain_on_tls(beast::tcp_stream&& plain, const Peer& peer);
  void sweep();
  void reap();
  void shut_down();

  using Sessions = std::map<std::string, Session>;
  Session* session_of(const Request& req, bool teacher, const std::string& station = "");
  // Whether the session has had no key and no request for the idle time.
  bool idle_out(const Session& s, Clock::time_point now) const {
    return now - s.last > config_.idle_minutes * config_.minute;
  }
  std::string new_session(bool teacher, const std::string& station, const std::string& client);
  // Ends the session: its PC is ended and its pages are told, why kept for
  // the form they come back to; the next one.
  Sessions::iterator end_session(Sessions::iterator it, const std::string& why);
  // Why the session of the request's cookie has ended, for its form; "" for
  // a request with no session's cookie.
  std::string ended_message(const Request& req, const char* cookie_name) const;
  std::string set_cookie(const std::string& name, const std::string& value, const std::string& path, bool tls,
                         bool clear) const;
  std::shared_ptr<Pc> start_pc(const Disk& disk, bool teacher);
  // Where as many teacher PCs run as may: the PC of the oldest other
  // teacher session that no page shows, with its sheets, for the session of
  // key (that other session ends); nullptr when every one is shown.
  std::shared_ptr<Pc> take_over_unseen(const std::string& key);
  std::string busy_json(bool teacher) const;
  // Runs the report; done(ok, its output, its standard error), read apart.
  using ReportDone = std::function<void(bool, std::string, std::string)>;
  void run_report(const std::vector<std::string>& args, ReportDone done);

  Response page(const Request& req, http::status status, const std::string& body, const std::string& nonce) const;
  Response text(const Request& req, http::status status, const std::string& body,
                const char* type = "text/plain; charset=utf-8") const;
  Response refuse(const Request& req, http::status status, const std::string& why) const;
  Response redirect(const Request& req, const std::string& to) const;

  void login(Request&& req, const Peer& peer, Respond respond);
  void join(Request&& req, const Peer& peer, Station& station, Respond respond);
  void report(Request&& req, Session& session, bool csv, Respond respond);
  std::string stations_json() const;
  std::vector<StationCard> station_cards() const;
  // A new code for the station: its sessions end (their pages are told).
  void renew_code(Station& station);
  Station* station_named(const std::string& name);
  // Where a session's PC is kept (the teacher's session, or its station)
  // and the disk it starts on; false for a station that is no more.
  bool home_of(Session& s, std::shared_ptr<Pc>** slot, const Disk** disk);
  // The codes, sessions and sheets kept across a restart (state_store.h):
  // read once at start, written whole a moment after each change of them
  // (one write for the changes of that moment), with the sessions' times at
  // most a minute old, and at the stop.
  void restore_state();
  void save_state();
  void write_state_now();

  net::io_context& io_;
  Config config_;
  tcp::acceptor acceptor_;
  ssl::context tls_;
  bool use_tls_ = false;
  net::signal_set signals_;
  net::signal_set children_signal_;
  net::steady_timer sweep_timer_;
  net::steady_timer accept_pause_;
  TryLimiter sign_in_tries_, code_tries_;
  Connections connections_;
  net::thread_pool verifier_;
  int verifying_ = 0;
  std::string password_hash_;
  Sessions sessions_;  // by token_key
  std::map<std::string, std::string> ended_;  // why, by token_key, of the sessions ended of late
  std::deque<std::string> ended_order_;
  std::map<std::string, Station> stations_;  // by disk name
  std::map<pid_t, std::function<void(int)>> children_;
  std::vector<SocketBase*> sockets_;
  bool stopping_ = false;
  std::string address_;  // where the stations' pages are: the first origin, or where the server listens
  std::string state_file_;
  Clock::time_point state_saved_{};
  bool state_failing_ = false;
  std::unique_ptr<net::steady_timer> state_timer_;  // armed while a write is due
};

}  // namespace web
