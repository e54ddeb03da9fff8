// Build-time maker of the screen page: the page's template with the PC's
// font and code page put in, and the numbers of its link to the server
// (platform/web_page.h, the screen message of platform/web_link.h, the key
// codes of platform/keys.h), so that the page keeps no copies of its own.
// The font is the 8x16 VGA glyphs of Debian's console fonts (PSF,
// gzip-compressed), each byte of code page 437 taken from the first font
// that has a glyph of its own for its character.
//
//   webembed OUTPUT.cpp TEMPLATE.html FONT.psf.gz [FONT.psf.gz...]
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/web_link.h"
#include "platform/web_page.h"

namespace {

constexpr int kHeight = 16;

struct Font {
  std::string name;
  std::vector<uint8_t> glyphs;  // kHeight bytes a glyph
  std::map<char32_t, int> glyph_of;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "webembed: %s\n", why.c_str());
  std::exit(1);
}

std::string read_gzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) fail(path + ": cannot be opened");
  std::string data;
  char buffer[65536];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  gzclose(f);
  if (n < 0) fail(path + ": cannot be read");
  return data;
}

uint32_t u32(const std::string& d, size_t at) {
  return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8 | static_cast<uint8_t>(d[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}

// Decodes one UTF-8 character at d[at]; advances at.
char32_t utf8_at(const std::string& d, size_t& at) {
  uint8_t b = static_cast<uint8_t>(d[at++]);
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t cp = more == 0 ? b : b & (0x3F >> more);
  while (more-- > 0 && at < d.size()) cp = cp << 6 | (static_cast<uint8_t>(d[at++]) & 0x3F);
  return cp;
}

Font load(const std::string& path) {
  std::string d = read_gzip(path);
  Font font;
  font.name = path;
  if (d.size() >= 32 && u32(d, 0) == 0x864AB572) {  // PSF2
    uint32_t header = u32(d, 8), flags = u32(d, 12), count = u32(d, 16), size = u32(d, 20), height = u32(d, 24),
             width = u32(d, 28);
    if (width != 8 || height != kHeight || size != kHeight) fail(path + ": not an 8x16 font");
    if (!(flags & 1)) fail(path + ": has no Unicode table");
    size_t table = header + static_cast<size_t>(count) * size;
    if (table > d.size()) fail(path + ": cut short");
    font.glyphs.assign(d.begin() + header, d.begin() + static_cast<long>(table));
    size_t at = table;
    for (uint32_t g = 0; g < count && at < d.size(); ++g) {
      bool sequence = false;
      while (at < d.size() && static_cast<uint8_t>(d[at]) != 0xFF) {
        if (static_cast<uint8_t>(d[at]) == 0xFE) {
          sequence = true;  // sequences of combining characters are not glyphs of one character
          ++at;
          continue;
        }
        char32_t cp = utf8_at(d, at);
        if (!sequence) font.glyph_of.emplace(cp, static_cast<int>(g));
      }
      ++at;
    }
  } else if (d.size() >= 4 && static_cast<uint8_t>(d[0]) == 0x36 && static_cast<uint8_t>(d[1]) == 0x04) {  // PSF1
    int mode = static_cast<uint8_t>(d[2]), size = static_cast<uint8_t>(d[3]);
    int count = mode & 1 ? 512 : 256;
    if (size != kHeight) fail(path + ": not an 8x16 font");
    if (!(mode & 2)) fail(path + ": has no Unicode table");
    size_t table = 4 + static_cast<size_t>(count) * size;
    font.glyphs.assign(d.begin() + 4, d.begin() + static_cast<long>(table));
    int g = 0;
    for (size_t at = table; at + 1 < d.size() && g < count; at += 2) {
      uint16_t v = static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
      if (v == 0xFFFF) {
        ++g;
      } else if (v == 0xFFFE) {
        while (at + 3 < d.size() && !(d[at + 2] == '\xff' && d[at + 3] == '\xff')) at += 2;
      } else {
        font.glyph_of.emplace(v, g);
      }
    }
  } else {
    fail(path + ": not a PSF font");
  }
  return font;
}

// Characters the fonts may draw under another code point.
const std::map<char32_t, std::vector<char32_t>> kAlike = {
    {0x25BA, {0x25B6, 0x25B8}},  // black right-pointing pointer
    {0x25C4, {0x25C0, 0x25C2}},  // black left-pointing pointer
    {0x00A0, {0x0020}},
};

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

void replace(std::string& text, const std::string& mark, const std::string& with) {
  size_t at = text.find(mark);
  if (at == std::string::npos) fail("the template has no " + mark);
  text.replace(at, mark.size(), with);
}

// The keys the page sends by their codes, by their names in scripts.
constexpr const char* kPageKeys[] = {
    "ESC", "ENTER", "SPACE", "BKSP", "TAB", "SHIFT-TAB", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
    "F10", "F11", "F12", "SHIFT-F12", "UP", "DOWN", "LEFT", "RIGHT", "HOME", "END", "PGUP", "PGDN", "INS", "DEL",
    "1", "2", "3", "4", "N",
};

// The page's LINK (message kinds, where each field of a screen message
// stands, its flags) and KEY (codes by name) as JavaScript object literals.
std::string page_link() {
  namespace at = platform::screen_at;
  const std::pair<const char*, int> numbers[] = {
      {"SCREEN", platform::web::kScreen},
      {"KEY", platform::page::kKey},
      {"TYPED", platform::page::kTyped},
      {"RESTART", platform::page::kRestart},
      {"FLAGS", 1 + at::kFlags},
      {"CURSOR_ROW", 1 + at::kCursorRow},
      {"CURSOR_COL", 1 + at::kCursorCol},
      {"CURSOR_START", 1 + at::kCursorStart},
      {"CURSOR_END", 1 + at::kCursorEnd},
      {"MODE", 1 + at::kMode},
      {"KEYS_READ", 1 + at::kKeysRead},
      {"NAME_LENGTH", 1 + at::kNameLength},
      {"NAME", 1 + platform::kScreenHeaderBytes},
      {"WAITING", platform::kScreenWaiting},
      {"MISSING", platform::kScreenMissing},
      {"NAME_KEPT", platform::page::kNameKept},
      {"ROWS", platform::kRows},
      {"COLS", platform::kCols},
  };
  std::string link = "{";
  for (const auto& [name, value] : numbers)
    link += std::string(link.size() > 1 ? ", " : "") + name + ": " + std::to_string(value);
  std::string keys = "{";
  for (const char* name : kPageKeys) {
    uint16_t code = platform::key_by_name(name);
    if (code == 0) fail(std::string("no key is named ") + name);
    keys += std::string(keys.size() > 1 ? ", " : "") + "\"" + name + "\": " + std::to_string(code);
  }
  return "const LINK = " + link + "};\nconst KEY = " + keys + "};";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: webembed OUTPUT.cpp TEMPLATE.html FONT.psf.gz...");
  std::vector<Font> fonts;
  for (int i = 3; i < argc; ++i) fonts.push_back(load(argv[i]));

  // A console font draws some characters with another's glyph (a double
  // line as a single one): a glyph counts as a character's own only where
  // no other character of the code page has it in that font. The blanks
  // (space and the no-break space) are left out of the count.
  std::vector<uint8_t> glyphs(256 * kHeight, 0);
  std::vector<bool> done(256, false);
  done[0] = true;  // byte 0 draws as a blank
  for (const Font& font : fonts) {
    int glyph_of_byte[256];
    std::map<int, int> users;
    for (int b = 1; b < 256; ++b) {
      glyph_of_byte[b] = -1;
      char32_t cp = platform::kCp437ToUnicode[b];
      std::vector<char32_t> wanted = {cp};
      if (auto it = kAlike.find(cp); it != kAlike.end()) wanted.insert(wanted.end(), it->second.begin(), it->second.end());
      for (char32_t w : wanted)
        if (auto g = font.glyph_of.find(w); g != font.glyph_of.end()) {
          glyph_of_byte[b] = g->second;
          break;
        }
      if (glyph_of_byte[b] >= 0 && b != 0x20 && b != 0xFF) ++users[glyph_of_byte[b]];
    }
    for (int b = 1; b < 256; ++b) {
      int g = glyph_of_byte[b];
      if (done[b] || g < 0 || (b != 0x20 && b != 0xFF && users[g] != 1)) continue;
      std::copy_n(font.glyphs.begin() + g * kHeight, kHeight, glyphs.begin() + b * kHeight);
      done[b] = true;
    }
  }
  for (int b = 0; b < 256; ++b)
    if (!done[b]) {
      char hex[80];
      std::snprintf(hex, sizeof hex, "no font has a glyph of its own for byte 0x%02X (U+%04X)", b,
                    static_cast<unsigned>(platform::kCp437ToUnicode[b]));
      fail(hex);
    }

  std::ifstream in(argv[2], std::ios::binary);
  if (!in) fail(std::string(argv[2]) + ": cannot be read");
  std::stringstream page;
  page << in.rdbuf();
  std::string text = page.str();
  replace(text, "@FONT@", base64(glyphs));
  std::string cp437 = "[";
  char glyph[8];
  for (int b = 0; b < 256; ++b) {
    // The mirror shows byte 0 as a blank, as the screen does.
    size_t n = platform::utf8_encode(b == 0 ? U' ' : platform::kCp437ToUnicode[b], glyph);
    std::string s(glyph, n);
    if (s == "\"" || s == "\\") s = "\\" + s;
    cp437 += std::string(b ? "," : "") + "\"" + s + "\"";
  }
  replace(text, "@CP437@", cp437 + "]");
  replace(text, "@LINK@", page_link());

  std::ofstream out(argv[1], std::ios::binary);
  out << "// Made by webembed from " << argv[2] << " and the console fonts; not to be edited.\n"
      << "#include <cstddef>\nnamespace web {\nextern const unsigned char kPcFont[" << glyphs.size() << "] = {";
  for (size_t i = 0; i < glyphs.size(); ++i) out << (i % 16 == 0 ? "\n" : "") << static_cast<int>(glyphs[i]) << ",";
  out << "};\nextern const char kScreenTemplate[] = {";
  for (size_t i = 0; i < text.size(); ++i)
    out << (i % 24 == 0 ? "\n" : "") << static_cast<int>(static_cast<signed char>(text[i])) << ",";
  out << "0};\n}  // namespace web\n";
  if (!out) fail(std::string(argv[1]) + ": cannot be written");
  return 0;
}
