// The pages' sockets over plain TCP (connection.h).
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include "tools/web/connection.h"
#include "tools/web/transport.h"

namespace web {

template void Server::upgrade<beast::tcp_stream>(beast::tcp_stream&&, Request&&, const Peer&);

}  // namespace web
