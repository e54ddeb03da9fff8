/*
 * Cuts paths, queries, form fields and cookies out of request text by plain searching, keeping no
 * state between calls. The path decoder and the form reader share one escape parser but differ on
 * a broken escape: the first refuses the whole text, the second keeps the characters as they came.
 */
#include "tools/web/request_fields.h"

#include <cctype>

namespace web {

int escaped_byte(const std::string& text, size_t at) {
  if (text[at] != '%' || at + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at + 1])) ||
      !std::isxdigit(static_cast<unsigned char>(text[at + 2])))
    return -1;
  // Both digits are checked above, so stoi cannot throw; "%41" gives 65.
  return std::stoi(text.substr(at + 1, 2), nullptr, 16);
}

bool percent_decode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    int c = escaped_byte(in, i);
    // Covers a broken escape (-1) and NUL (0) in one test. out then holds only the part decoded so
    // far.
    if (c <= 0 || c == '/') return false;
    *out += static_cast<char>(c);
    i += 2;
  }
  return true;
}

std::optional<std::string> form_field(const std::string& form, const std::string& name) {
  size_t at = 0;
  // With <= an empty form still gets one turn, and at = end + 1 passes the size after the last
  // pair, which ends the loop.
  while (at <= form.size()) {
    size_t end = form.find('&', at);
    if (end == std::string::npos) end = form.size();
    std::string pair = form.substr(at, end - at);
    size_t eq = pair.find('=');
    // The name is compared as it was sent, without decoding; a field with no "=" is passed over.
    if (eq != std::string::npos && pair.substr(0, eq) == name) {
      std::string value = pair.substr(eq + 1);
      // Done before the escapes are decoded, so that "%2B" still yields a real plus.
      for (char& c : value)
        if (c == '+') c = ' ';
      // A broken escape stands for itself.
      std::string out;
      for (size_t i = 0; i < value.size(); ++i) {
        int c = escaped_byte(value, i);
        if (c >= 0) {
          out += static_cast<char>(c);
          i += 2;
        } else {
          out += value[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> cookie_in(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    size_t first = pair.find_first_not_of(' ');
    if (first != std::string::npos) pair = pair.substr(first);
    size_t eq = pair.find('=');
    // Only the first "=" splits the pair, so a value may hold more of them.
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    at = end + 1;
  }
  return std::nullopt;
}

std::string query_of(const std::string& target) {
  size_t q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace web
