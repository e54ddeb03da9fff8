#include "tools/web/server.h"

#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "platform/keydecode.h"
#include "platform/web_page.h"
#include "tools/web/auth.h"
#include "tools/web/limits.h"
#include "tools/web/log.h"
#include "tools/web/pages.h"
#include "tools/web/pc_process.h"
#include "tools/web/state_store.h"
#include "tools/web/stations_panel.h"

extern char** environ;

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Respond = std::function<void(Response)>;

namespace {

// ---- bounds -------------------------------------------------------------------
constexpr size_t kHeaderMax = 8192;
constexpr size_t kBodyMax = 4096;
constexpr size_t kMessageMax = 64;           // a key is 3 bytes
constexpr size_t kQueuedMessagesMax = 512;   // a page that reads no more is dropped
constexpr int kSheetsKept = 20;
constexpr int kVerifyingMax = 8;             // password checks waiting (one at a time: each takes 64 MiB)
constexpr auto kRequestTimeout = std::chrono::seconds(30);  // to write an answer
constexpr auto kAcceptPause = std::chrono::milliseconds(200);  // after the process ran out of descriptors
constexpr auto kWrongPasswordDelay = std::chrono::seconds(1);
constexpr auto kReportTimeout = std::chrono::seconds(30);
constexpr size_t kReportMax = 16 << 20;
constexpr int kReportIncomplete = 3;  // sciscore-report(1)'s status for a report without an unreadable student
constexpr int kStationCodeLength = 6;

const char kTeacherCookie[] = "sciscore";
const char kStationCookie[] = "sciscore-station";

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

// The byte of the escape "%41" and the like at text[at]; -1 when none
// stands there.
int escaped_byte(const std::string& text, size_t at) {
  if (text[at] != '%' || at + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at + 1])) ||
      !std::isxdigit(static_cast<unsigned char>(text[at + 2])))
    return -1;
  return std::stoi(text.substr(at + 1, 2), nullptr, 16);
}

// "%41" and the like in a path segment; false for a broken escape or a
// decoded "/" or NUL.
bool percent_decode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    int c = escaped_byte(in, i);
    if (c <= 0 || c == '/') return false;
    *out += static_cast<char>(c);
    i += 2;
  }
  return true;
}

