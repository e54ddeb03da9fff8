// Drawing for the terminal backend: the diff renderer, with the glyphs and
// pens that terminal_glyphs.cpp makes for the terminal's capabilities.
//
// The renderer keeps the screen as the terminal shows it (80 x 25 cells),
// and each render sends only the cells that differ from it: the cursor is
// moved only when it does not already stand at the next changed cell, by
// the shortest of the terminal's moves, and only the parts of the colour and
// attributes that differ are changed. Every cell goes out as its code page
// 437 glyph (UTF-8, else VT100 line drawing, else an ASCII stand-in), so no
// byte of a cell reaches the terminal as a control character. A terminal
// bigger than 80 x 25 shows the PC screen at its top left and, on its 26th
// row, the disk in the drive.
#include "platform/terminal_draw.h"

#include <locale.h>
#include <wchar.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/terminfo_format.h"

namespace platform {

namespace {

// The terminal row that shows the disk in the drive, below the PC screen.
constexpr int kStatusRow = kRows;

// A parameterised capability with its parameters filled in, the padding
// marks left out; "" when the capability is "".
std::string fill(TerminfoVariables& variables, const std::string& capability, int p1, int p2 = 0) {
  if (capability.empty()) return "";
  return terminfo_without_padding(terminfo_fill(capability, p1, p2, variables));
}

// ---- cursor moves --------------------------------------------------------------
// A move that the terminal cannot make is marked by a lone NUL.
const std::string kCannot(1, '\0');

bool cannot(const std::string& move) { return move.size() == 1 && move[0] == '\0'; }

std::string repeated(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The shortest of the one-step and the counted forms of a move by n > 0.
std::string move_by(TerminfoVariables& variables, const std::string& one, const std::string& counted, int n) {
  std::string best;
  bool have = false;
  if (!one.empty() && n <= 8) {
    best = repeated(one, n);
    have = true;
  }
  if (!counted.empty()) {
    std::string c = fill(variables, counted, n);
    if (!have || c.size() < best.size()) {
      best = c;
      have = true;
    }
  }
  return have ? best : kCannot;
}

void keep_shorter(std::string& best, const std::string& candidate) {
  if (!cannot(candidate) && (cannot(best) || candidate.size() < best.size())) best = candidate;
}

const Glyph& glyph_of(const Renderer& r, uint32_t cell) {
  uint8_t ch = cell & 0xFF;
  uint8_t attribute = (cell >> 8) & 0xFF;
  return r.glyphs[r.invisible[attribute] ? ' ' : ch];
}

// The bytes of the cells from col up to before `to` on a row, when sending
// them again would leave the terminal as it is: they are known and drawn
// with the pen and character set in use.
std::string redraw_between(const Renderer& r, int row, int col, int to) {
  std::string bytes;
  if (row >= kRows || to > kCols) return kCannot;
  for (int c = col; c < to; ++c) {
    uint32_t cell = r.shown[row][c];
    if (cell == Renderer::kUnknown) return kCannot;
    const Glyph& g = glyph_of(r, cell);
    if (!r.pen_known || !(r.pens[(cell >> 8) & 0xFF] == r.pen) || g.line_drawing != r.line_drawing)
      return kCannot;
    bytes.append(g.bytes, g.length);
  }
  return bytes;
}

std::string horizontal(Renderer& r, int row, int from, int to) {
  Capabilities& caps = r.caps;
  std::string best = kCannot;
  if (from == to) return "";
  if (to > from) {
    keep_shorter(best, move_by(caps.variables, caps.cuf1, caps.cuf, to - from));
    keep_shorter(best, redraw_between(r, row, from, to));
  } else {
    keep_shorter(best, move_by(caps.variables, caps.cub1, caps.cub, from - to));
    if (!caps.cr.empty()) {
      if (to == 0) {
        keep_shorter(best, caps.cr);
      } else {
        std::string right = move_by(caps.variables, caps.cuf1, caps.cuf, to);
        if (!cannot(right)) keep_shorter(best, caps.cr + right);
        std::string again = redraw_between(r, row, 0, to);
        if (!cannot(again)) keep_shorter(best, caps.cr + again);
      }
    }
  }
  if (!caps.hpa.empty()) keep_shorter(best, fill(caps.variables, caps.hpa, to));
  return best;
}

std::string vertical(Renderer& r, int from, int to) {
  Capabilities& caps = r.caps;
  std::string best = kCannot;
  if (from == to) return "";
  if (to > from)
    keep_shorter(best, move_by(caps.variables, caps.cud1, caps.cud, to - from));
  else
    keep_shorter(best, move_by(caps.variables, caps.cuu1, caps.cuu, from - to));
  if (!caps.vpa.empty()) keep_shorter(best, fill(caps.variables, caps.vpa, to));
  return best;
}

void move_to(Renderer& r, int row, int col) {
  if (r.cursor_row == row && r.cursor_col == col) return;
  std::string best = fill(r.caps.variables, r.caps.cup, row, col);
  if (r.cursor_row >= 0 && r.cursor_col >= 0) {
    std::string down = vertical(r, r.cursor_row, row);
    std::string across = horizontal(r, row, r.cursor_col, col);
    if (!cannot(down) && !cannot(across) && down.size() + across.size() < best.size()) best = down + across;
  }
  r.out += best;
  r.cursor_row = row;
  r.cursor_col = col;
}

// ---- pen and character set -------------------------------------------------------
// A colour's string, filled in from its form at its first use.
const std::string& colour(Renderer& r, bool foreground, int c) {
  Capabilities& caps = r.caps;
  std::string& made = foreground ? caps.setaf[c] : caps.setab[c];
  const std::string& form = foreground ? caps.setaf_form : caps.setab_form;
  if (made.empty() && !form.empty()) {
    bool pc_order = foreground ? caps.setaf_in_pc_order : caps.setab_in_pc_order;
    // The swap of red and blue is its own inverse; bright stays bright.
    made = fill(caps.variables, form, pc_order ? (terminal_colour(c & 7) | (c & 8)) : c);
  }
  return made;
}

void use_pen(Renderer& r, const Pen& want) {
  const Capabilities& caps = r.caps;
  const Pen& pen = r.pen;
  bool reset = !r.pen_known || (pen.bold && !want.bold) || (pen.blink && !want.blink) ||
               (pen.reverse && !want.reverse) || (pen.underline && !want.underline) ||
               (want.fg < 0 && pen.fg >= 0) || (want.bg < 0 && pen.bg >= 0);
  if (reset) {
    if (r.line_drawing) {
      r.out += caps.rmacs;  // sgr0 need not end line drawing: end it first
      r.line_drawing = false;
    }
    r.out += caps.sgr0;
    r.pen = kDefaultPen;
    r.pen_known = true;
  }
  if (want.bold && !pen.bold) r.out += caps.bold;
  if (want.blink && !pen.blink) r.out += caps.blink;
  if (want.reverse && !pen.reverse) r.out += caps.rev;
  if (want.underline && !pen.underline) r.out += caps.smul;
  if (want.fg >= 0 && want.fg != pen.fg) r.out += colour(r, true, want.fg);
  if (want.bg >= 0 && want.bg != pen.bg) r.out += colour(r, false, want.bg);
  r.pen = want;
}

void use_line_drawing(Renderer& r, bool on) {
  if (on == r.line_drawing) return;
  r.out += on ? r.caps.smacs : r.caps.rmacs;
  r.line_drawing = on;
}

// ---- cells -------------------------------------------------------------------------
// The cell written last moves the cursor on, except at the terminal's last
// column, where auto margins leave it in a state best not relied on.
void advance_cursor(Renderer& r) {
  ++r.cursor_col;
  if (r.cursor_col >= r.cols) r.cursor_row = r.cursor_col = -1;
}

// True where writing the terminal's bottom-right cell would scroll it.
bool last_cell_scrolls(const Renderer& r) { return r.caps.auto_margins && !r.caps.eat_newline_glitch; }

// ---- the status line and the title ----------------------------------------------
// The columns a character takes on a terminal: 2 for a wide (East Asian)
// one, 0 for a combining one, -1 for one that cannot be shown. Counted as
// UTF-8's own locale counts them, whatever the program's locale is.
int character_columns(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F ? 1 : -1;
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return 1;
  locale_t before = uselocale(utf8);
  int columns = wcwidth(static_cast<wchar_t>(cp));
  uselocale(before);
  return columns;
}

// A name as a line of the terminal can show it, cut to at most width
// columns: printable ASCII; in UTF-8 the whole characters that can be
// shown, each taking its columns; in a set of single bytes its printable
// ones; "?" for every other byte.
struct Shown {
  std::string text;
  int columns = 0;
};

Shown printable(const char* name, int width, const Charset& charset) {
  Shown shown;
  const auto* p = reinterpret_cast<const uint8_t*>(name);
  size_t left = std::strlen(name);
  while (left > 0) {
    size_t length = charset.utf8 ? utf8_length(p, left) : 0;
    int columns = 1;
    char32_t cp = 0;
    if (length > 0) {
      cp = p[0] & (0x7F >> length);
      for (size_t i = 1; i < length; ++i) cp = cp << 6 | (p[i] & 0x3F);
      columns = character_columns(cp);
    }
    bool own = length > 0 ? columns >= 0 : (*p >= 0x20 && *p < 0x7F) || (*p >= 0x80 && !charset.utf8 && charset.high[*p - 0x80] != 0);
    if (!own) columns = 1;
    if (shown.columns + columns > width) break;
    if (!own)
      shown.text += '?';
    else
      shown.text.append(reinterpret_cast<const char*>(p), length > 0 ? length : 1);
    shown.columns += columns;
    if (length == 0) length = 1;
    p += length;
    left -= length;
  }
  return shown;
}

void draw_status(Renderer& r, const char* name, bool missing) {
  if (r.rows <= kStatusRow) return;
  Shown line;
  int width = r.cols - 1;  // never the last column: no wrap, no scroll
  const std::string head = "Disk: ";
  const std::string tail = missing ? " (missing)" : "";
  int room = width - static_cast<int>(head.size() + tail.size());
  if (name != nullptr && name[0] != 0 && room > 0) {
    line = printable(name, room, r.charset);
    line.text = head + line.text + tail;
    line.columns += static_cast<int>(head.size() + tail.size());
  }
  if (r.status_known && line.text == r.status_shown) return;
  int before = r.status_known ? r.status_columns : r.cols - 1;
  move_to(r, kStatusRow, 0);
  use_pen(r, kDefaultPen);
  use_line_drawing(r, false);
  r.out += line.text;
  r.cursor_col = line.columns;
  if (before > line.columns) {
    if (!r.caps.el.empty()) {
      r.out += r.caps.el;
    } else {
      r.out.append(static_cast<size_t>(before - line.columns), ' ');
      r.cursor_col = before;
    }
  }
  r.status_shown = line.text;
  r.status_columns = line.columns;
  r.status_known = true;
}

// The window's title: the disk in the drive, then the system's name, so
// that a title cut short (a tab, tmux's status bar) keeps the disk.
std::string title_text(const Renderer& r, const char* name, bool missing) {
  if (name == nullptr || name[0] == 0) return "sciscore";
  std::string dash = " - ";
  if (r.charset.utf8) {
    dash = " \u2014 ";
  } else if (uint8_t own = charset_byte(r.charset, U'\u2014'); own != 0) {
    dash = std::string(" ") + static_cast<char>(own) + " ";
  }
  return printable(name, 200, r.charset).text + (missing ? " (missing)" : "") + dash + "sciscore";
}

void draw_title(Renderer& r, const char* name, bool missing) {
  if (r.caps.title_start.empty()) return;
  std::string title = title_text(r, name, missing);
  if (r.title_known && title == r.title_shown) return;
  r.out += r.caps.title_start + title + r.caps.title_end;
  r.title_shown = title;
  r.title_known = true;
}

// xterm's stack of titles: the title the terminal had is kept while the
// programs' is shown.
constexpr char kPushTitle[] = "\x1b[22;0t";
constexpr char kPopTitle[] = "\x1b[23;0t";

// What puts back the title the terminal had, or takes its status line away.
std::string title_back(const Capabilities& caps) { return caps.title_stack ? kPopTitle : caps.title_off; }

// The keyboard protocol's mode on the terminal's stack of modes: pushed
// with only its "disambiguate" flag (ESC, Alt and Ctrl with a key, and the
// keypad as sequences of their own), popped to put back the mode it had.
constexpr char kKeyboardProtocolOff[] = "\x1b[<u";

// ---- the whole screen ----------------------------------------------------------------
void place_cursor(Renderer& r, const Picture& p) {
  bool visible = p.cursor_row >= 0 && p.cursor_row < kRows && p.cursor_col >= 0 && p.cursor_col < kCols &&
                 p.cursor_row < r.rows && p.cursor_col < r.cols && (p.cursor_start & 0x20) == 0;
  if (visible) {
    move_to(r, p.cursor_row, p.cursor_col);
    if (r.cursor_visible != 1) r.out += r.caps.cnorm;
  } else if (r.cursor_visible != 0) {
    r.out += r.caps.civis;
  }
  r.cursor_visible = visible ? 1 : 0;
}

void start_redraw(Renderer& r) {
  if (r.line_drawing) r.out += r.caps.rmacs;
  r.line_drawing = false;
  r.out += r.caps.sgr0;
  r.pen = kDefaultPen;
  r.pen_known = !r.caps.sgr0.empty();
  r.cursor_row = r.cursor_col = -1;
  for (auto& row : r.shown)
    for (uint32_t& cell : row) cell = Renderer::kUnknown;
  r.status_known = false;
  r.title_known = false;  // taken again, or resized: set once more
  if (!r.caps.clear.empty()) {
    r.out += r.caps.clear;
    r.cursor_row = r.cursor_col = 0;
    r.status_shown.clear();  // the status line is blank now
    r.status_known = true;
  }
  r.cursor_visible = -1;
  r.redraw_all = false;
}

// The glyphs of cells drawn one after another on a row with the same pen
// and character set, gathered to go out in one append. Each glyph's four
// bytes are copied whole, which the room for a row of them allows; only its
// length counts.
struct Run {
  char bytes[kCols * sizeof(Glyph::bytes)];
  size_t length = 0;
};

void add_glyph(Run& run, const Glyph& g) {
  std::memcpy(run.bytes + run.length, g.bytes, sizeof g.bytes);
  run.length += g.length;
}

// Sends the run's glyphs: before anything else goes out, and at a row's end.
void flush(Renderer& r, Run& run) {
  if (run.length == 0) return;
  r.out.append(run.bytes, run.length);
  run.length = 0;
}

// The PC's cells, changed ones only, after a whole redraw when one is due.
// A whole screen is 2000 cells: the pen is looked at again only where the
// attribute changes from the cell drawn before, and the glyphs between a
// move, a pen or a character set go out together.
void draw_cells(Renderer& r, const uint8_t* video) {
  if (r.redraw_all) start_redraw(r);
  int rows = r.rows < kRows ? r.rows : kRows;
  int cols = r.cols < kCols ? r.cols : kCols;
  int pen_attribute = -1;  // the attribute whose pen is in use, -1 not known
  // The cell that is never written, where writing it would scroll: none
  // (row -1), or the terminal's bottom-right one.
  int unwritten_row = last_cell_scrolls(r) ? r.rows - 1 : -1;
  int unwritten_col = r.cols - 1;
  Run run;
  for (int row = 0; row < rows; ++row) {
    const uint8_t* line = video + row * kCols * 2;
    uint32_t* shown = r.shown[row];
    for (int c = 0; c < cols; ++c) {
      uint32_t cell = line[2 * c] | static_cast<uint32_t>(line[2 * c + 1]) << 8;
      if (shown[c] == cell) continue;
      shown[c] = cell;
      if (row == unwritten_row && c == unwritten_col) continue;
      if (r.cursor_row != row || r.cursor_col != c) {
        flush(r, run);
        move_to(r, row, c);
      }
      int attribute = line[2 * c + 1];
      if (attribute != pen_attribute) {
        const Pen& want = r.pens[attribute];
        if (!r.pen_known || !(r.pen == want)) {
          flush(r, run);
          use_pen(r, want);
        }
        pen_attribute = attribute;
      }
      const Glyph& g = glyph_of(r, cell);
      if (g.line_drawing != r.line_drawing) {
        flush(r, run);
        use_line_drawing(r, g.line_drawing);
      }
      add_glyph(run, g);
      advance_cursor(r);
    }
    flush(r, run);
  }
}

// A cell that shows nothing: a blank character on a black background.
bool blank_cell(const uint8_t* cell) {
  return (cell[0] == ' ' || cell[0] == 0 || cell[0] == 0xFF) && (cell[1] & 0x70) == 0;
}

// The last row of the PC screen that shows something; -1 when none does.
int last_row_shown(const uint8_t* video) {
  for (int row = kRows - 1; row >= 0; --row)
    for (int c = 0; c < kCols; ++c)
      if (!blank_cell(video + (row * kCols + c) * 2)) return row;
  return -1;
}

// The text broken into lines of at most width columns, at blanks where it can.
std::vector<std::string> wrapped(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  auto w = static_cast<size_t>(width < 1 ? 1 : width);
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    while (word.size() > w) {  // a word longer than the line is cut
      if (!line.empty()) lines.push_back(line);
      lines.push_back(word.substr(0, w));
      line.clear();
      word.erase(0, w);
    }
    if (!line.empty() && line.size() + 1 + word.size() > w) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

const char kKeyboardProtocolOn[] = "\x1b[>1u";

// Set in place: the renderer is big, and its cells need no filling here,
// as the whole redraw that is due marks them all unknown first.
void renderer_setup(Renderer& r, Capabilities caps, const Charset& charset) {
  r.caps = std::move(caps);
  r.charset = charset;
  make_glyphs(r);
  make_pens(r);
  r.redraw_all = true;
  r.status_shown.clear();
  r.status_known = false;
  r.title_shown.clear();
  r.title_known = false;
  r.keyboard_protocol = false;
  r.cursor_row = r.cursor_col = -1;
  r.cursor_visible = -1;
  r.pen = kDefaultPen;
  r.pen_known = false;
  r.line_drawing = false;
  r.out.clear();
  r.out.reserve(16384);  // a whole screen's bytes without growing
}

const std::string& render(Renderer& r, const Picture& picture) {
  r.out.clear();
  draw_cells(r, picture.video);
  draw_status(r, picture.disk, picture.disk_missing);
  draw_title(r, picture.disk, picture.disk_missing);
  place_cursor(r, picture);
  return r.out;
}

std::string take_bytes(const Renderer& r) {
  std::string bytes = r.caps.smcup + r.caps.smkx + r.caps.enacs;
  if (r.caps.title_stack) bytes += kPushTitle;
  if (r.keyboard_protocol) bytes += kKeyboardProtocolOn;
  return bytes;
}

std::string restore_bytes(const Renderer& r) {
  const Capabilities& caps = r.caps;
  std::string bytes;
  if (!caps.rmacs.empty()) bytes += caps.rmacs;
  bytes += caps.sgr0;
  bytes += caps.cnorm;
  bytes += caps.rmkx;
  if (r.keyboard_protocol) bytes += kKeyboardProtocolOff;  // the alternate screen's own, before it goes
  if (!caps.rmcup.empty()) {
    bytes += caps.rmcup;
  } else {
    int row = r.rows > kRows ? kRows : r.rows - 1;
    TerminfoVariables variables = caps.variables;  // made in advance: the terminal's own stay as they are
    bytes += fill(variables, caps.cup, row < 0 ? 0 : row);
    if (row == r.rows - 1) bytes += "\r\n";
  }
  bytes += title_back(caps);
  return bytes;
}

std::string leave_bytes(Renderer& r, const Picture& picture) {
  const Capabilities& caps = r.caps;
  r.out.clear();
  if (r.keyboard_protocol) r.out += kKeyboardProtocolOff;
  if (!caps.rmcup.empty()) {
    use_line_drawing(r, false);
    r.out += caps.sgr0;
    r.out += caps.rmcup;
    r.redraw_all = true;  // the primary screen: nothing of it is known
  }
  int last = last_row_shown(picture.video);
  if (last < 0 && !caps.clear.empty()) {
    use_line_drawing(r, false);
    r.out += caps.sgr0;
    r.out += caps.clear;
    r.cursor_row = r.cursor_col = 0;
  } else {
    draw_cells(r, picture.video);
  }
  use_pen(r, kDefaultPen);
  use_line_drawing(r, false);
  int row = last + 1;
  if (row > r.rows - 1) row = r.rows - 1;
  if (row < 0) row = 0;
  move_to(r, row, 0);
  if (row >= kStatusRow) r.out += caps.el;
  r.out += caps.cnorm;
  r.out += caps.rmkx;
  r.out += title_back(caps);
  r.redraw_all = true;
  return r.out;
}

std::string message_bytes(Renderer& r, const std::string& text) {
  const Capabilities& caps = r.caps;
  std::string bytes;
  if (r.line_drawing) bytes += caps.rmacs;
  bytes += caps.sgr0;
  bytes += caps.clear;
  std::vector<std::string> lines = wrapped(text, r.cols - 1);
  for (size_t i = 0; i < lines.size() && static_cast<int>(i) < r.rows; ++i) {
    if (i > 0) bytes += fill(r.caps.variables, caps.cup, static_cast<int>(i));
    bytes += lines[i];
  }
  bytes += caps.cnorm;
  r.line_drawing = false;
  r.redraw_all = true;
  return bytes;
}

}  // namespace platform
