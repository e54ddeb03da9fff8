// The teacher's password, the session tokens and the limits on tries.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace web {

using Clock = std::chrono::steady_clock;

// ---- the password file ------------------------------------------------------
// One line: the libsodium Argon2id string of the password (algorithm, its
// parameters, salt and hash). Only the server's user may read it.
std::string password_file_in(const std::string& home);
// Hashes the password and replaces the file whole (mode 0600). False with a
// message otherwise.
bool write_password_file(const std::string& path, const std::string& password, std::string* error);
// Reads the stored hash. Refuses a file that is not a regular file of the
// server's user, or that others may read or write.
bool read_password_file(const std::string& path, std::string* hash, std::string* error);
// Checks a password against the stored hash (slow by design: run it off the
// server's loop).
bool password_matches(const std::string& hash, const std::string& password);

// ---- tokens -------------------------------------------------------------------
// A fresh random token (32 bytes, as 64 hex digits).
std::string new_token();
// A random code of the given length from letters and digits that are not
// mistaken for one another.
std::string new_code(int length);
// The key under which a token is kept: a hash of it, so that looking one up
// tells nothing of the tokens kept.
std::string token_key(const std::string& token);
// Compares two strings of the same length in constant time.
bool same_secret(const std::string& a, const std::string& b);

// ---- the limit on tries ----------------------------------------------------
// A token bucket per client and one for all clients together: a try takes a
// token; tokens come back at a steady rate up to the burst. A client whose
// bucket is empty is refused without the password being looked at. While
// all clients together have used up theirs, a client is still heard as long
// as it has missed at most once lately (its bucket holds burst - 1): so a
// flood of wrong tries from elsewhere never shuts out the teacher or a
// student who types the right one, while the addresses that guess lose
// their burst.
class TryLimiter {
 public:
  struct Rate {
    double burst;
    std::chrono::milliseconds per_token;
  };
  TryLimiter(Rate per_client, Rate all_clients) : per_client_(per_client), all_(all_clients) {}
  // True when the client may try now (and takes a token from both
  // buckets); else false, with the time after which a try will be taken.
  bool take(const std::string& client, Clock::time_point now, std::chrono::seconds* retry_after);
  // Gives back the token of a try that was right: only wrong tries use
  // the limit up, so a class that comes in at once is never held back.
  void give_back(const std::string& client);
  // Forgets the buckets that have filled up again.
  void sweep(Clock::time_point now);

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  static void refill(Bucket& b, const Rate& rate, Clock::time_point now);
  Rate per_client_, all_;
  std::map<std::string, Bucket> buckets_;
  Bucket all_bucket_{-1, {}};
};

}  // namespace web
