// The text helpers the formats share: names in UTF-8 and fit to show, the
// figures with their text for no value, and the students' keys.
#include <cstdarg>
#include <cstdio>

#include "frame/records.h"
#include "platform/platform.h"
#include "tools/report/report.h"

namespace report {

// ---- Names and texts ---------------------------------------------------------

std::string cp437_to_utf8(const std::string& bytes) {
  std::string out;
  // The unsigned type makes bytes of 0x80 and over index entries 128 to 255 of the table; a plain
  // char could be negative there.
  for (unsigned char c : bytes) {
    char buffer[4];
    size_t n = platform::utf8_encode(platform::kCp437ToUnicode[c], buffer);
    out.append(buffer, n);
  }
  return out;
}

// Walks the bytes as UTF-8, copying each well-formed character unchanged and putting U+FFFD for
// each byte that starts none. Tabs and line ends count as control characters, so the result is a
// single line.
std::string printable(const std::string& bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits give the sequence length; a stray continuation byte, or 0xF8 and
    // over, gives 0 and is refused.
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    char32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and control characters are not shown.
    static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C0 AF decode to 0x2F, below the least value 0x80 for two bytes, and so are refused
    // as overlong.
    valid = valid && cp >= kLeast[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp >= 0x20 &&
            cp != 0x7F && !(cp >= 0x80 && cp < 0xA0);
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += kReplacement;
      // Stepping one byte, not the claimed length, keeps what follows a cut sequence: C3 then "A"
      // gives the replacement and "A".
      ++i;
    }
  }
  return out;
}

std::string test_title(int test) { return "SCIENCE TEST #" + std::to_string(test); }

// A topic out of range gives "", as does a name of blanks alone.
std::string topic_name(int topic) {
  std::string name = topic >= 0 && topic <= kTopics ? topic_names[topic] : "";
  size_t start = name.find_first_not_of(' ');
  size_t end = name.find_last_not_of(' ');
  return start == std::string::npos ? "" : name.substr(start, end - start + 1);
}

std::string topic_legend() {
  std::string legend;
  for (int t = 1; t <= kTopics; ++t) legend += (t > 1 ? ", T" : "T") + std::to_string(t) + " " + topic_name(t);
  return legend;
}

void appendf(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    size_t at = out->size();
    // One byte more than the text, for the null that vsnprintf writes; the last resize cuts it off
    // again.
    out->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&(*out)[at], static_cast<size_t>(n) + 1, format, again);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

std::string figure(const std::optional<Exact>& value, int decimals, const char* none) {
  return value ? format_exact(*value, decimals) : none;
}

std::string percent(const std::optional<float>& value, const char* none) { return value ? sheet_figure(*value) : none; }

std::string number(const std::optional<int>& value, const char* none) { return value ? std::to_string(*value) : none; }

// The disk's label and the slot in at least two digits, as in "p1/management:07"; the label keeps
// equal slots of different disks apart.
std::string student_key(const ClassData& data, const Student& student) {
  char slot[8];
  std::snprintf(slot, sizeof slot, ":%02d", student.slot);
  return printable(data.disks[static_cast<size_t>(student.disk)].label) + slot;
}

}  // namespace report
