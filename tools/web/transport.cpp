// The server's transport: listening, TLS (and plain HTTP sent to it), and
// the connection caps taken at accept; each connection then runs as
// connection.h has it.
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <sys/resource.h>

#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <optional>

#include "tools/web/hub.h"
#include "tools/web/log.h"
#include "tools/web/transport.h"

namespace web {

namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(200);  // after the process ran out of descriptors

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

}  // namespace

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
    run_connection(beast::tcp_stream(std::move(socket)), *this, peer);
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
      run_connection(std::move(*stream), *this, peer);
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

}  // namespace web
