// The parts of a request the server reads itself, apart from Boost.Beast's
// parser: a path and its query, escapes in a path segment, the fields of a
// form or a query, and a cookie. Pure procedures over the request's text,
// each total on any bytes a client may send (tested on a table and fuzzed).
#pragma once

#include <optional>
#include <string>

namespace web {

// The byte of the escape "%41" and the like at text[at] (at < text.size());
// -1 when none stands there.
int escaped_byte(const std::string& text, size_t at);

// "%41" and the like in a path segment decoded into out; false for a broken
// escape or a decoded "/" or NUL, which no name of a disk holds.
bool percent_decode(const std::string& in, std::string* out);

// One field of an application/x-www-form-urlencoded body or a query: "+"
// is a space and "%41" a byte, a broken escape stands for itself; the
// first field of the name, nullopt when none is there.
std::optional<std::string> form_field(const std::string& form, const std::string& name);

// The value of the cookie name in one Cookie header ("a=1; b=2"); nullopt
// when the header holds none of that name.
std::optional<std::string> cookie_in(const std::string& header, const std::string& name);

// A request target's path (before "?") and its query (after it, "" when
// none).
std::string path_of(const std::string& target);
std::string query_of(const std::string& target);

}  // namespace web
