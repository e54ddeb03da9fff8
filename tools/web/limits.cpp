/*
 * Decides who a client is and whether its connection may stay open. Addresses are compared as 16
 * bytes, IPv4 mapped into IPv6, so one set of comparisons serves both families. Connections::open
 * counts a connection in and hands out a Ticket; the ticket reports back once when a session is
 * shown and once when it is destroyed. Tickets hold a reference to their Connections, which must
 * therefore outlive them.
 */
#include "tools/web/limits.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace web {

namespace {

// The address as 16 bytes (IPv4 mapped into IPv6); false when it is none.
bool address_bytes(const std::string& text, unsigned char out[16]) {
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xFF;
    std::memcpy(out + 12, &v4, 4);
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out, &v6, 16);
    return true;
  }
  return false;
}

bool mapped_v4(const unsigned char b[16]) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(b, prefix, 12) == 0;
}

std::string trimmed(std::string_view s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  size_t last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// The plain form of an address: an IPv4-mapped one as IPv4, so that one
// client is one key whichever way the kernel told it.
std::string plain(const std::string& address) {
  unsigned char b[16];
  if (!address_bytes(address, b)) return address;
  char text[INET6_ADDRSTRLEN];
  if (mapped_v4(b)) return inet_ntop(AF_INET, b + 12, text, sizeof text) ? text : address;
  return inet_ntop(AF_INET6, b, text, sizeof text) ? text : address;
}

}  // namespace

bool parse_network(const std::string& text, Network* out) {
  std::string address = text;
  int bits = -1;
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    std::string n = text.substr(slash + 1);
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::atoi(n.c_str());
    address = text.substr(0, slash);
  }
  if (!address_bytes(address, out->bytes)) return false;
  bool v4 = address.find(':') == std::string::npos;
  if (bits < 0) bits = v4 ? 32 : 128;
  if (bits > (v4 ? 32 : 128)) return false;
  out->bits = v4 ? bits + 96 : bits;
  out->text = text;
  return true;
}

bool in_networks(const std::vector<Network>& networks, const std::string& address) {
  unsigned char b[16];
  if (!address_bytes(address, b)) return false;
  for (const Network& n : networks) {
    int whole = n.bits / 8, rest = n.bits % 8;
    if (std::memcmp(b, n.bytes, whole) != 0) continue;
    if (rest != 0) {
      auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
      if ((b[whole] & mask) != (n.bytes[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool own_machine(const std::string& address) {
  std::string p = plain(address);
  return p == "127.0.0.1" || p == "::1";
}

std::string client_behind(const std::string& peer, std::string_view forwarded_for,
                          const std::vector<Network>& proxies) {
  std::string client = plain(peer);
  // The header counts only when the peer itself is a proxy; anyone else could write what they like
  // in it.
  if (!in_networks(proxies, client)) return client;
  // From the right: each proxy names the one it heard from.
  while (!forwarded_for.empty()) {
    size_t comma = forwarded_for.rfind(',');
    std::string hop = trimmed(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    forwarded_for = comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
    unsigned char b[16];
    if (!address_bytes(hop, b)) return client;  // a word that is no address: the last one trusted
    client = plain(hop);
    if (!in_networks(proxies, client)) return client;
  }
  return client;
}

Ticket::Ticket(Connections& owner, std::string address, bool kept)
    : owner_(owner), address_(std::move(address)), kept_(kept) {}

Ticket::~Ticket() { owner_.closed(address_, pending_); }

void Ticket::proven() {
  // Later requests of the same connection may call this again; the pending counts must drop only
  // once.
  if (!pending_) return;
  pending_ = false;
  owner_.proven(address_);
}

std::shared_ptr<Ticket> Connections::open(const std::string& address, bool exempt, std::string* why) {
  Counts& c = by_address_[address];
  const char* refused = nullptr;
  if (total_ >= caps_.total)
    refused = "open connections in all";
  else if (!exempt && c.all >= caps_.per_address)
    refused = "open connections of one address";
  else if (!exempt && c.pending >= caps_.pending_per_address)
    refused = "connections without a session of one address";
  if (refused != nullptr) {
    // The lookup above made an entry for a new address; without this, refused addresses would pile
    // up in the map.
    if (c.all == 0) by_address_.erase(address);
    *why = refused;
    return nullptr;
  }
  // Counted over pending connections, not all: with 512 and 64, a newcomer that finds 448 pending
  // gets a kept place.
  bool kept = pending_ >= caps_.total - caps_.kept;
  ++total_;
  ++pending_;
  ++c.all;
  ++c.pending;
  return std::make_shared<Ticket>(*this, address, kept);
}

void Connections::proven(const std::string& address) {
  --pending_;
  --by_address_[address].pending;
}

void Connections::closed(const std::string& address, bool pending) {
  --total_;
  auto it = by_address_.find(address);
  if (pending) {
    --pending_;
    if (it != by_address_.end()) --it->second.pending;
  }
  // The entry goes with its last connection, so the pending count must be lowered before this.
  if (it != by_address_.end() && --it->second.all <= 0) by_address_.erase(it);
}

}  // namespace web
