// The typists of web_bench.py: every session a browser of its own, each on a
// thread of its own that sleeps until its next key, sends it and blocks on
// its socket until the screen comes, so that the time measured is the
// server's and the machine's, not that of a client shared by the class.
//
//   web_typist KIND PORT RATE [pace|burst|drop]
//   KIND: sciscore     sessions of sciscore-web (or web_null screen), WebSocket
//         shellinabox  sessions of shellinaboxd, its AJAX
//         wetty        sessions of wetty, socket.io over a WebSocket
//         echo         plain TCP to web_null echo: the machine's loopback
//
// Standard input: a line for each session, then an empty line.
//   sciscore:    SOURCE PATH COOKIE LEAD KEY...   KEY: Kxxxx a BIOS code, Txx a typed byte (hex)
//   shellinabox, wetty, echo:
//                SOURCE LEAD KEY...               KEY: the key's bytes as hex ("0d", "42")
// LEAD keys go first and are not measured (the teacher's way to the test).
// A sciscore session whose LEAD is "stall" never reads, on a small receive
// buffer: it types its keys over and over, 1 000 a second, until the others
// are done (a station whose browser has stopped reading).
// Once every session shows its first screen the typist writes "ready" and
// waits for a line "go"; then each session types at RATE keys a second and
// writes a line of JSON:
//   {"shown":[us...],"ready":[us...],"bytes":N,"keys":K}
// pace: every session on a beat of its own (a class typing); burst: every
// session on the same beat, so each key of every station is sent at the
// same instant; drop (sciscore): every session drops its connection at the
// same instant and opens a new one, and "shown" holds the time until its
// screen is back.
// shown: from sending a key to the first screen that shows it (sciscore-web:
// the first screen message that has taken the key and changes a cell, or
// the one the program then waits on; the others: the first output after
// the key). ready: to the screen the program waits on for the next key
// (sciscore-web: the screen message that says so; the others: the last
// output before the next key). bytes: both ways, from "go" on.
#include <sys/socket.h>
#include <sys/time.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <iostream>
#include <memory>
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
std::string mode = "pace";

// The start: every session waits for "go", then types on its beat.
std::mutex start_mutex;
std::condition_variable start_signal;
int sessions_ready = 0;
bool go = false;
Clock::time_point go_at;
// Sessions that have typed their test, for the one that stalls.
std::atomic<int> sessions_done{0};
int sessions_typing = 0;

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Waits for "go"; the session's beat: the start, put off by up to one key's
// time at random, so that students do not type in step (in a burst, the
// start itself).
Clock::time_point start_beat() {
  static std::mt19937 random{std::random_device{}()};
  std::unique_lock<std::mutex> lock(start_mutex);
  ++sessions_ready;
  start_signal.notify_all();
  start_signal.wait(lock, [] { return go; });
  if (mode != "pace") return go_at;
  return go_at + seconds(std::uniform_real_distribution<double>(0, 1)(random) / rate);
}

// Sleeps until the time of key i on the beat.
void wait_for_key(Clock::time_point beat, size_t i) { std::this_thread::sleep_until(beat + seconds(i / rate)); }

long micros(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// A socket from the source address, with reads that end after 10 s; a
// receive buffer of that many bytes if not 0 (a browser that stops reading
// soon shows it to the server).
tcp::socket connect_from(net::io_context& io, const std::string& source, int receive_buffer = 0) {
  tcp::socket s(io);
  s.open(tcp::v4());
  if (receive_buffer != 0)
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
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

// A session's line: SOURCE LEAD KEY...
struct TerminalLine {
  std::string source;
  size_t lead = 0;
  std::vector<std::string> keys;
};
TerminalLine terminal_line(const std::string& line) {
  TerminalLine t;
  std::istringstream in(line);
  in >> t.source >> t.lead;
  for (std::string k; in >> k;) t.keys.push_back(k);
  return t;
}

std::mutex output_mutex;
void put_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(output_mutex);
  std::cout << line << std::endl;
}

// ---- sciscore-web ------------------------------------------------------------------
size_t frame_head(size_t payload) { return payload < 126 ? 2 : payload < 65536 ? 4 : 10; }

using Socket = websocket::stream<tcp::socket>;

// A page's WebSocket to sciscore-web (or to web_null screen).
std::unique_ptr<Socket> open_page(net::io_context& io, const std::string& source, const std::string& path,
                                  const std::string& cookie, int receive_buffer = 0) {
  auto ws = std::make_unique<Socket>(connect_from(io, source, receive_buffer));
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ws->set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& req) {
    req.set(http::field::origin, origin);
    req.set(http::field::cookie, cookie);
  }));
  ws->handshake("127.0.0.1:" + std::to_string(port), path);
  ws->binary(true);
  return ws;
}

