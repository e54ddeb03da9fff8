// The pages' sockets over TLS (connection.h).
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <boost/beast/websocket/ssl.hpp>
#include "tools/web/connection.h"
#include "tools/web/transport.h"

namespace web {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template void Server::upgrade<TlsStream>(TlsStream&&, Request&&, const Peer&);

}  // namespace web
