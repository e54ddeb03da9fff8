// The typists of web_bench.py: every session a browser of its own, each on a
// thread of its own that sleeps until its next key, sends it and blocks on
// its socket until the screen comes, so that the time measured is the
// server's and the machine's, not that of a client shared by the class.
//
//   web_typist sciscore PORT RATE      (sessions of sciscore-web, WebSocket)
//   web_typist shellinabox PORT RATE   (sessions of shellinaboxd, its AJAX)
//
// Standard input: a line for each session, then an empty line.
//   sciscore:    SOURCE PATH COOKIE LEAD KEY...   KEY: Kxxxx a BIOS code, Txx a typed byte (hex)
//   shellinabox: SOURCE LEAD KEY...               KEY: the key's bytes as hex ("0d", "42")
// LEAD keys go first and are not measured (the teacher's way to the test).
// Once every session shows its first screen the typist writes "ready" and
// waits for a line "go"; then each session types at RATE keys a second, on
// a beat of its own, and writes a line of JSON:
//   {"shown":[us...],"ready":[us...],"bytes":N,"keys":K}
// shown: from sending a key to the first screen that shows it (sciscore-web:
// the first screen message that has taken the key and changes a cell, or
// the one the program then waits on; shellinabox: the first output after
// the key). ready: to the screen the program waits on for the next key
// (sciscore-web: the screen message that says so; shellinabox: the last
// output before the next key). bytes: both ways, from "go" on.
#include <sys/socket.h>
#include <sys/time.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

int port = 0;
double rate = 10;

// The start: every session waits for "go", then types on its beat.
std::mutex start_mutex;
std::condition_variable start_signal;
int sessions_ready = 0;
bool go = false;
Clock::time_point go_at;

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Waits for "go"; the session's beat: the start, put off by up to one key's
// time at random, so that students do not type in step.
Clock::time_point start_beat() {
  static std::mt19937 random{std::random_device{}()};
  std::unique_lock<std::mutex> lock(start_mutex);
  ++sessions_ready;
  start_signal.notify_all();
  start_signal.wait(lock, [] { return go; });
  return go_at + seconds(std::uniform_real_distribution<double>(0, 1)(random) / rate);
}

// Sleeps until the time of key i on the beat.
void wait_for_key(Clock::time_point beat, size_t i) { std::this_thread::sleep_until(beat + seconds(i / rate)); }

long micros(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// A socket from the source address, with reads that end after 10 s.
tcp::socket connect_from(net::io_context& io, const std::string& source) {
  tcp::socket s(io);
  s.open(tcp::v4());
  s.bind(tcp::endpoint(net::ip::make_address(source), 0));
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  s.set_option(tcp::no_delay(true));
  timeval limit{10, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return s;
}

std::string report(const std::vector<long>& shown, const std::vector<long>& ready, size_t bytes, size_t keys) {
  std::ostringstream out;
  auto list = [&](const std::vector<long>& v) {
    out << '[';
    for (size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
    out << ']';
  };
  out << "{\"shown\":";
  list(shown);
  out << ",\"ready\":";
  list(ready);
  out << ",\"bytes\":" << bytes << ",\"keys\":" << keys << "}";
  return out.str();
}

std::mutex output_mutex;
void put_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(output_mutex);
  std::cout << line << std::endl;
}

// ---- sciscore-web ------------------------------------------------------------------
size_t frame_head(size_t payload) { return payload < 126 ? 2 : payload < 65536 ? 4 : 10; }

void sciscore_session(std::string line) {
  std::istringstream in(line);
  std::string source, path, cookie;
  size_t lead = 0;
  in >> source >> path >> cookie >> lead;
  std::vector<std::string> keys;
  for (std::string k; in >> k;) keys.push_back(k);

  net::io_context io;
  websocket::stream<tcp::socket> ws(connect_from(io, source));
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(http::field::origin, origin);
    req.set(http::field::cookie, cookie);
  }));
  ws.handshake("127.0.0.1:" + std::to_string(port), path);
  ws.binary(true);

  beast::flat_buffer buffer;
  size_t bytes = 0;
  unsigned keys_read = 0;
  bool waiting = false;
  // Reads one message; true for a screen message, whose state it takes.
  auto read_one = [&](bool* changes) {
    buffer.consume(buffer.size());
    size_t n = ws.read(buffer);
    bytes += frame_head(n) + n;
    auto* p = static_cast<const uint8_t*>(buffer.data().data());
    if (!ws.got_binary() || n < 10 || p[0] != 'S') return false;
    keys_read = p[7] | p[8] << 8;
    waiting = (p[1] & 2) != 0;
    size_t runs_at = 10 + (p[9] != 0xFF ? p[9] : 0);
    *changes = n > runs_at;
    return true;
  };
  bool changes = false;
  while (!waiting) read_one(&changes);
  unsigned base = keys_read;

  Clock::time_point beat = start_beat();
  bytes = 0;
  std::vector<long> shown, ready;
  for (size_t i = 0; i < keys.size(); ++i) {
    wait_for_key(beat, i);
    uint8_t message[3];
    size_t length;
    unsigned value = static_cast<unsigned>(std::stoul(keys[i].substr(1), nullptr, 16));
    if (keys[i][0] == 'K') {
      message[0] = 'K';
      message[1] = static_cast<uint8_t>(value & 0xFF);
      message[2] = static_cast<uint8_t>(value >> 8);
      length = 3;
    } else {
      message[0] = 'T';
      message[1] = static_cast<uint8_t>(value);
      length = 2;
    }
    Clock::time_point t0 = Clock::now();
    ws.write(net::buffer(message, length));
    bytes += 2 + 4 + length;
    unsigned want = (base + i + 1) & 0xFFFF;
    bool last = i + 1 == keys.size();
    Clock::time_point first{}, at{};
    bool have_first = false;
    try {
      do {
        if (!read_one(&changes)) continue;
        at = Clock::now();
        if (keys_read == want && !have_first && (changes || waiting)) {
          first = at;
          have_first = true;
        }
      } while (keys_read != want || !(waiting || last));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "web_typist: %s: key %zu: %s\n", path.c_str(), i, e.what());
      break;
    }
    if (i >= lead) {
      shown.push_back(micros((have_first ? first : at) - t0));
      ready.push_back(micros(at - t0));
    }
  }
  put_line(report(shown, ready, bytes, keys.size() - lead));
  beast::error_code ignored;
  ws.next_layer().close(ignored);
}

