/*
 * Turns passwords, tokens and codes into stored or compared forms with libsodium, and counts tries
 * in token buckets. A password is written as a hash string, then read back and checked for its
 * form before a try is verified against it. The buckets have no timer: take and sweep first work
 * out what came back since the last call, so the times they are given should come from one clock.
 */
#include "tools/web/auth.h"

#include <sodium.h>

#include "tools/web/state_store.h"

namespace web {

std::string password_file_in(const std::string& home) { return home + "/.sciscore-web-password"; }

bool write_password_file(const std::string& path, const std::string& password, std::string* error) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    *error = "not enough memory to hash the password";
    return false;
  }
  return write_private_file(path, std::string(hash) + "\n", error);
}

bool read_password_file(const std::string& path, std::string* hash, std::string* error) {
  std::string line;
  bool missing;
  if (!read_private_file(path, crypto_pwhash_STRBYTES + 2, &line, &missing, error)) {
    if (missing) *error = "no password is set: set one with sciscore-web --set-password";
    return false;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // STRBYTES counts the closing zero, so a hash string has at most STRBYTES - 1 characters; a
  // longer line or another prefix is refused here and never reaches the verifier.
  if (line.rfind(crypto_pwhash_STRPREFIX, 0) != 0 || line.size() >= crypto_pwhash_STRBYTES) {
    *error = path + " holds no password hash: set the password again";
    return false;
  }
  *hash = line;
  return true;
}

bool password_matches(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string new_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string new_code(int length) {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // no I, O, 0, 1
  std::string code;
  // The - 1 leaves out the array's closing zero, so 32 characters are drawn from evenly; a code of
  // 6 has 32^6, about a thousand million, values.
  for (int i = 0; i < length; ++i) code += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return code;
}

std::string token_key(const std::string& token) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  // The key is 32 raw bytes, not hex, and may hold zero bytes, so the length is passed along.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void TryLimiter::refill(Bucket& b, const Rate& rate, Clock::time_point now) {
  // Negative tokens mark a bucket not used yet: it starts full, and its old time is not counted.
  if (b.tokens < 0) {
    b.tokens = rate.burst;
    b.at = now;
    return;
  }
  double gained = std::chrono::duration<double>(now - b.at) / std::chrono::duration<double>(rate.per_token);
  b.tokens = b.tokens + gained > rate.burst ? rate.burst : b.tokens + gained;
  b.at = now;
}

bool TryLimiter::take(const std::string& client, Clock::time_point now, std::chrono::seconds* retry_after) {
  auto it = buckets_.try_emplace(client, Bucket{-1, now}).first;
  refill(it->second, per_client_, now);
  refill(all_bucket_, all_, now);
  auto wait_for = [](const Bucket& b, const Rate& rate) {
    double missing = 1 - b.tokens;
    // With 0.25 tokens and 1000 ms a token, 0.75 is missing: 750 ms, rounded up to 1 s.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(missing * rate.per_token);
    return std::chrono::ceil<std::chrono::seconds>(ms);
  };
  if (it->second.tokens < 1) {
    *retry_after = wait_for(it->second, per_client_);
    return false;
  }
  // With a burst of 5, a client holding 4 tokens still passes while the shared bucket is empty;
  // one holding 3.9 waits.
  if (all_bucket_.tokens < 1 && it->second.tokens < per_client_.burst - 1) {
    *retry_after = wait_for(all_bucket_, all_);
    return false;
  }
  it->second.tokens -= 1;
  // Taken only when a whole token is there: below zero the bucket would count as new and be filled
  // at once.
  if (all_bucket_.tokens >= 1) all_bucket_.tokens -= 1;
  return true;
}

void TryLimiter::give_back(const std::string& client) {
  auto it = buckets_.find(client);
  if (it != buckets_.end() && it->second.tokens + 1 <= per_client_.burst) it->second.tokens += 1;
  if (all_bucket_.tokens + 1 <= all_.burst) all_bucket_.tokens += 1;
}

void TryLimiter::sweep(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    refill(it->second, per_client_, now);
    // A full bucket equals the new one take would make, so forgetting it changes no client's
    // limit.
    if (it->second.tokens >= per_client_.burst)
      it = buckets_.erase(it);
    else
      ++it;
  }
}

}  // namespace web