// A key as the page sends it: K and the BIOS code, or T and a typed byte.
std::vector<uint8_t> key_message(const std::string& key) {
  unsigned value = static_cast<unsigned>(std::stoul(key.substr(1), nullptr, 16));
  if (key[0] == 'K') return {'K', static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  return {'T', static_cast<uint8_t>(value)};
}

// A station whose browser has stopped reading: it types and never reads,
// until the others are done or the server lets it go.
void stalled_session(Socket& ws, const std::vector<std::string>& keys) {
  start_beat();
  size_t sent = 0;
  bool dropped = false;
  try {
    for (; sessions_done < sessions_typing; ++sent) {
      ws.write(net::buffer(key_message(keys[sent % keys.size()])));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (const std::exception&) {
    dropped = true;  // by the server: what it may do
  }
  put_line("{\"stalled\":true,\"sent\":" + std::to_string(sent) + ",\"dropped\":" + (dropped ? "true" : "false") +
           "}");
}

void sciscore_session(std::string line) {
  std::istringstream in(line);
  std::string source, path, cookie, lead_field;
  in >> source >> path >> cookie >> lead_field;
  bool stall = lead_field == "stall";
  size_t lead = stall ? 0 : std::stoul(lead_field);
  std::vector<std::string> keys;
  for (std::string k; in >> k;) keys.push_back(k);

  net::io_context io;
  std::unique_ptr<Socket> ws = open_page(io, source, path, cookie, stall ? 2048 : 0);

  beast::flat_buffer buffer;
  size_t bytes = 0;
  unsigned keys_read = 0;
  bool waiting = false;
  // Reads one message; true for a screen message, whose state it takes.
  auto read_one = [&](bool* changes) {
    buffer.consume(buffer.size());
    size_t n = ws->read(buffer);
    bytes += frame_head(n) + n;
    auto* p = static_cast<const uint8_t*>(buffer.data().data());
    if (!ws->got_binary() || n < 10 || p[0] != 'S') return false;
    keys_read = p[7] | p[8] << 8;
    waiting = (p[1] & 2) != 0;
    size_t runs_at = 10 + (p[9] != 0xFF ? p[9] : 0);
    *changes = n > runs_at;
    return true;
  };
  bool changes = false;
  while (!waiting) read_one(&changes);
  unsigned base = keys_read;
  if (stall) return stalled_session(*ws, keys);

  Clock::time_point beat = start_beat();
  bytes = 0;
  std::vector<long> shown, ready;
  if (mode == "drop") {
    beast::error_code ignored;
    ws->next_layer().close(ignored);
    Clock::time_point t0 = Clock::now();
    try {
      ws = open_page(io, source, path, cookie);
      waiting = false;
      while (!waiting) read_one(&changes);
      shown.push_back(micros(Clock::now() - t0));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "web_typist: %s: back after the drop: %s\n", path.c_str(), e.what());
    }
    keys.clear();
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    wait_for_key(beat, i);
    std::vector<uint8_t> message = key_message(keys[i]);
    Clock::time_point t0 = Clock::now();
    ws->write(net::buffer(message));
    bytes += 2 + 4 + message.size();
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
  ++sessions_done;
  put_line(report(shown, ready, bytes, mode == "drop" ? 1 : keys.size() - lead));
  beast::error_code ignored;
  ws->next_layer().close(ignored);
}

// ---- the loopback floor --------------------------------------------------------
// Each key's bytes to web_null echo and back: the machine's own cost of a
// round trip on loopback from one thread to another.
void echo_session(std::string line) {
  auto [source, lead, keys] = terminal_line(line);
  net::io_context io;
  tcp::socket s = connect_from(io, source);
  Clock::time_point beat = start_beat();
  std::vector<long> shown;
  size_t bytes = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    wait_for_key(beat, i);
    std::string data = keys[i];
    Clock::time_point t0 = Clock::now();
    net::write(s, net::buffer(data));
    std::string back(data.size(), 0);
    net::read(s, net::buffer(back));
    if (i >= lead) shown.push_back(micros(Clock::now() - t0));
    bytes += 2 * data.size();
  }
  ++sessions_done;
  put_line(report(shown, shown, bytes, keys.size() - lead));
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

// A terminal's output as it comes, read on a thread of its own: the time
// each piece came.
struct Outputs {
  std::mutex m;
  std::condition_variable got;
  std::vector<Clock::time_point> times;

  void add(Clock::time_point at) {
    std::lock_guard<std::mutex> lock(m);
    times.push_back(at);
    got.notify_all();
  }
};

// Types the keys on the beat through send, each timed from sending it to the
// first output after it (shown) and to the last output before the next key
// (ready).
void type_keys(const std::vector<std::string>& keys, size_t lead, Clock::time_point beat, Outputs& out,
               const std::function<void(const std::string&)>& send, std::vector<long>* shown,
               std::vector<long>* ready) {
  std::vector<Clock::time_point> sent;
  for (size_t i = 0; i < keys.size(); ++i) {
    wait_for_key(beat, i);
    Clock::time_point t0 = Clock::now();
    sent.push_back(t0);
    size_t seen;
    {
      std::lock_guard<std::mutex> lock(out.m);
      seen = out.times.size();
    }
    send(keys[i]);
    std::unique_lock<std::mutex> lock(out.m);
    auto after = [&] {
      for (size_t k = seen; k < out.times.size(); ++k)
        if (out.times[k] >= t0) return k;
      return out.times.size();
    };
    out.got.wait_for(lock, std::chrono::seconds(10), [&] { return after() < out.times.size(); });
    size_t k = after();
    if (i >= lead && k < out.times.size()) shown->push_back(micros(out.times[k] - t0));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(1 / rate));
  std::lock_guard<std::mutex> lock(out.m);
  for (size_t i = lead; i < sent.size(); ++i) {
    Clock::time_point end = i + 1 < sent.size() ? sent[i + 1] : Clock::now();
    Clock::time_point lastly{};
    bool any = false;
    for (Clock::time_point o : out.times)
      if (o >= sent[i] && o < end) {
        lastly = o;
        any = true;
      }
    if (any) ready->push_back(micros(lastly - sent[i]));
  }
}

void shellinabox_session(std::string line) {
  auto [source, lead, keys] = terminal_line(line);

  net::io_context io;
  Poster poll{connect_from(io, source), {}, 0};
  Poster sender{connect_from(io, source), {}, 0};
  std::string session = json_value(
      poll.post("width=80&height=25&rooturl=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2F"),
      "session");

  Outputs out;
  std::thread poller([&] {
    try {
      for (;;) {
        std::string r = poll.post("width=80&height=25&session=" + session);
        if (!json_value(r, "data").empty()) out.add(Clock::now());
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
    std::lock_guard<std::mutex> lock(out.m);
    poll.bytes = 0;
  }
  sender.bytes = 0;
  std::vector<long> shown, ready;
  type_keys(keys, lead, beat, out,
            [&](const std::string& key) { sender.post("width=80&height=25&session=" + session + "&keys=" + key); },
            &shown, &ready);
  beast::error_code ignored;
  poll.socket.shutdown(tcp::socket::shutdown_both, ignored);
  poller.join();
  ++sessions_done;
  put_line(report(shown, ready, poll.bytes + sender.bytes, keys.size() - lead));
}

// ---- wetty -----------------------------------------------------------------------
// socket.io over a WebSocket (Engine.IO 4): "0{...}" opens, "40" joins the
// namespace, events are "42[name,args...]"; the terminal's output comes as
// "data" events and the keys go as "input".

// A key's bytes (hex) as a JSON string.
std::string json_string(const std::string& hex) {
  std::string s = "\"";
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int c = std::stoi(hex.substr(i, 2), nullptr, 16);
    char escaped[8];
    if (c < 0x20 || c == '"' || c == '\\')
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
    else
      std::snprintf(escaped, sizeof escaped, "%c", c);
    s += escaped;
  }
  return s + "\"";
}

void wetty_session(std::string line) {
  auto [source, lead, keys] = terminal_line(line);

  net::io_context io;
  websocket::stream<tcp::socket> ws(connect_from(io, source));
  ws.handshake("127.0.0.1:" + std::to_string(port), "/socket.io/?EIO=4&transport=websocket");
  ws.text(true);
  std::atomic<size_t> bytes{0};
  beast::flat_buffer buffer;
  auto read_text = [&] {
    buffer.consume(buffer.size());
    size_t n = ws.read(buffer);
    bytes += frame_head(n) + n;
    return beast::buffers_to_string(buffer.data());
  };
  std::mutex write_mutex;
  auto write_text = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(write_mutex);
    ws.write(net::buffer(text));
    bytes += 6 + text.size();
  };
  read_text();  // the open packet
  write_text("40");
  // The namespace joined; the terminal's first screen.
  bool first_screen = false;
  while (!first_screen) {
    std::string m = read_text();
    if (m.rfind("42[\"login\"", 0) == 0) write_text("42[\"resize\",{\"cols\":80,\"rows\":25}]");
    first_screen = m.rfind("42[\"data\"", 0) == 0;
  }
  Outputs out;
  std::thread reader([&] {
    try {
      for (;;) {
        std::string m = read_text();
        if (m.rfind("42[\"data\"", 0) == 0) {
          out.add(Clock::now());
        } else if (m == "2") {
          write_text("3");
        }
      }
    } catch (const std::exception&) {
      // The socket shut at the end.
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Clock::time_point beat = start_beat();
  bytes = 0;
  std::vector<long> shown, ready;
  type_keys(keys, lead, beat, out,
            [&](const std::string& key) { write_text("42[\"input\"," + json_string(key) + "]"); }, &shown,
            &ready);
  beast::error_code ignored;
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  reader.join();
  ++sessions_done;
  put_line(report(shown, ready, bytes, keys.size() - lead));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: web_typist sciscore|shellinabox|wetty|echo PORT RATE [pace|burst|drop] < sessions\n");
    return 2;
  }
  std::string kind = argv[1];
  port = std::atoi(argv[2]);
  rate = std::atof(argv[3]);
  if (argc == 5) mode = argv[4];
  void (*session)(std::string) = kind == "sciscore"      ? sciscore_session
                                 : kind == "shellinabox" ? shellinabox_session
                                 : kind == "wetty"       ? wetty_session
                                 : kind == "echo"        ? echo_session
                                                         : nullptr;
  if (session == nullptr || (mode != "pace" && mode != "burst" && mode != "drop")) {
    std::fprintf(stderr, "web_typist: no such kind or mode\n");
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(std::cin, line) && !line.empty();) {
    lines.push_back(line);
    if (line.find(" stall ") == std::string::npos) ++sessions_typing;
  }
  std::vector<std::thread> threads;
  for (const std::string& line : lines)
    threads.emplace_back([session, line] {
      try {
        session(line);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "web_typist: %s\n", e.what());
        ++sessions_done;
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
    // Time for every thread to wake before the first key.
    go_at = Clock::now() + std::chrono::milliseconds(20 + lines.size() / 5);
    go = true;
  }
  start_signal.notify_all();
  for (std::thread& t : threads) t.join();
  return 0;
}
