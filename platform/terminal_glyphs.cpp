// How the PC's cells look on the terminal: the glyph of each code page 437
// byte in the locale's character set and the terminal's line drawing, and
// the pen of each PC attribute in its colours or monochrome modes. Made
// once for a terminal's capabilities; the renderer only looks them up.
#include "platform/terminal_draw.h"

#include <cstdint>

#include "platform/backend.h"
#include "platform/charset.h"

namespace platform {

// Each cell's glyph: in UTF-8 the code page 437 character itself; else the
// character in the locale's set where it has it (a Latin-1 é), the box and
// block characters through the terminal's line drawing (acsc), and an ASCII
// stand-in for the rest.
void make_glyphs(Renderer& r) {
  Capabilities& caps = r.caps;
  bool utf8 = r.charset.utf8;
  char acs_map[128] = {};
  bool acs = !utf8 && !caps.acsc.empty() && !caps.smacs.empty() && !caps.rmacs.empty();
  if (acs) {
    for (size_t i = 0; i + 1 < caps.acsc.size(); i += 2) {
      auto from = static_cast<uint8_t>(caps.acsc[i]);
      if (from < 128) acs_map[from] = caps.acsc[i + 1];
    }
  } else {
    // Line drawing is never switched on, so never off either.
    caps.smacs.clear();
    caps.rmacs.clear();
    caps.enacs.clear();
  }
  for (int b = 0; b < 256; ++b) {
    Glyph& g = r.glyphs[b];
    g = Glyph{};
    if (utf8) {
      g.length = static_cast<uint8_t>(utf8_encode(kCp437ToUnicode[b], g.bytes));
      continue;
    }
    g.length = 1;
    g.bytes[0] = cp437_ascii(static_cast<uint8_t>(b));
    if (b >= 0x20 && b < 0x7F) continue;
    bool box = b >= 0xB0 && b <= 0xDF;  // line drawing stays the terminal's
    uint8_t own = box ? 0 : charset_byte(r.charset, kCp437ToUnicode[b]);
    if (own != 0) {
      g.bytes[0] = static_cast<char>(own);
      continue;
    }
    if (!acs) continue;
    char letter = cp437_vt100_letter(static_cast<uint8_t>(b));
    if (letter != 0 && acs_map[static_cast<uint8_t>(letter)] != 0) {
      g.bytes[0] = acs_map[static_cast<uint8_t>(letter)];
      g.line_drawing = true;
    }
  }
}

// The pen of each PC attribute: colours with blink where the terminal has
// colours; else the monochrome adapter's normal, reverse (0x70), bright
// (intensity bit), underline (foreground 1) and blink.
void make_pens(Renderer& r) {
  const Capabilities& caps = r.caps;
  for (int a = 0; a < 256; ++a) {
    Pen p = kDefaultPen;
    int fg = a & 7;
    int bg = (a >> 4) & 7;
    bool bright = (a & 8) != 0;
    p.blink = (a & 0x80) != 0 && !caps.blink.empty();
    r.invisible[a] = false;
    if (caps.colors >= 8) {
      p.fg = terminal_colour(fg);
      if (bright && caps.colors >= 16)
        p.fg += 8;
      else
        p.bold = bright && !caps.bold.empty();
      p.bg = terminal_colour(bg);
    } else {
      p.bold = bright && !caps.bold.empty();
      if (fg == 0 && bg == 7) {
        p.reverse = !caps.rev.empty();
      } else if (fg == 0 && bg == 0) {
        r.invisible[a] = true;
      } else if (fg == 1) {
        p.underline = !caps.smul.empty();
      }
    }
    r.pens[a] = p;
  }
}

}  // namespace platform
