// The web server of a class: the teacher's pages and the stations' pages,
// each PC a child process (pc_process.h), over HTTP and WebSocket
// (Boost.Beast), with or without TLS (OpenSSL through Boost.Asio).
#pragma once

#include <string>
#include <vector>

#include "tools/web/disks.h"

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
  int max_teacher_pcs = 4;
};

// Serves until SIGTERM or SIGINT, then ends every PC. Returns the process's
// exit status.
int serve(const Config& config);

}  // namespace web