// ---- shellinabox -------------------------------------------------------------------
struct Poster {
  tcp::socket socket;
  beast::flat_buffer buffer;
  size_t bytes = 0;

  // One POST of the AJAX protocol; the response's body.
  std::string post(const std::string& body) {
    std::string request = "POST /? HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nCache-Control: no-cache\r\nContent-Type: application/x-www-form-urlencoded; "
                          "charset=utf-8\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    net::write(socket, net::buffer(request));
    http::response<http::string_body> response;
    size_t got = http::read(socket, buffer, response);
    bytes += request.size() + got;
    return response.body();
  }
};

// The value of "key":"..." in a JSON object of shellinabox's, "" if none.
std::string json_value(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  at += key.size() + 4;
  size_t end = at;
  while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
  return json.substr(at, end - at);
}

void shellinabox_session(std::string line) {
  std::istringstream in(line);
  std::string source;
  size_t lead = 0;
  in >> source >> lead;
  std::vector<std::string> keys;
  for (std::string k; in >> k;) keys.push_back(k);

  net::io_context io;
  Poster poll{connect_from(io, source), {}, 0};
  Poster sender{connect_from(io, source), {}, 0};
  std::string session = json_value(
      poll.post("width=80&height=25&rooturl=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2F"),
      "session");

  std::mutex m;
  std::condition_variable got;
  std::vector<Clock::time_point> outputs;
  std::thread poller([&] {
    try {
      for (;;) {
        std::string r = poll.post("width=80&height=25&session=" + session);
        Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(m);
        if (!json_value(r, "data").empty()) {
          outputs.push_back(now);
          got.notify_all();
        }
        if (json_value(r, "session").empty()) return;
      }
    } catch (const std::exception&) {
      // The socket shut at the end.
    }
  });
  // The test program's first screen.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Clock::time_point beat = start_beat();
  {
    std::lock_guard<std::mutex> lock(m);
    poll.bytes = 0;
  }
  sender.bytes = 0;
  std::vector<long> shown;
  std::vector<Clock::time_point> sent;
  for (size_t i = 0; i < keys.size(); ++i) {
    wait_for_key(beat, i);
    Clock::time_point t0 = Clock::now();
    sent.push_back(t0);
    size_t seen;
    {
      std::lock_guard<std::mutex> lock(m);
      seen = outputs.size();
    }
    sender.post("width=80&height=25&session=" + session + "&keys=" + keys[i]);
    std::unique_lock<std::mutex> lock(m);
    auto after = [&] {
      for (size_t k = seen; k < outputs.size(); ++k)
        if (outputs[k] >= t0) return k;
      return outputs.size();
    };
    got.wait_for(lock, std::chrono::seconds(10), [&] { return after() < outputs.size(); });
    size_t k = after();
    if (i >= lead && k < outputs.size()) shown.push_back(micros(outputs[k] - t0));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(1 / rate));
  std::vector<long> ready;
  {
    std::lock_guard<std::mutex> lock(m);
    for (size_t i = lead; i < sent.size(); ++i) {
      Clock::time_point end = i + 1 < sent.size() ? sent[i + 1] : Clock::now();
      Clock::time_point lastly{};
      bool any = false;
      for (Clock::time_point o : outputs)
        if (o >= sent[i] && o < end) {
          lastly = o;
          any = true;
        }
      if (any) ready.push_back(micros(lastly - sent[i]));
    }
  }
  beast::error_code ignored;
  poll.socket.shutdown(tcp::socket::shutdown_both, ignored);
  poller.join();
  put_line(report(shown, ready, poll.bytes + sender.bytes, keys.size() - lead));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: web_typist sciscore|shellinabox PORT RATE < sessions\n");
    return 2;
  }
  std::string kind = argv[1];
  port = std::atoi(argv[2]);
  rate = std::atof(argv[3]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(std::cin, line) && !line.empty();) lines.push_back(line);
  std::vector<std::thread> threads;
  for (const std::string& line : lines)
    threads.emplace_back([kind, line] {
      try {
        if (kind == "sciscore")
          sciscore_session(line);
        else
          shellinabox_session(line);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "web_typist: %s\n", e.what());
        put_line(report({}, {}, 0, 0));
        std::lock_guard<std::mutex> lock(start_mutex);
        ++sessions_ready;  // counted, so that the others are not kept waiting
        start_signal.notify_all();
      }
    });
  {
    std::unique_lock<std::mutex> lock(start_mutex);
    start_signal.wait(lock, [&] { return sessions_ready == static_cast<int>(lines.size()); });
  }
  put_line("ready");
  std::string answer;
  std::getline(std::cin, answer);
  {
    std::lock_guard<std::mutex> lock(start_mutex);
    go_at = Clock::now() + std::chrono::milliseconds(20);
    go = true;
  }
  start_signal.notify_all();
  for (std::thread& t : threads) t.join();
  return 0;
}
