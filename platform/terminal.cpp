// The terminal backend: the PC's screen, cursor and keyboard on the terminal
// of standard input and output, through terminfo and a raw tty.
//
// The screen is kept as the terminal shows it (80 x 25 cells), and each
// present sends only the cells that differ from it, in one write(): the
// cursor is moved only when it does not already stand at the next changed
// cell, by the shortest of the terminal's moves, and only the parts of the
// colour and attributes that differ are changed. Every cell goes out as its
// code page 437 glyph, so no byte of a cell reaches the terminal as a
// control character. A terminal bigger than 80 x 25 shows the PC screen at
// its top left and, on its 26th row, the disk in the drive.
//
// Keys are read raw (the keyboard sends no signals, as on the PC) and
// decoded by decode_key; the bytes of a key that come late get a short
// wait, so a lone ESC counts as the ESC key within that wait.
//
// Everything that puts the terminal back (the restore string and the tty
// settings found at start) is ready before the first change, so the signal
// handlers can restore it with write() and tcsetattr() alone. A stop from
// outside (SIGTSTP) gives the terminal back, SIGCONT takes it again, and a
// resize (SIGWINCH) redraws the whole screen; both reach the key reader
// through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/terminal_info.h"

namespace platform {

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;

// How long the rest of a key's bytes may take after its first ones; after
// that the bytes count as they stand (a lone ESC is the ESC key).
constexpr int kSequenceWaitMs = 20;

// The terminal row that shows the disk in the drive, below the PC screen.
constexpr int kStatusRow = kRows;

// ---- code page 437 without UTF-8 -------------------------------------------
// Where the locale is not UTF-8: the VT100 line-drawing letter (acsc) that
// stands for a code page 437 glyph; double lines become single ones.
struct AcsGlyph {
  uint8_t cp437;
  char vt100;
};

constexpr AcsGlyph kAcsGlyphs[] = {
    {0xB3, 'x'}, {0xB4, 'u'}, {0xB5, 'u'}, {0xB6, 'u'}, {0xB7, 'k'}, {0xB8, 'k'},
    {0xB9, 'u'}, {0xBA, 'x'}, {0xBB, 'k'}, {0xBC, 'j'}, {0xBD, 'j'}, {0xBE, 'j'},
    {0xBF, 'k'}, {0xC0, 'm'}, {0xC1, 'v'}, {0xC2, 'w'}, {0xC3, 't'}, {0xC4, 'q'},
    {0xC5, 'n'}, {0xC6, 't'}, {0xC7, 't'}, {0xC8, 'm'}, {0xC9, 'l'}, {0xCA, 'v'},
    {0xCB, 'w'}, {0xCC, 't'}, {0xCD, 'q'}, {0xCE, 'n'}, {0xCF, 'v'}, {0xD0, 'v'},
    {0xD1, 'w'}, {0xD2, 'w'}, {0xD3, 'm'}, {0xD4, 'm'}, {0xD5, 'l'}, {0xD6, 'l'},
    {0xD7, 'n'}, {0xD8, 'n'}, {0xD9, 'j'}, {0xDA, 'l'}, {0xB0, 'h'}, {0xB1, 'a'},
    {0xB2, 'a'}, {0xDB, '0'}, {0xF8, 'f'}, {0xF1, 'g'}, {0xF3, 'y'}, {0xF2, 'z'},
    {0xE3, '{'}, {0x9C, '}'}, {0x07, '~'}, {0xF9, '~'}, {0xFA, '~'}, {0x04, '`'},
    {0x1B, ','}, {0x1A, '+'}, {0x19, '.'}, {0x18, '-'},
};

// A plain ASCII stand-in for every glyph that is not ASCII, where neither
// UTF-8 nor line drawing can show it.
constexpr char kLowStandIn[33] =
    " oo*****#o#??***"   // 0x00..0x0F
    "><|!PS-|^v><L-^v";  // 0x10..0x1F
constexpr char kDelStandIn = '^';
constexpr char kHighStandIn[129] =
    "CueaaaaceeeiiiAA"   // 0x80
    "EaAooouuyOUcLYPf"   // 0x90
    "aiounNao?--24!<>"   // 0xA0
    "###|+++++|++++++"   // 0xB0
    "++++-++++++++=++"   // 0xC0
    "+++++++++++#####"   // 0xD0
    "aBGpSsutFTOd8fen"   // 0xE0
    "=+><()/~o..vn2# ";  // 0xF0

// ---- what the terminal can do ----------------------------------------------
struct Capabilities {
  std::string cup, clear, sgr0, bold, blink, rev, smul, el;
  std::string smcup, rmcup, smkx, rmkx, civis, cnorm, smacs, rmacs, enacs;
  std::string cud1, cuu1, cuf1, cub1, cr;
  std::string cud, cuu, cuf, cub, hpa, vpa;  // parameterised
  std::string setaf[16];                     // by terminal colour
  std::string setab[8];
  bool auto_margins = false;
  bool eat_newline_glitch = false;
  int colors = 0;
};

// The terminal's pen: colours (-1 for the terminal's default) and modes.
struct Pen {
  int fg, bg;
  bool bold, blink, reverse, underline;
  bool operator==(const Pen&) const = default;
};

constexpr Pen kDefaultPen = {-1, -1, false, false, false, false};

// A cell's bytes on this terminal.
struct Glyph {
  char bytes[4];
  uint8_t length;
  bool line_drawing;  // sent between smacs and rmacs
};

Capabilities caps;
Glyph glyphs[256];
Pen pens[256];          // by PC attribute
bool invisible[256];    // monochrome attributes that show no character
termios found;          // the tty settings at start
termios raw;
volatile sig_atomic_t active = 0;
char restore_bytes[512];
volatile size_t restore_length = 0;
bool utf8 = false;

int term_rows = kRows;
int term_cols = kCols;

// What the terminal shows. A shown cell is its character | attribute << 8;
// kUnknown when the terminal's content there is not known.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;
uint32_t shown[kRows][kCols];
bool redraw_all = true;
std::string status_shown;
bool status_known = false;

// The terminal's cursor and pen as the bytes sent so far left them.
int cursor_row = -1;  // -1: not known
int cursor_col = -1;
int cursor_visible = -1;  // -1: not known
Pen pen = kDefaultPen;
bool pen_known = false;
bool line_drawing = false;

std::string out;  // the bytes of one present

// Keys read but not decoded yet.
uint8_t input[256];
size_t input_length = 0;

// The self-pipe through which SIGWINCH and SIGCONT wake the key reader.
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t stopped = 0;  // the terminal was given back for a stop

// ---- tty and signals -------------------------------------------------------
void write_all(const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t put = write(kOut, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes += put;
    n -= static_cast<size_t>(put);
  }
}

void wake(char why) {
  int saved_errno = errno;
  if (wake_pipe[1] >= 0) {
    ssize_t ignored = write(wake_pipe[1], &why, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void on_resize(int) {
  resized = 1;
  wake('w');
}

void on_continue(int) {
  continued = 1;
  wake('c');
}

// Stopping from outside (kill -TSTP; the keyboard sends no signals in raw
// mode): the terminal is put back first, and taken again on SIGCONT.
void on_stop(int) {
  int saved_errno = errno;
  if (active) {
    stopped = 1;
    terminal_restore_from_signal();
  }
  raise(SIGSTOP);
  errno = saved_errno;
}

void install_handlers() {
  if (wake_pipe[0] < 0 && pipe(wake_pipe) == 0) {
    for (int fd : wake_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_resize;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = on_continue;
  sigaction(SIGCONT, &action, nullptr);
  action.sa_handler = on_stop;
  sigaction(SIGTSTP, &action, nullptr);
}

void query_size() {
  winsize size {};
  if (ioctl(kOut, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    term_rows = size.ws_row;
    term_cols = size.ws_col;
    return;
  }
  int rows = terminfo_number("lines");
  int cols = terminfo_number("cols");
  term_rows = rows > 0 ? rows : kRows;
  term_cols = cols > 0 ? cols : kCols;
}

// The bytes that put the terminal back: pen and cursor to normal, keypad
// out of transmit mode, the primary screen back. Without an alternate
// screen the cursor goes below the PC screen instead.
void prepare_restore() {
  std::string bytes;
  if (!caps.rmacs.empty()) bytes += caps.rmacs;
  bytes += caps.sgr0;
  bytes += caps.cnorm;
  bytes += caps.rmkx;
  if (!caps.rmcup.empty()) {
    bytes += caps.rmcup;
  } else {
    int row = term_rows > kRows ? kRows : term_rows - 1;
    bytes += terminfo_apply(caps.cup, row < 0 ? 0 : row, 0);
    if (row == term_rows - 1) bytes += "\r\n";
  }
  if (bytes.size() > sizeof restore_bytes) bytes.resize(sizeof restore_bytes);
  // The handlers must never see half a string.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  std::memcpy(restore_bytes, bytes.data(), bytes.size());
  restore_length = bytes.size();
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void make_raw() {
  raw = found;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
}

// Takes the terminal: raw tty, alternate screen, keypad transmit, and a
// whole redraw at the next present.
void take_terminal() {
  tcsetattr(kIn, TCSANOW, &raw);
  std::string bytes = caps.smcup + caps.smkx + caps.enacs;
  write_all(bytes.data(), bytes.size());
  redraw_all = true;
  active = 1;
}

// ---- the terminal's description --------------------------------------------
// Terminal colour of a PC colour: the PC has blue in bit 0 and red in bit 2,
// the terminal the other way round.
int terminal_colour(int pc_colour) {
  return (pc_colour & 2) | ((pc_colour & 1) << 2) | ((pc_colour & 4) >> 2);
}

void load_capabilities() {
  caps = Capabilities{};
  caps.cup = terminfo_string("cup");
  caps.clear = terminfo_string("clear");
  caps.sgr0 = terminfo_string("sgr0");
  caps.el = terminfo_string("el");
  if (!caps.sgr0.empty()) {
    // Without sgr0 nothing could be switched off again, so nothing is
    // switched on.
    caps.bold = terminfo_string("bold");
    caps.blink = terminfo_string("blink");
    caps.rev = terminfo_string("rev");
    caps.smul = terminfo_string("smul");
  }
  caps.smcup = terminfo_string("smcup");
  caps.rmcup = terminfo_string("rmcup");
  caps.smkx = terminfo_string("smkx");
  caps.rmkx = terminfo_string("rmkx");
  caps.civis = terminfo_string("civis");
  caps.cnorm = terminfo_string("cnorm");
  caps.cud1 = terminfo_string("cud1");
  caps.cuu1 = terminfo_string("cuu1");
  caps.cuf1 = terminfo_string("cuf1");
  caps.cub1 = terminfo_string("cub1");
  caps.cr = terminfo_string("cr");
  caps.cud = terminfo_string("cud");
  caps.cuu = terminfo_string("cuu");
  caps.cuf = terminfo_string("cuf");
  caps.cub = terminfo_string("cub");
  caps.hpa = terminfo_string("hpa");
  caps.vpa = terminfo_string("vpa");
  caps.auto_margins = terminfo_flag("am");
  caps.eat_newline_glitch = terminfo_flag("xenl");
  caps.colors = terminfo_number("colors");

  std::string setaf = terminfo_string("setaf");
  std::string setab = terminfo_string("setab");
  std::string setf = terminfo_string("setf");  // old form, in the PC's own order
  std::string setb = terminfo_string("setb");
  bool have_colour = caps.colors >= 8 && ((!setaf.empty() && !setab.empty()) || (!setf.empty() && !setb.empty()));
  if (!have_colour) caps.colors = 0;
  if (have_colour) {
    int count = caps.colors >= 16 ? 16 : 8;
    for (int c = 0; c < count; ++c) {
      if (!setaf.empty()) {
        caps.setaf[c] = terminfo_apply(setaf, c);
      } else {
        int pc_colour = terminal_colour(c & 7) | (c & 8);  // the swap is its own inverse
        caps.setaf[c] = terminfo_apply(setf, pc_colour);
      }
    }
    for (int c = 0; c < 8; ++c)
      caps.setab[c] = !setab.empty() ? terminfo_apply(setab, c) : terminfo_apply(setb, terminal_colour(c));
  }
}

// The locale's character set as the environment names it: the first of
// LC_ALL, LC_CTYPE and LANG that is set. Read from the names rather than
// through setlocale, so the terminal's encoding counts even where that
// locale is not installed, and no locale files are loaded.
bool locale_is_utf8() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = std::getenv(name);
    if (value != nullptr && value[0] != 0) break;
  }
  if (value == nullptr) return false;
  for (const char* p = value; *p != 0; ++p) {
    if (strncasecmp(p, "UTF-8", 5) == 0 || strncasecmp(p, "UTF8", 4) == 0) return true;
  }
  return false;
}

void make_glyphs() {
  utf8 = locale_is_utf8();
  char acs_map[128] = {};
  std::string acsc = terminfo_string("acsc");
  std::string smacs = terminfo_string("smacs");
  std::string rmacs = terminfo_string("rmacs");
  bool acs = !utf8 && !acsc.empty() && !smacs.empty() && !rmacs.empty();
  if (acs) {
    caps.smacs = smacs;
    caps.rmacs = rmacs;
    caps.enacs = terminfo_string("enacs");
    for (size_t i = 0; i + 1 < acsc.size(); i += 2) {
      auto from = static_cast<uint8_t>(acsc[i]);
      if (from < 128) acs_map[from] = acsc[i + 1];
    }
  }
  for (int b = 0; b < 256; ++b) {
    Glyph& g = glyphs[b];
    g = Glyph{};
    if (utf8) {
      g.length = static_cast<uint8_t>(utf8_encode(kCp437ToUnicode[b], g.bytes));
      continue;
    }
    g.length = 1;
    if (b >= 0x20 && b < 0x7F) {
      g.bytes[0] = static_cast<char>(b);
      continue;
    }
    g.bytes[0] = b < 0x20 ? kLowStandIn[b] : b == 0x7F ? kDelStandIn : kHighStandIn[b - 0x80];
    if (!acs) continue;
    for (const AcsGlyph& a : kAcsGlyphs) {
      if (a.cp437 == b && acs_map[static_cast<uint8_t>(a.vt100)] != 0) {
        g.bytes[0] = acs_map[static_cast<uint8_t>(a.vt100)];
        g.line_drawing = true;
      }
    }
  }
}

// The pen of each PC attribute: colours with blink where the terminal has
// colours; else the monochrome adapter's normal, reverse (0x70), bright
// (intensity bit), underline (foreground 1) and blink.
void make_pens(int mode) {
  for (int a = 0; a < 256; ++a) {
    Pen p = kDefaultPen;
    int fg = a & 7;
    int bg = (a >> 4) & 7;
    bool bright = (a & 8) != 0;
    p.blink = (a & 0x80) != 0 && !caps.blink.empty();
    invisible[a] = false;
    if (mode != 7 && caps.colors >= 8) {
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
        invisible[a] = true;
      } else if (fg == 1) {
        p.underline = !caps.smul.empty();
      }
    }
    pens[a] = p;
  }
}

// ---- drawing -----------------------------------------------------------------
std::string repeated(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The shortest of the one-step and the counted forms of a move by n > 0.
std::string move_by(const std::string& one, const std::string& counted, int n) {
  std::string best;
  bool have = false;
  if (!one.empty() && n <= 8) {
    best = repeated(one, n);
    have = true;
  }
  if (!counted.empty()) {
    std::string c = terminfo_apply(counted, n);
    if (!have || c.size() < best.size()) {
      best = c;
      have = true;
    }
  }
  return have ? best : std::string(1, '\0');  // a NUL marks "cannot"
}

bool cannot(const std::string& move) { return move.size() == 1 && move[0] == '\0'; }

void keep_shorter(std::string& best, const std::string& candidate) {
  if (!cannot(candidate) && (cannot(best) || candidate.size() < best.size())) best = candidate;
}

const Glyph& glyph_of(uint32_t cell) {
  uint8_t ch = cell & 0xFF;
  uint8_t attribute = (cell >> 8) & 0xFF;
  return glyphs[invisible[attribute] ? ' ' : ch];
}

// The bytes of the cells from col up to before `to` on a row, when sending
// them again would leave the terminal as it is: they are known and drawn
// with the pen and character set in use.
std::string redraw_between(int row, int col, int to) {
  std::string bytes;
  if (row >= kRows || to > kCols) return std::string(1, '\0');
  for (int c = col; c < to; ++c) {
    uint32_t cell = shown[row][c];
    if (cell == kUnknown) return std::string(1, '\0');
    const Glyph& g = glyph_of(cell);
    if (!pen_known || !(pens[(cell >> 8) & 0xFF] == pen) || g.line_drawing != line_drawing)
      return std::string(1, '\0');
    bytes.append(g.bytes, g.length);
  }
  return bytes;
}

std::string horizontal(int row, int from, int to) {
  std::string best(1, '\0');
  if (from == to) return "";
  if (to > from) {
    keep_shorter(best, move_by(caps.cuf1, caps.cuf, to - from));
    keep_shorter(best, redraw_between(row, from, to));
  } else {
    keep_shorter(best, move_by(caps.cub1, caps.cub, from - to));
    if (!caps.cr.empty()) {
      if (to == 0) {
        keep_shorter(best, caps.cr);
      } else {
        std::string right = move_by(caps.cuf1, caps.cuf, to);
        if (!cannot(right)) keep_shorter(best, caps.cr + right);
        std::string again = redraw_between(row, 0, to);
        if (!cannot(again)) keep_shorter(best, caps.cr + again);
      }
    }
  }
  if (!caps.hpa.empty()) keep_shorter(best, terminfo_apply(caps.hpa, to));
  return best;
}

std::string vertical(int from, int to) {
  std::string best(1, '\0');
  if (from == to) return "";
  if (to > from)
    keep_shorter(best, move_by(caps.cud1, caps.cud, to - from));
  else
    keep_shorter(best, move_by(caps.cuu1, caps.cuu, from - to));
  if (!caps.vpa.empty()) keep_shorter(best, terminfo_apply(caps.vpa, to));
  return best;
}

void move_to(int row, int col) {
  if (cursor_row == row && cursor_col == col) return;
  std::string best = terminfo_apply(caps.cup, row, col);
  if (cursor_row >= 0 && cursor_col >= 0) {
    std::string down = vertical(cursor_row, row);
    std::string across = horizontal(row, cursor_col, col);
    if (!cannot(down) && !cannot(across) && down.size() + across.size() < best.size()) best = down + across;
  }
  out += best;
  cursor_row = row;
  cursor_col = col;
}

void use_pen(const Pen& want) {
  bool reset = !pen_known || (pen.bold && !want.bold) || (pen.blink && !want.blink) ||
               (pen.reverse && !want.reverse) || (pen.underline && !want.underline) ||
               (want.fg < 0 && pen.fg >= 0) || (want.bg < 0 && pen.bg >= 0);
  if (reset) {
    if (line_drawing) {
      out += caps.rmacs;  // sgr0 need not end line drawing: end it first
      line_drawing = false;
    }
    out += caps.sgr0;
    pen = kDefaultPen;
    pen_known = true;
  }
  if (want.bold && !pen.bold) out += caps.bold;
  if (want.blink && !pen.blink) out += caps.blink;
  if (want.reverse && !pen.reverse) out += caps.rev;
  if (want.underline && !pen.underline) out += caps.smul;
  if (want.fg >= 0 && want.fg != pen.fg) out += caps.setaf[want.fg];
  if (want.bg >= 0 && want.bg != pen.bg) out += caps.setab[want.bg];
  pen = want;
}

void use_line_drawing(bool on) {
  if (on == line_drawing) return;
  out += on ? caps.smacs : caps.rmacs;
  line_drawing = on;
}

// The cell written last moves the cursor on, except at the terminal's last
// column, where auto margins leave it in a state best not relied on.
void advance_cursor() {
  ++cursor_col;
  if (cursor_col >= term_cols) cursor_row = cursor_col = -1;
}

// True for the terminal's bottom-right cell where writing it would scroll.
bool would_scroll(int row, int col) {
  return row == term_rows - 1 && col == term_cols - 1 && caps.auto_margins && !caps.eat_newline_glitch;
}

void draw_cell(int row, int col, uint32_t cell) {
  shown[row][col] = cell;
  if (would_scroll(row, col)) return;
  move_to(row, col);
  use_pen(pens[(cell >> 8) & 0xFF]);
  const Glyph& g = glyph_of(cell);
  use_line_drawing(g.line_drawing);
  out.append(g.bytes, g.length);
  advance_cursor();
}

// The disk name as the status line can show it: printable ASCII, and in a
// UTF-8 locale whole UTF-8 characters that are not control characters;
// "?" for every other byte.
std::string printable(const char* name, int width) {
  std::string text;
  int columns = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(name);
  while (*p != 0 && columns < width) {
    size_t length = 1;
    bool ok = *p >= 0x20 && *p < 0x7F;
    if (utf8 && *p >= 0xC2 && *p <= 0xF4) {
      length = *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
      ok = true;
      for (size_t i = 1; i < length && ok; ++i)
        if ((p[i] & 0xC0) != 0x80) ok = false;  // the string's end included
      if (ok && p[0] == 0xC2 && p[1] < 0xA0) ok = false;  // C1 controls
    }
    if (ok) {
      text.append(reinterpret_cast<const char*>(p), length);
    } else {
      text += '?';
      length = 1;
    }
    p += length;
    ++columns;
  }
  return text;
}

int columns_of(const std::string& text) {
  int n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void draw_status() {
  if (term_rows <= kStatusRow) return;
  const char* name = disk_name();
  std::string text;
  int width = term_cols - 1;  // never the last column: no wrap, no scroll
  if (name != nullptr && name[0] != 0 && width > 6) text = "Disk: " + printable(name, width - 6);
  if (status_known && text == status_shown) return;
  int before = status_known ? columns_of(status_shown) : term_cols - 1;
  move_to(kStatusRow, 0);
  use_pen(kDefaultPen);
  use_line_drawing(false);
  out += text;
  int after = columns_of(text);
  cursor_col = after;
  if (before > after) {
    if (!caps.el.empty()) {
      out += caps.el;
    } else {
      out.append(static_cast<size_t>(before - after), ' ');
      cursor_col = before;
    }
  }
  status_shown = text;
  status_known = true;
}

void place_cursor() {
  const PcState& s = pc();
  bool visible = s.cursor_row >= 0 && s.cursor_row < kRows && s.cursor_col >= 0 && s.cursor_col < kCols &&
                 s.cursor_row < term_rows && s.cursor_col < term_cols && (s.cursor_start & 0x20) == 0;
  if (visible) {
    move_to(s.cursor_row, s.cursor_col);
    if (cursor_visible != 1) out += caps.cnorm;
  } else if (cursor_visible != 0) {
    out += caps.civis;
  }
  cursor_visible = visible ? 1 : 0;
}

void start_redraw() {
  if (line_drawing) out += caps.rmacs;
  line_drawing = false;
  out += caps.sgr0;
  pen = kDefaultPen;
  pen_known = !caps.sgr0.empty();
  cursor_row = cursor_col = -1;
  for (auto& row : shown)
    for (uint32_t& cell : row) cell = kUnknown;
  status_known = false;
  if (!caps.clear.empty()) {
    out += caps.clear;
    cursor_row = cursor_col = 0;
    status_shown.clear();  // the status line is blank now
    status_known = true;
  }
  cursor_visible = -1;
  redraw_all = false;
}

// ---- keys --------------------------------------------------------------------
long now_ms() {
  timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Takes what the signals reported: a new size means a whole redraw, a
// continue after a stop takes the terminal back.
void apply_signals() {
  if (continued) {
    continued = 0;
    if (stopped) {
      stopped = 0;
      take_terminal();
    }
    redraw_all = true;
  }
  if (resized) {
    resized = 0;
    query_size();
    prepare_restore();
    redraw_all = true;
  }
}

// The same while waiting for a key, where the screen must come back at once.
void take_events() {
  char drain[64];
  while (read(wake_pipe[0], drain, sizeof drain) > 0) {
  }
  apply_signals();
  if (redraw_all && active) terminal_present();
}

// Waits until the tty has bytes (true) or the time is up (false); a
// negative time waits as long as it takes.
bool wait_for_input(int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    pollfd fds[2] = {{kIn, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    int wait = -1;
    if (timeout_ms >= 0) {
      long left = deadline - now_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int ready = poll(fds, wake_pipe[0] >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) return true;  // let read() report it
    if (resized || continued || (ready > 0 && (fds[1].revents & POLLIN))) take_events();
    if (ready > 0 && fds[0].revents != 0) return true;
    if (ready == 0 && timeout_ms >= 0) return false;
  }
}

// Reads what the tty has. A terminal that has gone ends the program.
void read_input() {
  for (;;) {
    ssize_t got = read(kIn, input + input_length, sizeof input - input_length);
    if (got > 0) {
      input_length += static_cast<size_t>(got);
      return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    terminal_restore();
    exit_process(1);
  }
}

}  // namespace

bool terminal_open() {
  if (!isatty(kIn) || !isatty(kOut)) return false;
  if (!terminfo_load(kOut)) return false;
  if (tcgetattr(kIn, &found) != 0) return false;
  load_capabilities();
  if (caps.cup.empty()) return false;  // no screen to address
  make_glyphs();
  query_size();
  make_pens(terminal_video_mode());
  prepare_restore();
  make_raw();
  install_handlers();
  take_terminal();
  return true;
}

int terminal_video_mode() {
  if (term_rows < kRows || term_cols < kCols) return 1;
  return caps.colors >= 8 ? 3 : 7;
}

void terminal_present() {
  apply_signals();
  if (!active) return;
  out.clear();
  if (redraw_all) start_redraw();
  const PcState& s = pc();
  int rows = term_rows < kRows ? term_rows : kRows;
  int cols = term_cols < kCols ? term_cols : kCols;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* line = s.video + r * kCols * 2;
    for (int c = 0; c < cols; ++c) {
      uint32_t cell = line[2 * c] | static_cast<uint32_t>(line[2 * c + 1]) << 8;
      if (shown[r][c] != cell) draw_cell(r, c, cell);
    }
  }
  draw_status();
  place_cursor();
  write_all(out.data(), out.size());
}

uint16_t terminal_read_key() {
  for (;;) {
    if (input_length > 0) {
      Decoded d = decode_key(input, input_length, true);
      if (d.status == Decoded::kIncomplete) {
        if (input_length < sizeof input && wait_for_input(kSequenceWaitMs)) {
          read_input();
          continue;
        }
        d = decode_key(input, input_length, false);
      }
      size_t used = d.used < input_length ? d.used : input_length;
      std::memmove(input, input + used, input_length - used);
      input_length -= used;
      if (d.status == Decoded::kKey) return d.code;
      continue;
    }
    wait_for_input(-1);
    read_input();
  }
}

void terminal_restore() {
  if (!active) return;
  active = 0;
  write_all(restore_bytes, restore_length);
  tcsetattr(kIn, TCSANOW, &found);
  redraw_all = true;
}

void terminal_resume() {
  if (active) return;
  take_terminal();
}

void terminal_restore_from_signal() {
  if (!active) return;
  active = 0;
  const char* bytes = restore_bytes;
  size_t n = restore_length;
  while (n > 0) {
    ssize_t put = write(kOut, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  tcsetattr(kIn, TCSANOW, &found);
}

}  // namespace platform
