// The web server of a class: the teacher's pages and the stations' pages,
// each PC a child process (pc_process.h), over HTTP and WebSocket
// (Boost.Beast), with or without TLS (OpenSSL through Boost.Asio).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tools/web/auth.h"
#include "tools/web/disks.h"
#include "tools/web/limits.h"

namespace web {

struct Config {
  ClassDisks disks;
  std::string password_file;
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  std::string tls_cert, tls_key;
  // The origins a page may come from (scheme://host[:port]); none: the
  // address the browser asked for (its Host header).
  std::vector<std::string> origins;
  // SCISCORE_PRINTER for the PCs: "@browser" prints to the teacher's
  // browser; "" leaves it unset (the spooler).
  std::string printer = "@browser";
  std::string report_program;  // sciscore-report
  int idle_minutes = 30;       // a session with no key and no request for this long ends
  int keep_minutes = 30;       // a PC with no page for this long ends
  // The length of a minute of the two above; only the tests make it shorter
  // (--minute-seconds), so that their timed cases take seconds.
  std::chrono::seconds minute{60};
  int max_teacher_pcs = 4;
  // What keeps one client from shutting out another (limits.h).
  std::vector<Network> trusted;  // never refused for wrong tries or a cap of one address
  std::vector<Network> proxies;  // reverse proxies: the client is taken from X-Forwarded-For
  ConnectionCaps connections;
  // Wrong tries of the password, and apart from them of the stations'
  // codes: five at once from one client, then one each 20 seconds; thirty
  // at once from all clients, then one each 2 seconds (see TryLimiter for
  // who is heard beyond that). A right try gives its token back.
  TryLimiter::Rate tries{5, std::chrono::milliseconds(20000)};
  TryLimiter::Rate all_tries{30, std::chrono::milliseconds(2000)};
  int header_seconds = 5;         // for a request to come whole
  int sessions = 512;             // sessions in all ...
  int sessions_per_address = 40;  // ... of one client ...
  int teacher_places = 8;         // ... and of the total, kept for the teacher's
};

// Takes an option of the limits above, its value from value(); false when
// arg is none of them. A wrong value leaves a sentence in error.
bool limit_option(const std::string& arg, const std::function<std::string()>& value, Config* config,
                  std::string* error);
// False with a sentence when the places kept leave none for the rest.
bool limits_fit(const Config& config, std::string* error);
extern const char kLimitUsage[];

// Serves until SIGTERM or SIGINT, then ends every PC. Returns the process's
// exit status. libsodium is started already (sodium_init, once, by main).
int serve(const Config& config);

}  // namespace web
