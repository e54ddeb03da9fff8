// The server's own parsers of a request: a station's name in a path, the
// fields of a form or a query, a cookie, and the path and query of a
// target, each on the cases a browser or a hostile client may send.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/web/request_fields.h"

namespace web {
namespace {

struct Decoded {
  const char* in;
  bool ok;
  std::string out;
};

TEST(RequestFields, PercentDecodesAPathSegment) {
  const Decoded cases[] = {
      {"test1-01", true, "test1-01"},
      {"a%20b", true, "a b"},
      {"%41%42c", true, "ABc"},
      {"%e9t%C3%A9", true, "\xE9t\xC3\xA9"},
      {"", true, ""},
      {"a+b", true, "a+b"},  // "+" is a space in a form only
      {"%2F", false, ""},    // a decoded "/" would leave the segment
      {"%2f", false, ""},
      {"..%2F..", false, ""},
      {"%00", false, ""},  // no name holds a NUL
      {"%", false, ""},
      {"%4", false, ""},
      {"ab%4", false, ""},
      {"%zz", false, ""},
      {"%g1", false, ""},
  };
  for (const Decoded& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(percent_decode(c.in, &out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

struct Field {
  const char* form;
  const char* name;
  std::optional<std::string> value;
};

TEST(RequestFields, FindsAFormField) {
  const Field cases[] = {
      {"password=a+b%21", "password", "a b!"},
      {"code=ab+c&password=x", "code", "ab c"},
      {"a=1&code=2", "code", "2"},
      {"code=1&code=2", "code", "1"},  // the first of the name
      {"&&code=X&", "code", "X"},
      {"code=", "code", ""},
      {"code=%zz", "code", "%zz"},  // a broken escape stands for itself
      {"code=50%", "code", "50%"},
      {"code=%4", "code", "%4"},
      {"code=%2B%26%3D", "code", "+&="},
      {"code=%00x", "code", std::string("\0x", 2)},
      {"codex=1", "code", std::nullopt},
      {"xcode=1", "code", std::nullopt},
      {"code", "code", std::nullopt},
      {"", "code", std::nullopt},
      {"test=2&table=items", "table", "items"},
  };
  for (const Field& c : cases) EXPECT_EQ(form_field(c.form, c.name), c.value) << c.form << " / " << c.name;
}

TEST(RequestFields, FindsACookie) {
  const Field cases[] = {
      {"sciscore=abc", "sciscore", "abc"},
      {"a=1; sciscore=x", "sciscore", "x"},
      {"a=1;sciscore=2", "sciscore", "2"},
      {"   sciscore=q", "sciscore", "q"},
      {"sciscore-station=y; sciscore=z", "sciscore", "z"},
      {"sciscore-station=y; sciscore=z", "sciscore-station", "y"},
      {"sciscore=a=b", "sciscore", "a=b"},
      {"sciscore=", "sciscore", ""},
      {"sciscore=1; sciscore=2", "sciscore", "1"},
      {"xsciscore=1", "sciscore", std::nullopt},
      {"sciscore", "sciscore", std::nullopt},
      {"", "sciscore", std::nullopt},
      {";;;", "sciscore", std::nullopt},
  };
  for (const Field& c : cases) EXPECT_EQ(cookie_in(c.form, c.name), c.value) << c.form << " / " << c.name;
}

TEST(RequestFields, SplitsATargetIntoPathAndQuery) {
  const struct {
    const char* target;
    const char* path;
    const char* query;
  } cases[] = {
      {"/report?test=2", "/report", "test=2"},
      {"/", "/", ""},
      {"/?", "/", ""},
      {"/a?b?c", "/a", "b?c"},
      {"/station/test1-01/ws", "/station/test1-01/ws", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_of(c.target), c.path) << c.target;
    EXPECT_EQ(query_of(c.target), c.query) << c.target;
  }
}

}  // namespace
}  // namespace web
