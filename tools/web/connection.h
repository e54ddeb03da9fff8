// One connection of the server from its first request on: its HTTP
// exchange and, when a page asks for it, the page's socket, over either
// stream (plain TCP, or TLS with its handshake done). Templates on the
// stream: connection_plain.cpp and connection_tls.cpp each make one of the
// two, so that the two halves of Boost.Beast's work compile side by side.
#pragma once

#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "tools/web/auth.h"
#include "tools/web/hub.h"
#include "tools/web/log.h"
#include "tools/web/request_fields.h"

namespace web {

namespace websocket = beast::websocket;

constexpr size_t kHeaderMax = 8192;
constexpr size_t kBodyMax = 4096;
// Longer messages from the page make the read fail, which ends the socket.
constexpr size_t kMessageMax = 64;          // a key is 3 bytes
constexpr size_t kQueuedMessagesMax = 512;  // a page that reads no more is dropped

// ---- HTTP connection ----
template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream&& stream, Server& server, Peer peer)
      : stream_(std::move(stream)), server_(server), peer_(std::move(peer)) {}
  void run() { read(); }

 private:
  void read() {
    // A parser serves one message only, so each request gets a new one; buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderMax);
    parser_->body_limit(kBodyMax);
    // Headers and the small body come at once from a browser: a client
    // that sends them slowly holds a place for this long at most.
    beast::get_lowest_layer(stream_).expires_after(server_.header_time());
    // The handler's shared pointer keeps the connection alive while the read is pending; without
    // one pending, the object goes.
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

  // Sorts the outcome of a read: too large and malformed requests get an answer, a client that
  // left or was too slow is just closed, and a whole request goes on to the ticket checks and then
  // to the server.
  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return refuse(http::status::payload_too_large, "too large\n");
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::eof &&
          ec != net::error::connection_reset && !parser_->is_header_done())
        return refuse(http::status::bad_request, "bad request\n");
      // An idle connection that times out between requests has sent nothing of a new one, so it is
      // closed without a log line.
      if (ec == beast::error::timeout && parser_->got_some())
        log_event("closed a connection from " + peer_.ticket->address() + ": its request did not come whole in " +
                  std::to_string(server_.header_time().count()) + " s");
      close();
      return;
    }
    Request req = parser_->release();
    Ticket& ticket = *peer_.ticket;
    // This comes before the check of kept places, so that a request carrying a session is not
    // refused for want of a place.
    if (ticket.pending() && server_.carries_session(req)) ticket.proven();
    if (ticket.pending() && ticket.on_kept_place()) {
      log_event("refused a connection from " + ticket.address() + ": the places left are kept for sessions");
      return refuse(http::status::service_unavailable, "The server is full. Try again in a moment.\n");
    }
    if (websocket::is_upgrade(req)) {
      // The websocket stream brings its own timeouts, and the deadline set for the HTTP read must
      // not cut it off. The stream is moved away next, so this object must not touch it again.
      beast::get_lowest_layer(stream_).expires_never();
      server_.upgrade(std::move(stream_), std::move(req), peer_);
      return;
    }
    auto self = this->shared_from_this();
    server_.handle(std::move(req), peer_, [self](Response res) { self->write(std::move(res)); });
  }

  // Sends the answer and closes the cycle: after it the next request is read on the same
  // connection, unless the write failed or the answer ends it (keep_alive false). The message is
  // shared with the handler because it must live until the write is done.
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
    // Ends only the sending side, so that what was written can still arrive; the socket itself
    // closes when the last handler lets go of this object.
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Stream stream_;
  Server& server_;
  Peer peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// ---- the page's socket ----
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
    // The server learns of the socket only once the handshake is done. A failed handshake just
    // drops the object, with no socket_gone, since it was never attached.
    ws_.async_accept(req, [self](beast::error_code ec) {
      if (ec) return;
      self->open_ = true;
      self->server_.attach(self.get());
      self->read();
    });
  }

  void send(std::string bytes, bool binary) override {
    if (closing_ || gone_) return;
    // With 512 messages waiting, the next one is dropped and the slow notice queued in its place,
    // after which the socket closes.
    if (queue_.size() >= kQueuedMessagesMax) {
      close_with("{\"t\":\"slow\"}");
      return;
    }
    queue_.emplace_back(std::move(bytes), binary);
    write_next();
  }

  // The last message goes behind those already queued; closing_ then bars new ones, and write_next
  // sends the close frame when the queue has run empty.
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
      // While closing, what the page sends is still read but no longer handed to the server.
      if (!self->closing_) self->server_.input(self.get(), data, self->ws_.got_binary());
      self->read();
    });
  }

  // Sends one message at a time, as the stream allows one write at once. Calls made while a write
  // runs return here, and that write's handler takes up the queue again.
  void write_next() {
    if (writing_ || !open_) return;
    if (queue_.empty()) {
      if (closing_) {
        // Stays set from here on, so the close is started only once.
        writing_ = true;
        auto self = this->shared_from_this();
        ws_.async_close(websocket::close_code::normal, [self](beast::error_code) { self->gone(); });
      }
      return;
    }
    writing_ = true;
    ws_.binary(queue_.front().second);
    auto self = this->shared_from_this();
    // The buffer points into the front entry, so that is removed only when the write has ended;
    // adding at the back of a deque does not move it.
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

  // A failed read, a failed write and the finished close can each lead here; the flag lets the
  // server hear of it once.
  void gone() {
    if (gone_) return;
    gone_ = true;
    server_.socket_gone(this);
  }

  websocket::stream<Stream> ws_;
  Server& server_;
  Peer peer_;
  beast::flat_buffer buffer_;
  // Each entry is the message's bytes and whether it is binary.
  std::deque<std::pair<std::string, bool>> queue_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool gone_ = false;
};

// Checks the origin first, then the path, then the session the path calls for, and only then hands
// the stream to a WebSocket. A refusal takes the stream instead, so each one must return at once.
template <class Stream>
void Server::upgrade(Stream&& stream, Request&& req, const Peer& from) {
  Peer peer = client_of(req, from);
  auto refuse_upgrade = [&](http::status status, const char* why) {
    log_event("refused a screen's socket from " + peer.address + ": " + why);
    auto res = std::make_shared<Response>(refuse(req, status, why));
    res->keep_alive(false);
    auto s = std::make_shared<Stream>(std::move(stream));
    // The handler holds the stream, the answer and the ticket until the answer is out, as nothing
    // else keeps them by then.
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
    // Cuts 9 characters of "/station/" and 3 of "/ws": "/station/a/ws" has 13, which leaves 1,
    // "a". The size check before rules out an empty name.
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
  // Set before run, so the key is there when the server attaches the socket; it is the token's
  // hash, not the cookie itself.
  socket->session_key = key;
  socket->run(std::move(req));
}


}  // namespace web