// A name as a path segment: every byte but letters, digits and "-._~" as
// "%XX".
std::string percent_encode(const std::string& in) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// One field of an application/x-www-form-urlencoded body or a query.
std::optional<std::string> form_field(const std::string& form, const std::string& name) {
  size_t at = 0;
  while (at <= form.size()) {
    size_t end = form.find('&', at);
    if (end == std::string::npos) end = form.size();
    std::string pair = form.substr(at, end - at);
    size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) {
      std::string value = pair.substr(eq + 1);
      for (char& c : value)
        if (c == '+') c = ' ';
      // A broken escape stands for itself.
      std::string out;
      for (size_t i = 0; i < value.size(); ++i) {
        int c = escaped_byte(value, i);
        if (c >= 0) {
          out += static_cast<char>(c);
          i += 2;
        } else {
          out += value[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::string cookie(const Request& req, const std::string& name) {
  for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie; ++it) {
    std::string header(it->value());
    size_t at = 0;
    while (at < header.size()) {
      size_t end = header.find(';', at);
      if (end == std::string::npos) end = header.size();
      std::string pair = header.substr(at, end - at);
      size_t first = pair.find_first_not_of(' ');
      if (first != std::string::npos) pair = pair.substr(first);
      size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
      at = end + 1;
    }
  }
  return "";
}

std::string query_of(const std::string& target) {
  size_t q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

class Server;

// ---- the page's socket -------------------------------------------------------
class SocketBase : public Viewer {
 public:
  std::string session_key;
  std::shared_ptr<Pc> pc;
};

class Server {
 public:
  Server(net::io_context& io, const Config& config)
      : io_(io), config_(config), acceptor_(io), tls_(ssl::context::tls_server), signals_(io, SIGTERM, SIGINT),
        children_signal_(io, SIGCHLD), sweep_timer_(io), accept_pause_(io), sign_in_tries_(config.tries, config.all_tries),
        code_tries_(config.tries, config.all_tries), connections_(config.connections), verifier_(1) {}

  bool start(std::string* error);
  void run() { io_.run(); }

  void handle(Request&& req, const Peer& peer, Respond respond);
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

// ---- HTTP connection -----------------------------------------------------------
template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream&& stream, Server& server, Peer peer)
      : stream_(std::move(stream)), server_(server), peer_(std::move(peer)) {}
  void run() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderMax);
    parser_->body_limit(kBodyMax);
    // Headers and the small body come at once from a browser: a client
    // that sends them slowly holds a place for this long at most.
    beast::get_lowest_layer(stream_).expires_after(server_.header_time());
    auto self = this->shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  // Answers a request that could not be read, and closes.
  void refuse(http::status status, const char* why) {
    Response res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = why;
    res.keep_alive(false);
    res.prepare_payload();
    write(std::move(res));
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return refuse(http::status::payload_too_large, "too large\n");
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::eof &&
          ec != net::error::connection_reset && !parser_->is_header_done())
        return refuse(http::status::bad_request, "bad request\n");
      if (ec == beast::error::timeout && parser_->got_some())
        log_event("closed a connection from " + peer_.ticket->address() + ": its request did not come whole in " +
                  std::to_string(server_.header_time().count()) + " s");
      close();
      return;
    }
    Request req = parser_->release();
    Ticket& ticket = *peer_.ticket;
    if (ticket.pending() && server_.carries_session(req)) ticket.proven();
    if (ticket.pending() && ticket.on_kept_place()) {
      log_event("refused a connection from " + ticket.address() + ": the places left are kept for sessions");
      return refuse(http::status::service_unavailable, "The server is full. Try again in a moment.\n");
    }
    if (websocket::is_upgrade(req)) {
      beast::get_lowest_layer(stream_).expires_never();
      server_.upgrade(std::move(stream_), std::move(req), peer_);
      return;
    }
    auto self = this->shared_from_this();
    server_.handle(std::move(req), peer_, [self](Response res) { self->write(std::move(res)); });
  }

  void write(Response res) {
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>)
      res.set(http::field::strict_transport_security, "max-age=31536000");
    auto message = std::make_shared<Response>(std::move(res));
    auto self = this->shared_from_this();
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    http::async_write(stream_, *message, [self, message](beast::error_code ec, size_t) {
      if (ec || message->need_eof()) {
        self->close();
        return;
      }
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Stream stream_;
  Server& server_;
  Peer peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// ---- WebSocket --------------------------------------------------------------------
template <class Stream>
class WebSocket : public SocketBase, public std::enable_shared_from_this<WebSocket<Stream>> {
 public:
  WebSocket(Stream&& stream, Server& server, Peer peer) : ws_(std::move(stream)), server_(server), peer_(peer) {}

  void run(Request req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "sciscore-web"); }));
    ws_.read_message_max(kMessageMax);
    ws_.auto_fragment(false);
    auto self = this->shared_from_this();
    ws_.async_accept(req, [self](beast::error_code ec) {
      if (ec) return;
      self->open_ = true;
      self->server_.attach(self.get());
      self->read();
    });
  }

  void send(std::string bytes, bool binary) override {
    if (closing_ || gone_) return;
    if (queue_.size() >= kQueuedMessagesMax) {
      close_with("{\"t\":\"slow\"}");
      return;
    }
    queue_.emplace_back(std::move(bytes), binary);
    write_next();
  }

  void close_with(std::string json) override {
    if (closing_ || gone_) return;
    queue_.emplace_back(std::move(json), false);
    closing_ = true;
    write_next();
  }

 private:
  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, size_t) {
      if (ec) {
        self->gone();
        return;
      }
      std::string data = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      if (!self->closing_) self->server_.input(self.get(), data, self->ws_.got_binary());
      self->read();
    });
  }

  void write_next() {
    if (writing_ || !open_) return;
    if (queue_.empty()) {
      if (closing_) {
        writing_ = true;
        auto self = this->shared_from_this();
        ws_.async_close(websocket::close_code::normal, [self](beast::error_code) { self->gone(); });
      }
      return;
    }
    writing_ = true;
    ws_.binary(queue_.front().second);
    auto self = this->shared_from_this();
    ws_.async_write(net::buffer(queue_.front().first), [self](beast::error_code ec, size_t) {
      self->writing_ = false;
      self->queue_.pop_front();
      if (ec) {
        self->gone();
        return;
      }
      self->write_next();
    });
  }

  void gone() {
    if (gone_) return;
    gone_ = true;
    server_.socket_gone(this);
  }

  websocket::stream<Stream> ws_;
  Server& server_;
  Peer peer_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<std::string, bool>> queue_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool gone_ = false;
};

// ---- the server -------------------------------------------------------------------
// Raises the soft limit on open descriptors to the hard one (each
// connection takes one, each PC three); the limit now.
long raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<long>(limit.rlim_cur);
}

bool Server::start(std::string* error) {
  if (!read_password_file(config_.password_file, &password_hash_, error)) return false;
  restore_state();
  if (!config_.tls_cert.empty()) {
    beast::error_code ec;
    tls_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    tls_.use_certificate_chain_file(config_.tls_cert, ec);
    if (ec) {
      *error = config_.tls_cert + ": " + ec.message();
      return false;
    }
    tls_.use_private_key_file(config_.tls_key, ssl::context::pem, ec);
    if (ec) {
      *error = config_.tls_key + ": " + ec.message();
      return false;
    }
    use_tls_ = true;
  }
  beast::error_code ec;
  auto address = net::ip::make_address(config_.host, ec);
  if (ec) {
    *error = "not an address: " + config_.host;
    return false;
  }
  tcp::endpoint endpoint(address, config_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + config_.host + ":" + std::to_string(config_.port) + ": " + ec.message();
    return false;
  }
  tcp::endpoint bound = acceptor_.local_endpoint();
  std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  address_ = !config_.origins.empty() ? config_.origins[0] : listen_address(use_tls_, bound.address().to_string(), bound.port());
  std::printf("sciscore-web: serving %s://%s:%u/ (teacher: /, stations: /station/NAME)\n", use_tls_ ? "https" : "http",
              host.c_str(), bound.port());
  std::fflush(stdout);
  log_notice(std::string("started: ") + (use_tls_ ? "https" : "http") + "://" + host + ":" +
            std::to_string(bound.port()) + "/, " + std::to_string(stations_.size()) + " stations, " +
            std::to_string(raise_descriptor_limit()) + " descriptors");
  if (!use_tls_ && !bound.address().is_loopback())
    log_notice("warning: plain HTTP beyond this machine: the password and the codes cross the network in clear "
              "(give --tls-cert and --tls-key, or serve on 127.0.0.1 behind a proxy that speaks HTTPS)");

  signals_.async_wait([this](beast::error_code, int) { shut_down(); });
  reap();
  sweep();
  accept();
  return true;
}

