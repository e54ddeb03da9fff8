// A connection taken by the server (transport.cpp), handed on for its
// requests (connection.h): plain, or over TLS with its handshake done.
#pragma once

#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <boost/beast/ssl.hpp>

#include "tools/web/hub.h"

namespace web {

void run_connection(beast::tcp_stream&& stream, Server& server, const Peer& peer);
void run_connection(beast::ssl_stream<beast::tcp_stream>&& stream, Server& server, const Peer& peer);

}  // namespace web
