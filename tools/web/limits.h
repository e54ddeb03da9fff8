// What a school's server holds to so that no client shuts out another: the
// addresses never refused, the client behind a reverse proxy, and the caps
// on open connections (those that have shown no session yet held apart
// from those that have).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// An address or a network of them ("10.1.0.0/16", "192.168.4.7", "fd00::/8").
struct Network {
  std::string text;          // as given
  unsigned char bytes[16];   // IPv4 as IPv4-mapped IPv6
  int bits;                  // of the 128
};
bool parse_network(const std::string& text, Network* out);
bool in_networks(const std::vector<Network>& networks, const std::string& address);
// The server's own machine: 127.0.0.1 and ::1.
bool own_machine(const std::string& address);

// The client of a request that came from peer: the peer itself, or when
// the peer is one of the proxies, the last address of X-Forwarded-For that
// is not a proxy (the one the nearest proxy saw; those before it are the
// client's word). Addresses come back in their plain form.
std::string client_behind(const std::string& peer, std::string_view forwarded_for,
                          const std::vector<Network>& proxies);

struct ConnectionCaps {
  int total = 512;               // open connections in all
  int per_address = 80;          // of one address
  int pending_per_address = 16;  // of one address, that have shown no session yet
  int kept = 64;                 // of the total, kept for requests that carry a session
};

class Connections;

// One open connection, counted while it lives. Pending until a request of
// it carries a session; one let in on the places kept must carry one in
// its first request.
class Ticket {
 public:
  Ticket(Connections& owner, std::string address, bool kept);
  ~Ticket();
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  const std::string& address() const { return address_; }
  bool pending() const { return pending_; }
  bool on_kept_place() const { return kept_; }
  // A request of the connection carried a valid session.
  void proven();

 private:
  Connections& owner_;
  std::string address_;
  bool pending_ = true;
  bool kept_;
};

class Connections {
 public:
  explicit Connections(ConnectionCaps caps) : caps_(caps) {}
  // A ticket for a new connection from the address, or nullptr with the
  // cap it met. An exempt address (the server's own machine, one listed,
  // a proxy) is held to the total only.
  std::shared_ptr<Ticket> open(const std::string& address, bool exempt, std::string* why);
  int open_count() const { return total_; }

 private:
  friend class Ticket;
  struct Counts {
    int all = 0, pending = 0;
  };
  void closed(const std::string& address, bool pending);
  void proven(const std::string& address);
  ConnectionCaps caps_;
  std::map<std::string, Counts> by_address_;
  int total_ = 0, pending_ = 0;
};

}  // namespace web
