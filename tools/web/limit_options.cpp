// The options of the server's limits (server.h), and their lines of the usage.
#include <cstdlib>

#include "tools/web/server.h"

namespace web {

// Turns the command line's limit options into fields of Config. The argument parser offers each
// option to limit_option, which reports a bad value through *error, and limits_fit then compares
// limits that depend on each other. That comparison belongs after the last option, since either
// number of a pair may be given first or left at its default.
const char kLimitUsage[] =
    "limits (each refusal is a line on standard error):\n"
    "  --trust ADDR[/BITS]   never refuse this address or network for wrong tries or a cap of one\n"
    "                        address (this machine, 127.0.0.1 and ::1, always); may be repeated\n"
    "  --proxy ADDR[/BITS]   a reverse proxy: the client is the address it names in\n"
    "                        X-Forwarded-For; may be repeated\n"
    "  --tries N/SECONDS     wrong tries of the password, and apart of the codes: N at once from\n"
    "                        one client, then one each SECONDS (5/20) ...\n"
    "  --all-tries N/SECONDS ... and from all clients (30/2); an address that has missed at most\n"
    "                        once is heard beyond it\n"
    "  --connections N       open connections in all (512) ...\n"
    "  --connections-per-address N  ... of one address (80) ...\n"
    "  --pending-per-address N      ... of one address, not yet with a session (16) ...\n"
    "  --kept-connections N  ... and of all, kept for requests with a session (64)\n"
    "  --header-time SECONDS a request must come whole within this time (5)\n"
    "  --sessions N          sessions in all (512) ...\n"
    "  --sessions-per-address N     ... of one client (40) ...\n"
    "  --teacher-places N    ... and of all, kept for the teacher's (8)\n";

namespace {

// At most six digits, so the largest value is 999999: atoi cannot overflow, and neither can the
// 1000L * seconds made from it below. A sign or a space is refused, and *out is left alone on
// failure.
bool number(const std::string& text, int low, int* out) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  int n = std::atoi(text.c_str());
  if (n < low) return false;
  *out = n;
  return true;
}

}  // namespace

// True means only that the option is one of these, even when its value was bad, so the caller must
// look at *error as well. value() is called only once the name has matched, so an option unknown
// here uses up no argument.
bool limit_option(const std::string& arg, const std::function<std::string()>& value, Config* config,
                  std::string* error) {
  if (arg == "--trust" || arg == "--proxy") {
    Network n;
    std::string text = value();
    if (!parse_network(text, &n)) *error = arg + " takes an address or a network, such as 10.0.0.0/8";
    (arg == "--trust" ? config->trusted : config->proxies).push_back(n);
    return true;
  }
  if (arg == "--tries" || arg == "--all-tries") {
    std::string text = value();
    size_t slash = text.find('/');
    int burst = 0, seconds = 0;
    // "5/20" gives a burst of 5 and one more try each 20000 ms. "5/" and "5/2/3" are refused, as
    // what follows the first slash must be all digits.
    if (slash == std::string::npos || !number(text.substr(0, slash), 1, &burst) ||
        !number(text.substr(slash + 1), 1, &seconds))
      *error = arg + " takes N/SECONDS, such as 5/20";
    (arg == "--tries" ? config->tries : config->all_tries) =
        TryLimiter::Rate{static_cast<double>(burst), std::chrono::milliseconds(1000L * seconds)};
    return true;
  }
  struct Count {
    const char* name;
    int* field;
    int low;
    int high = 0;  // 0: no bound above
  };
  // A lower bound of 0 lets the admin switch off the places kept; the other limits must leave room
  // for at least one.
  const Count counts[] = {
      {"--connections", &config->connections.total, 1},
      {"--connections-per-address", &config->connections.per_address, 1},
      {"--pending-per-address", &config->connections.pending_per_address, 1},
      {"--kept-connections", &config->connections.kept, 0},
      {"--header-time", &config->header_seconds, 1},
      {"--sessions", &config->sessions, 1},
      {"--sessions-per-address", &config->sessions_per_address, 1},
      {"--teacher-places", &config->teacher_places, 0},
      {"--teacher-pcs", &config->max_teacher_pcs, 1, 16},
  };
  for (const Count& c : counts) {
    if (arg != c.name) continue;
    int n = 0;
    if (!number(value(), c.low, &n) || (c.high != 0 && n > c.high))
      *error = arg + (c.high != 0 ? " takes a number from " + std::to_string(c.low) + " to " + std::to_string(c.high)
                                  : " takes a number of at least " + std::to_string(c.low));
    else
      *c.field = n;
    return true;
  }
  return false;
}

// The places kept must leave some for the rest.
bool limits_fit(const Config& config, std::string* error) {
  // Equal is refused too: Connections::open would then put even the first connection on a kept
  // place, where its first request must carry a session.
  if (config.connections.kept >= config.connections.total) {
    *error = "--kept-connections must be less than --connections";
    return false;
  }
  if (config.teacher_places >= config.sessions) {
    *error = "--teacher-places must be less than --sessions";
    return false;
  }
  return true;
}

}  // namespace web
