// The floors of web_bench.py: servers that do nothing but answer, so that
// what the driver (web_typist) and the machine's loopback cost is known.
//
//   web_null screen   a WebSocket server speaking the screen page's side of
//                     sciscore-web: on connecting, a whole screen that waits
//                     for a key; for every message then, a screen of one
//                     changed cell that has taken the key and waits again.
//   web_null echo     a plain TCP server that sends back what it reads.
//
// Both listen on 127.0.0.1 on a port the system gives, print
// "http://127.0.0.1:PORT/" on a line of their own, and serve every
// connection on a thread of its own until it closes. Any path is taken, and
// any cookie.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/web_link.h"
#include "platform/web_page.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// A screen message: the header, no name (or an empty one for the first
// screen) and one run of one cell.
std::vector<uint8_t> screen(bool whole, uint16_t keys_read) {
  constexpr size_t kRunAt = 1 + platform::kScreenHeaderBytes;
  std::vector<uint8_t> m(kRunAt + 6);
  m[0] = platform::web::kScreen;
  platform::ScreenHeader h{};
  h.flags = platform::kScreenWaiting | (whole ? platform::kScreenWhole : 0);
  h.cursor_start = 6;
  h.cursor_end = 7;
  h.mode = 3;
  h.keys_read = keys_read;
  h.name_length = whole ? 0 : platform::page::kNameKept;
  platform::put_screen_header(m.data() + 1, h);
  uint8_t* run = m.data() + kRunAt;
  platform::put_u16(run, keys_read % 80);
  platform::put_u16(run + 2, 1);
  run[4] = static_cast<uint8_t>('A' + keys_read % 26);
  run[5] = 0x07;
  return m;
}

void serve_screen(tcp::socket socket) {
  try {
    socket.set_option(tcp::no_delay(true));
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    ws.binary(true);
    uint16_t keys = 0;
    ws.write(net::buffer(screen(true, keys)));
    beast::flat_buffer buffer;
    for (;;) {
      buffer.consume(buffer.size());
      ws.read(buffer);
      ws.write(net::buffer(screen(false, ++keys)));
    }
  } catch (const std::exception&) {
    // The typist has gone.
  }
}

void serve_echo(tcp::socket socket) {
  try {
    socket.set_option(tcp::no_delay(true));
    char data[256];
    for (;;) {
      size_t n = socket.read_some(net::buffer(data));
      net::write(socket, net::buffer(data, n));
    }
  } catch (const std::exception&) {
    // The typist has gone.
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = argc == 2 ? argv[1] : "";
  if (kind != "screen" && kind != "echo") {
    std::fprintf(stderr, "usage: web_null screen|echo\n");
    return 2;
  }
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  acceptor.listen(net::socket_base::max_listen_connections);
  std::printf("http://127.0.0.1:%u/\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::thread(kind == "screen" ? serve_screen : serve_echo, std::move(socket)).detach();
  }
}
