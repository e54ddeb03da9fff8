// The server's HTTP connections over TLS; their pages' sockets are made
// in socket_tls.cpp, so that the two compile side by side.
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <boost/beast/websocket/ssl.hpp>
#include "tools/web/connection.h"
#include "tools/web/transport.h"

namespace web {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

extern template void Server::upgrade<TlsStream>(TlsStream&&, Request&&, const Peer&);

void run_connection(TlsStream&& stream, Server& server, const Peer& peer) {
  std::make_shared<HttpConnection<TlsStream>>(std::move(stream), server, peer)->run();
}

}  // namespace web