void Server::restore_state() {
  state_file_ = state_file_in(config_.disks.home);
  StoredState kept;
  std::string error;
  if (!read_state(state_file_, &kept, &error))
    std::fprintf(stderr, "sciscore-web: %s; the stations get new codes and every page signs in again\n",
                 error.c_str());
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
    if (k.expires <= wall || (!k.teacher && station_named(k.station) == nullptr)) continue;
    auto left = std::min<Clock::duration>(std::chrono::seconds(k.expires - wall), idle);
    Session s{k.teacher, k.station, "", Clock::now() - (idle - left), nullptr, {}, k.next_sheet};
    for (Sheet& sheet : k.sheets) s.sheets.push_back(std::move(sheet));
    sessions_[k.key] = std::move(s);
  }
  write_state_now();
}

void Server::save_state() {
  if (state_timer_ != nullptr) return;
  state_timer_ = std::make_unique<net::steady_timer>(io_, std::chrono::milliseconds(200));
  state_timer_->async_wait([this](beast::error_code ec) {
    if (!ec) write_state_now();
  });
}

void Server::write_state_now() {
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
    if (left <= 0) continue;
    state.sessions.push_back(
        StoredSession{key, s.teacher, s.station, wall + left, s.next_sheet, {s.sheets.begin(), s.sheets.end()}});
  }
  std::string error;
  bool saved = write_state(state_file_, state, &error);
  if (!saved && !state_failing_)
    std::fprintf(stderr, "sciscore-web: cannot keep the class's state (%s): a restart would lose the sessions\n",
                 error.c_str());
  if (saved && state_failing_) std::fprintf(stderr, "sciscore-web: the class's state is kept again\n");
  state_failing_ = !saved;
  state_saved_ = now;
}

void Server::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping_) return;
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
        ec.value() == ENFILE) {
      // The connection waits in the queue: taking it again at once would
      // only spin.
      log_event("cannot take a connection: " + ec.message() + "; waiting " +
                std::to_string(kAcceptPause.count()) + " ms");
      accept_pause_.expires_after(kAcceptPause);
      accept_pause_.async_wait([this](beast::error_code) {
        if (!stopping_) accept();
      });
      return;
    }
    if (!ec) take(std::move(socket));
    accept();
  });
}

void Server::take(tcp::socket socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::string client = client_behind(socket.remote_endpoint(ignored).address().to_string(), "", {});
  std::string why;
  // A proxy speaks for many clients: held to the total only.
  bool exempt = trusted(client) || in_networks(config_.proxies, client);
  auto ticket = connections_.open(client, exempt, &why);
  if (ticket == nullptr) {
    log_event("refused a connection from " + client + ": " + why);
    return;  // the socket closes
  }
  Peer peer{client, use_tls_, ticket};
  if (!use_tls_) {
    std::make_shared<HttpConnection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), *this, peer)->run();
    return;
  }
  // A TLS handshake begins with a record of type 22; anything else is a
  // request in plain HTTP, which is told what to do.
  auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), tls_);
  beast::get_lowest_layer(*stream).expires_after(header_time());
  auto first = std::make_shared<char>(0);
  // The wait for the first byte has the time of a request's headers too.
  auto silent = std::make_shared<net::steady_timer>(io_, header_time());
  silent->async_wait([stream](beast::error_code ec) {
    if (!ec) beast::get_lowest_layer(*stream).socket().cancel(ec);
  });
  beast::get_lowest_layer(*stream).socket().async_wait(tcp::socket::wait_read, [this, stream, peer, first, silent](
                                                                                    beast::error_code ec) {
    silent->cancel();
    beast::error_code peek_ec;
    auto& raw = beast::get_lowest_layer(*stream).socket();
    size_t n = ec ? 0 : raw.receive(net::buffer(first.get(), 1), tcp::socket::message_peek, peek_ec);
    if (n == 1 && *first != 0x16) return plain_on_tls(std::move(beast::get_lowest_layer(*stream)), peer);
    stream->async_handshake(ssl::stream_base::server, [this, stream, peer](beast::error_code ec2) {
      if (ec2) return;
      std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(std::move(*stream), *this, peer)->run();
    });
  });
}

