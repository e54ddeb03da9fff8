// The server's HTTP connections over plain TCP; their pages' sockets are made
// in socket_plain.cpp, so that the two compile side by side.
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include "tools/web/connection.h"
#include "tools/web/transport.h"

namespace web {

extern template void Server::upgrade<beast::tcp_stream>(beast::tcp_stream&&, Request&&, const Peer&);

void run_connection(beast::tcp_stream&& stream, Server& server, const Peer& peer) {
  std::make_shared<HttpConnection<beast::tcp_stream>>(std::move(stream), server, peer)->run();
}

}  // namespace web
