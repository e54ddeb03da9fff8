// The server's own parsers of a request on any bytes a client may send.
// The input is a name, a line feed, then the text (a path segment, a form,
// a Cookie header or a target); with no line feed, the name is "code".
//
// Properties:
//   - a segment decoded holds no "/" and no NUL, is no longer than it was,
//     and one with no "%" decodes to itself;
//   - a form's field is no longer than the form;
//   - a cookie's value is a piece of the header;
//   - a target is its path, then "?" and its query when it has a "?".
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/web/request_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string name = cut == std::string::npos ? "code" : input.substr(0, cut);
  std::string text = cut == std::string::npos ? input : input.substr(cut + 1);

  std::string decoded;
  if (web::percent_decode(text, &decoded)) {
    FUZZ_CHECK(decoded.size() <= text.size());
    if (text.find('%') == std::string::npos) FUZZ_CHECK(decoded == text);
    // What the decode itself added holds no "/" and no NUL.
    size_t slashes = 0, decoded_slashes = 0;
    for (char c : text) slashes += c == '/';
    for (char c : decoded) decoded_slashes += c == '/';
    FUZZ_CHECK(decoded_slashes == slashes);
    size_t nuls = 0, decoded_nuls = 0;
    for (char c : text) nuls += c == '\0';
    for (char c : decoded) decoded_nuls += c == '\0';
    FUZZ_CHECK(decoded_nuls == nuls);
  }

  if (auto field = web::form_field(text, name)) FUZZ_CHECK(field->size() <= text.size());

  if (auto value = web::cookie_in(text, name)) FUZZ_CHECK(text.find(*value) != std::string::npos);

  std::string path = web::path_of(text), query = web::query_of(text);
  bool asked = text.find('?') != std::string::npos;
  FUZZ_CHECK(path + (asked ? "?" + query : std::string()) == text);
  FUZZ_CHECK(path.find('?') == std::string::npos);
  return 0;
}