// Plain HTTP sent to the HTTPS port: an answer that says so, then the end.
void Server::plain_on_tls(beast::tcp_stream&& plain, const Peer& peer) {
  struct Exchange {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    Request req;
    Response res;
    Peer peer;
  };
  auto x = std::make_shared<Exchange>(Exchange{std::move(plain), {}, {}, {}, peer});
  x->stream.expires_after(header_time());
  http::async_read(x->stream, x->buffer, x->req, [this, x](beast::error_code, size_t) {
    x->res = refuse(x->req, http::status::bad_request,
                    "This server speaks HTTPS only: open the address with https:// in front.");
    x->res.version(11);
    x->res.keep_alive(false);
    x->stream.expires_after(kRequestTimeout);
    http::async_write(x->stream, x->res, [x](beast::error_code, size_t) {
      beast::error_code ignored;
      x->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  });
}

// The page must come from this server: its Origin is one of the origins
// named, or else the address the browser asked for.
bool Server::origin_allowed(const Request& req, bool tls, bool required) const {
  auto origin = req.find(http::field::origin);
  if (origin == req.end()) return !required;
  beast::string_view value = origin->value();
  if (!config_.origins.empty()) {
    for (const std::string& allowed : config_.origins)
      if (beast::iequals(value, allowed)) return true;
    return false;
  }
  auto host = req.find(http::field::host);
  if (host == req.end()) return false;
  return beast::iequals(value, std::string(tls ? "https://" : "http://") + std::string(host->value()));
}

std::string Server::set_cookie(const std::string& name, const std::string& value, const std::string& path, bool tls,
                               bool clear) const {
  std::string c = name + "=" + value + "; Path=" + path + "; HttpOnly; SameSite=Strict";
  if (tls) c += "; Secure";
  if (clear) c += "; Max-Age=0";
  return c;
}

Session* Server::session_of(const Request& req, bool teacher, const std::string& station) {
  std::string token = cookie(req, teacher ? kTeacherCookie : kStationCookie);
  if (token.size() != 64) return nullptr;
  auto it = sessions_.find(token_key(token));
  if (it == sessions_.end()) return nullptr;
  Session& s = it->second;
  if (s.teacher != teacher || (!teacher && s.station != station)) return nullptr;
  if (Clock::now() - s.last > config_.idle_minutes * config_.minute) return nullptr;
  s.last = Clock::now();
  return &s;
}

bool Server::carries_session(const Request& req) const {
  for (const char* name : {kTeacherCookie, kStationCookie}) {
    std::string token = cookie(req, name);
    if (token.size() != 64) continue;
    auto it = sessions_.find(token_key(token));
    if (it != sessions_.end() && Clock::now() - it->second.last <= config_.idle_minutes * config_.minute)
      return true;
  }
  return false;
}

Peer Server::client_of(const Request& req, const Peer& from) const {
  Peer peer = from;
  if (config_.proxies.empty()) return peer;
  std::string forwarded;  // several fields are one list
  for (const auto& field : req)
    if (beast::iequals(field.name_string(), "X-Forwarded-For"))
      forwarded += (forwarded.empty() ? "" : ",") + std::string(field.value());
  peer.address = client_behind(from.address, forwarded, config_.proxies);
  return peer;
}

// A station has one live session: a new one ends the one before (its page
// is told), so joins never fill the table. The stations' sessions leave
// the teacher's places free.
std::string Server::new_session(bool teacher, const std::string& station, const std::string& client) {
  int of_client = 0, others = 0, stations = 0;
  for (const auto& [key, s] : sessions_) {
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
      if (Station* st = station_named(station)) st->taken_at = Clock::now();
      it = end_session(it, "This station was joined from another window: this one has ended.");
    }
  std::string token = new_token();
  Session s{teacher, station, client, Clock::now(), nullptr, {}, 1};
  sessions_[token_key(token)] = std::move(s);
  save_state();
  return token;
}

Server::Sessions::iterator Server::end_session(Sessions::iterator it, const std::string& why) {
  if (ended_.emplace(it->first, why).second) ended_order_.push_back(it->first);
  while (ended_order_.size() > static_cast<size_t>(config_.sessions)) {
    ended_.erase(ended_order_.front());
    ended_order_.pop_front();
  }
  if (it->second.pc != nullptr) it->second.pc->terminate();
  for (SocketBase* socket : sockets_)
    if (socket->session_key == it->first) socket->close_with("{\"t\":\"expired\"}");
  auto next = sessions_.erase(it);
  save_state();
  return next;
}

std::string Server::ended_message(const Request& req, const char* cookie_name) const {
  std::string token = cookie(req, cookie_name);
  if (token.empty()) return "";
  std::string key = token_key(token);
  auto why = ended_.find(key);
  if (why != ended_.end()) return why->second;
  auto live = sessions_.find(key);
  if (live != sessions_.end())
    return "The session ended after " + std::to_string(config_.idle_minutes) + " minutes with no key.";
  return "This browser's session has ended: the server no longer knows it.";
}

Response Server::text(const Request& req, http::status status, const std::string& body, const char* type) const {
  Response res{status, req.version()};
  res.set(http::field::server, "sciscore-web");
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  // same-origin, not no-referrer: with no-referrer a browser sends its forms with Origin "null".
  res.set("Referrer-Policy", "same-origin");
  res.set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  res.body() = body;
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

Response Server::page(const Request& req, http::status status, const std::string& body,
                      const std::string& nonce) const {
  Response res = text(req, status, body, "text/html; charset=utf-8");
  res.set("Content-Security-Policy", "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" +
                                         nonce +
                                         "'; img-src data:; connect-src 'self'; form-action 'self'; "
                                         "frame-ancestors 'none'; base-uri 'none'");
  return res;
}

Response Server::refuse(const Request& req, http::status status, const std::string& why) const {
  return text(req, status, why + "\n");
}

Response Server::redirect(const Request& req, const std::string& to) const {
  Response res = text(req, http::status::see_other, "");
  res.set(http::field::location, to);
  return res;
}

Station* Server::station_named(const std::string& name) {
  auto it = stations_.find(name);
  return it == stations_.end() ? nullptr : &it->second;
}

void Server::renew_code(Station& station) {
  station.code = new_code(kStationCodeLength);
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = !it->second.teacher && it->second.station == station.disk.name
             ? end_session(it, "The teacher gave this station a new code: type the new one.")
             : std::next(it);
  std::fprintf(stderr, "sciscore-web: station %s has a new code\n", station.disk.name.c_str());
  save_state();
}

std::string Server::stations_json() const {
  std::string out = "[";
  auto now = Clock::now();
  auto ago = [&](Clock::time_point t) {
    return t == Clock::time_point{} ? std::string("null")
                                    : std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - t).count());
  };
  for (const auto& [name, st] : stations_) {
    if (out.size() > 1) out += ",";
    std::string state = st.pc == nullptr ? "idle" : st.pc->ended() ? "ended" : st.pc->viewer() ? "running" : "away";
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

void Server::handle(Request&& req, const Peer& from, Respond respond) {
  Peer peer = client_of(req, from);
  std::string target(req.target());
  if (target.empty() || target[0] != '/') return respond(refuse(req, http::status::bad_request, "bad request"));
  std::string path = path_of(target);
  bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  bool post = req.method() == http::verb::post;
  if (!get && !post) return respond(refuse(req, http::status::method_not_allowed, "method not allowed"));
  if (post && !origin_allowed(req, peer.tls, false)) {
    log_event("refused a form from " + peer.address + ": it comes from another site");
    return respond(refuse(req, http::status::forbidden, "this form comes from another site"));
  }
  std::string nonce = new_code(22);

  // ---- stations ----
  if (path.rfind("/station/", 0) == 0) {
    std::string rest = path.substr(9), raw = rest.substr(0, rest.find('/')), name;
    std::string tail = rest.size() > raw.size() ? rest.substr(raw.size()) : "";
    Station* station = percent_decode(raw, &name) ? station_named(name) : nullptr;
    if (station == nullptr) return respond(refuse(req, http::status::not_found, "no such station"));
    if (tail.empty() && get) {
      if (session_of(req, false, name) == nullptr)
        return respond(page(req, http::status::ok, join_page(name, ended_message(req, kStationCookie), nonce), nonce));
      std::string config = "{\"role\":\"station\",\"station\":" + json_string(name) + "}";
      return respond(page(req, http::status::ok, screen_page(config, nonce), nonce));
    }
    if (tail == "/join" && post) return join(std::move(req), peer, *station, std::move(respond));
    if (tail == "/session" && get)  // whether a page's session lives on, for the page
      return respond(text(req, session_of(req, false, name) ? http::status::no_content : http::status::unauthorized, ""));
    return respond(refuse(req, http::status::not_found, "not found"));
  }

  // ---- the teacher ----
  if (path == "/login" && post) return login(std::move(req), peer, std::move(respond));
  Session* session = session_of(req, true);
  if (path == "/" && get) {
    if (session == nullptr)
      return respond(page(req, http::status::ok, login_page(ended_message(req, kTeacherCookie), nonce), nonce));
    return respond(page(req, http::status::ok, screen_page("{\"role\":\"teacher\"}", nonce), nonce));
  }
  if (path == "/logout" && post) {
    if (session != nullptr) end_session(sessions_.find(token_key(cookie(req, kTeacherCookie))), "You have logged out.");
    Response res = redirect(req, "/");
    res.set(http::field::set_cookie, set_cookie(kTeacherCookie, "", "/", peer.tls, true));
    return respond(std::move(res));
  }
  if (session == nullptr) return respond(refuse(req, http::status::unauthorized, "log in first"));
  if (path == "/api/session" && get) return respond(text(req, http::status::no_content, ""));
  if (path == "/api/end-others" && post) {
    std::string mine = token_key(cookie(req, kTeacherCookie));
    int ended = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();)
      if (it->first != mine && it->second.teacher && ++ended)
        it = end_session(it, "The teacher ended this session from another PC.");
      else
        ++it;
    std::fprintf(stderr, "sciscore-web: the teacher ended %d other session%s\n", ended, ended == 1 ? "" : "s");
    return respond(text(req, http::status::no_content, ""));
  }
  if (path == "/api/stations/renew" && post) {
    Station* station = station_named(form_field(req.body(), "station").value_or(""));
    if (station == nullptr) return respond(refuse(req, http::status::not_found, "no such station"));
    renew_code(*station);
    return respond(text(req, http::status::ok, stations_json(), "application/json"));
  }
  if (path == "/stations/cards" && get)
    return respond(page(req, http::status::ok, station_cards_page(station_cards(), nonce), nonce));
  if (path == "/api/stations" && get)
    return respond(text(req, http::status::ok, stations_json(), "application/json"));
  if (path == "/report" && get) return report(std::move(req), *session, false, std::move(respond));
  if (path == "/report.csv" && get) return report(std::move(req), *session, true, std::move(respond));
  if (path.rfind("/print/", 0) == 0 && get) {
    std::string id = path.substr(7);
    bool download = id.size() > 4 && id.compare(id.size() - 4, 4, ".txt") == 0;
    if (download) id.resize(id.size() - 4);
    if (id.empty() || id.size() > 12 || id.find_first_not_of("0123456789") != std::string::npos)
      return respond(refuse(req, http::status::not_found, "no such sheet"));
    uint64_t n = std::stoull(id);
    for (const Sheet& sheet : session->sheets) {
      if (sheet.id != n) continue;
      if (!download) return respond(page(req, http::status::ok, sheet_page(sheet, nonce), nonce));
      Response res = text(req, http::status::ok, cp437_to_utf8(sheet.bytes));
      res.set(http::field::content_disposition, "attachment; filename=\"sheet-" + id + ".txt\"");
      return respond(std::move(res));
    }
    return respond(refuse(req, http::status::not_found, "no such sheet"));
  }
  return respond(refuse(req, http::status::not_found, "not found"));
}

void Server::login(Request&& req, const Peer& peer, Respond respond) {
  std::chrono::seconds retry{0};
  bool busy = verifying_ >= kVerifyingMax;
  if (busy || (!trusted(peer.address) && !sign_in_tries_.take(peer.address, Clock::now(), &retry))) {
    log_event("refused a sign-in from " + peer.address + ": " +
              (busy ? "too many passwords are being checked" : "too many wrong tries"));
    std::string nonce = new_code(22);
    Response res = page(req, http::status::too_many_requests,
                        login_page(too_many_tries(retry), nonce), nonce);
    res.set(http::field::retry_after, std::to_string(retry.count() > 0 ? retry.count() : 1));
    return respond(std::move(res));
  }
  std::string password = form_field(req.body(), "password").value_or("");
  ++verifying_;
  auto request = std::make_shared<Request>(std::move(req));
  auto reply = std::make_shared<Respond>(std::move(respond));
  net::post(verifier_, [this, password, request, reply, peer, hash = password_hash_]() mutable {
    bool right = password_matches(hash, password);
    sodium_memzero(password.data(), password.size());
    net::post(io_, [this, right, request, reply, peer]() {
      --verifying_;
      std::string nonce = new_code(22);
      log_event((right ? "signed in from " : "wrong password from ") + peer.address);
      if (!right) {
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
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
  if (!same_secret(code, station.code)) {
    log_event("wrong code for " + station.disk.name + " from " + peer.address);
    return respond(page(req, http::status::forbidden, join_page(station.disk.name, "Wrong code.", nonce), nonce));
  }
  log_event("joined " + station.disk.name + " from " + peer.address);
  code_tries_.give_back(peer.address);
  std::string token = new_session(false, station.disk.name, peer.address);
  if (token.empty())
    return respond(page(req, http::status::service_unavailable,
                        join_page(station.disk.name, "Too many sessions are open.", nonce), nonce));
  // The station's own address, made from its name: nothing of the
  // request's goes into the headers.
  std::string path = "/station/" + percent_encode(station.disk.name);
  Response res = redirect(req, path);
  res.set(http::field::set_cookie, set_cookie(kStationCookie, token, path, peer.tls, false));
  respond(std::move(res));
}

void Server::report(Request&& req, Session&, bool csv, Respond respond) {
  std::string query = query_of(std::string(req.target()));
  std::string test = form_field(query, "test").value_or("1");
  if (test != "1" && test != "2") return respond(refuse(req, http::status::bad_request, "test is 1 or 2"));
  std::vector<std::string> args = {config_.report_program, "--test", test};
  std::string table;
  if (csv) {
    table = form_field(query, "table").value_or("students");
    if (table != "summary" && table != "students" && table != "items")
      return respond(refuse(req, http::status::bad_request, "table is summary, students or items"));
    args.insert(args.end(), {"--format", "csv", "--table", table});
  } else {
    args.insert(args.end(), {"--format", "html"});
  }
  args.push_back(config_.disks.disks[0].path);
  auto request = std::make_shared<Request>(std::move(req));
  run_report(args, [this, request, respond, csv, table, test](bool done, std::string out, std::string errors) {
    if (!done) {
      log_event("the report of test " + test + " failed: " + last_line(errors));
      return respond(refuse(*request, http::status::internal_server_error, "the report failed: " + errors));
    }
    // The report's notes go among the page's own, never into the page's
    // or the table's bytes.
    std::vector<std::string> notes = report_notes(errors);
    if (!csv) {
      Response res = text(*request, http::status::ok, with_notes(out, notes), "text/html; charset=utf-8");
      // The report's page holds no script; its own styles only.
      res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src data:; "
                                         "frame-ancestors 'none'");
      return respond(std::move(res));
    }
    Response res = text(*request, http::status::ok, out, "text/csv; charset=utf-8");
    res.set(http::field::content_disposition, "attachment; filename=\"test" + test + "-" + table + ".csv\"");
    if (!notes.empty()) res.set("X-Report-Notes", notes_header(notes));
    respond(std::move(res));
  });
}

// Runs the report program with its output caught and its standard error
// kept apart; done(false, "", why) when it fails, takes too long or says
// too much.
void Server::run_report(const std::vector<std::string>& args, ReportDone done) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return done(false, "", "no pipe");
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  // The report's messages (its notes, or why it refused) are kept apart from
  // the report itself, which goes to the browser as it is.
  int errors = memfd_create("sciscore-report-errors", MFD_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (null_fd < 0 || errors < 0 || dup2(null_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(errors, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (null_fd >= 0) close(null_fd);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    if (errors >= 0) close(errors);
    return done(false, "", "cannot start the report");
  }
  struct Run {
    net::posix::stream_descriptor pipe;
    net::steady_timer timer;
    std::string output;
    std::array<char, 16384> buffer;
    bool read_done = false, exited = false;
    int status = 0;
    ReportDone done;
    Run(net::io_context& io, int fd) : pipe(io, fd), timer(io) {}
  };
  auto run = std::make_shared<Run>(io_, out[0]);
  run->done = std::move(done);
  auto finish = [run, errors]() {
    if (!run->read_done || !run->exited || !run->done) return;
    run->timer.cancel();
    // 0, or 3 for a report written without a student whose score file
    // cannot be read (the page names it).
    int status = WIFEXITED(run->status) ? WEXITSTATUS(run->status) : -1;
    bool ok = (status == 0 || status == kReportIncomplete) && run->output.size() <= kReportMax;
    std::string why(ok ? 65536 : 2000, '\0');
    ssize_t n = errors < 0 ? -1 : pread(errors, why.data(), why.size(), 0);
    why.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (errors >= 0) close(errors);
    if (why.empty() && !ok)
      why = run->output.size() > kReportMax ? "the report is too large" : "the report did not finish";
    auto done_now = std::move(run->done);
    run->done = nullptr;
    done_now(ok, ok ? run->output : "", why);
  };
  auto reader = std::make_shared<std::function<void()>>();
  *reader = [run, finish, reader]() {
    run->pipe.async_read_some(net::buffer(run->buffer), [run, finish, reader](beast::error_code ec, size_t n) {
      if (ec) {
        run->read_done = true;
        finish();
        *reader = nullptr;  // the loop's last turn
        return;
      }
      if (run->output.size() <= kReportMax) run->output.append(run->buffer.data(), n);
      (*reader)();
    });
  };
  (*reader)();
  run->timer.expires_after(kReportTimeout);
  run->timer.async_wait([pid](beast::error_code ec) {
    if (!ec) kill(pid, SIGKILL);
  });
  children_[pid] = [run, finish](int status) {
    run->status = status;
    run->exited = true;
    finish();
  };
}

std::shared_ptr<Pc> Server::start_pc(const Disk& disk, bool teacher) {
  int teacher_pcs = 0;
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
    for (const Disk& d : config_.disks.disks) list += (list.empty() ? "" : ":") + d.path;
    setup.environment.push_back("SCISCORE_DISKS=" + list);
  }
  auto pc = std::make_shared<Pc>(io_, std::move(setup), [this](Pc& printer, Sheet sheet) {
    // The session the PC is with now: a new sign-in may have taken it over.
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const auto& e) { return e.second.teacher && e.second.pc.get() == &printer; });
    if (it == sessions_.end()) return false;
    const std::string& session_key = it->first;
    Session& s = it->second;
    sheet.id = s.next_sheet++;
    std::string json = "{\"t\":\"sheet\",\"id\":" + std::to_string(sheet.id) + ",\"title\":" +
                       json_string(sheet.title) + ",\"when\":" + json_string(sheet.when) + "}";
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
  children_[pc->pid()] = [weak](int status) {
    if (auto p = weak.lock()) p->exited(status);
  };
  return pc;
}

std::shared_ptr<Pc> Server::take_over_unseen(const std::string& key) {
  auto oldest = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    const Session& o = it->second;
    if (it->first == key || !o.teacher || o.pc == nullptr || !o.pc->running() || o.pc->viewer() != nullptr) continue;
    if (oldest == sessions_.end() || o.last < oldest->second.last) oldest = it;
  }
  if (oldest == sessions_.end()) return nullptr;
  Session& mine = sessions_.at(key);
  std::shared_ptr<Pc> pc = std::move(oldest->second.pc);
  oldest->second.pc = nullptr;
  if (mine.sheets.empty()) {
    mine.sheets = std::move(oldest->second.sheets);
    mine.next_sheet = oldest->second.next_sheet;
  }
  std::fprintf(stderr, "sciscore-web: a new sign-in of the teacher takes over the PC of a session no page showed\n");
  end_session(oldest, "A newer sign-in of the teacher took over this session's PC: log in again to go on here.");
  return pc;
}

std::string Server::busy_json(bool teacher) const {
  return teacher ? "{\"t\":\"busy\",\"pcs\":" + std::to_string(config_.max_teacher_pcs) + "}" : "{\"t\":\"busy\"}";
}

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
      list += std::string(list.size() > 1 ? "," : "") + "{\"id\":" + std::to_string(sheet.id) +
              ",\"title\":" + json_string(sheet.title) + ",\"when\":" + json_string(sheet.when) + "}";
    socket->send("{\"t\":\"sheets\",\"list\":" + list + "]}", false);
  }
  if (*slot == nullptr) *slot = start_pc(*disk, s.teacher);
  if (*slot == nullptr && s.teacher) *slot = take_over_unseen(socket->session_key);
  if (*slot == nullptr) return socket->close_with(busy_json(s.teacher));
  socket->pc = *slot;
  if (!s.teacher && socket->pc->viewer() != nullptr) station_named(s.station)->taken_at = Clock::now();
  socket->pc->attach(socket);
}

void Server::input(SocketBase* socket, const std::string& data, bool binary) {
  auto it = sessions_.find(socket->session_key);
  if (it == sessions_.end() || socket->pc == nullptr) return socket->close_with("{\"t\":\"expired\"}");
  it->second.last = Clock::now();
  if (!binary || data.empty()) return;
  if (Station* st = it->second.teacher ? nullptr : station_named(it->second.station); st && data[0] != 'R')
    st->last_key = it->second.last;
  Pc& pc = *socket->pc;
  switch (data[0]) {
    case platform::page::kKey:
      if (data.size() == 3) {
        uint16_t code = static_cast<uint16_t>(static_cast<uint8_t>(data[1]) | static_cast<uint8_t>(data[2]) << 8);
        pc.key(code);
      }
      break;
    case platform::page::kTyped: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.data() + 1);
      platform::Decoded d = platform::decode_key(bytes, data.size() - 1, false);
      if (d.status == platform::Decoded::kKey && d.used == data.size() - 1) pc.key(d.code);
      break;
    }
    case platform::page::kRestart: {
      if (!pc.ended()) break;
      Session& s = it->second;
      std::shared_ptr<Pc>* slot;
      const Disk* disk;
      if (!home_of(s, &slot, &disk) || *slot != socket->pc) return;
      auto fresh = start_pc(*disk, s.teacher);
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
  if (socket->pc != nullptr) socket->pc->detach(socket);
  socket->pc = nullptr;
  sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
}

template <class Stream>
void Server::upgrade(Stream&& stream, Request&& req, const Peer& from) {
  Peer peer = client_of(req, from);
  auto refuse_upgrade = [&](http::status status, const char* why) {
    log_event("refused a screen's socket from " + peer.address + ": " + why);
    auto res = std::make_shared<Response>(refuse(req, status, why));
    res->keep_alive(false);
    auto s = std::make_shared<Stream>(std::move(stream));
    http::async_write(*s, *res, [s, res, ticket = peer.ticket](beast::error_code, size_t) {
      beast::error_code ec;
      beast::get_lowest_layer(*s).socket().shutdown(tcp::socket::shutdown_both, ec);
    });
  };
  if (!origin_allowed(req, peer.tls, true)) return refuse_upgrade(http::status::forbidden, "wrong origin");
  std::string path = path_of(std::string(req.target()));
  std::string key, station;
  if (path == "/ws") {
    if (session_of(req, true) == nullptr) return refuse_upgrade(http::status::unauthorized, "log in first");
    key = token_key(cookie(req, kTeacherCookie));
  } else if (path.rfind("/station/", 0) == 0 && path.size() > 12 && path.compare(path.size() - 3, 3, "/ws") == 0) {
    std::string raw = path.substr(9, path.size() - 12);
    if (!percent_decode(raw, &station) || station_named(station) == nullptr)
      return refuse_upgrade(http::status::not_found, "no such station");
    if (session_of(req, false, station) == nullptr)
      return refuse_upgrade(http::status::unauthorized, "give the station's code first");
    key = token_key(cookie(req, kStationCookie));
  } else {
    return refuse_upgrade(http::status::not_found, "not found");
  }
  auto socket = std::make_shared<WebSocket<Stream>>(std::move(stream), *this, peer);
  socket->session_key = key;
  socket->run(std::move(req));
}

void Server::reap() {
  children_signal_.async_wait([this](beast::error_code ec, int) {
    if (ec) return;
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      auto it = children_.find(pid);
      if (it == children_.end()) continue;
      auto call = std::move(it->second);
      children_.erase(it);
      call(status);
    }
    reap();
  });
}

void Server::sweep() {
  auto now = Clock::now();
  auto idle = config_.idle_minutes * config_.minute, keep = config_.keep_minutes * config_.minute;
  // A PC that no page has shown for so long ends.
  auto end_if_unseen = [&](const std::shared_ptr<Pc>& pc) {
    if (pc != nullptr && pc->viewer() == nullptr && pc->running() && now - pc->detached_at() > keep) pc->terminate();
  };
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    end_if_unseen(it->second.pc);
    it = now - it->second.last > idle
             ? end_session(it, "The session ended after " + std::to_string(config_.idle_minutes) +
                                   " minutes with no key: " + (it->second.teacher ? "log in" : "type the code") +
                                   " again.")
             : std::next(it);
  }
  for (auto& [name, st] : stations_) end_if_unseen(st.pc);
  if (!sessions_.empty() && now - state_saved_ > std::chrono::minutes(1)) write_state_now();
  sign_in_tries_.sweep(now);
  code_tries_.sweep(now);
  event_log().flush(now);
  sweep_timer_.expires_after(std::chrono::seconds(10));
  sweep_timer_.async_wait([this](beast::error_code ec) {
    if (!ec) sweep();
  });
}

// Ends every PC (each program has written its files whole already), waits
// for them a little, and stops.
void Server::shut_down() {
  log_notice("stopping: ending " + std::to_string(sessions_.size()) + " sessions");
  stopping_ = true;
  write_state_now();
  beast::error_code ec;
  acceptor_.close(ec);
  sweep_timer_.cancel();
  std::vector<std::shared_ptr<Pc>> pcs;
  for (auto& [key, s] : sessions_)
    if (s.pc) pcs.push_back(s.pc);
  for (auto& [name, st] : stations_)
    if (st.pc) pcs.push_back(st.pc);
  for (auto& pc : pcs) pc->terminate();
  for (SocketBase* socket : sockets_) socket->close_with("{\"t\":\"stopped\"}");
  auto deadline = Clock::now() + std::chrono::seconds(4);
  for (auto& pc : pcs) {
    while (pc->running() && Clock::now() < deadline) {
      int status;
      pid_t pid = waitpid(pc->pid(), &status, WNOHANG);
      if (pid == pc->pid()) break;
      usleep(10000);
    }
    if (pc->running()) kill(-pc->pid(), SIGKILL);
  }
  event_log().flush(Clock::now(), true);
  io_.stop();
}

int serve(const Config& config) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "sciscore-web: libsodium cannot start\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  net::io_context io;
  Server server(io, config);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "sciscore-web: %s\n", error.c_str());
    return 1;
  }
  server.run();
  // Every PC has ended; what is left of the connections' handlers is not
  // taken apart one by one.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace web
