#include "platform/terminal_info.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminfo_format.h"

namespace platform {

namespace {

// The capabilities the system uses, by their terminfo names and their
// places in the standard order of their kind (term(5)).
enum class Kind { kFlag, kNumber, kString };
struct Capability {
  const char* name;
  Kind kind;
  int index;
};
constexpr Capability kCapabilities[] = {
    {"am", Kind::kFlag, 1},        {"xenl", Kind::kFlag, 4},      {"gn", Kind::kFlag, 6},
    {"hc", Kind::kFlag, 7},        {"hs", Kind::kFlag, 9},
    {"cols", Kind::kNumber, 0},    {"lines", Kind::kNumber, 2},   {"colors", Kind::kNumber, 13},
    {"cr", Kind::kString, 2},      {"clear", Kind::kString, 5},   {"el", Kind::kString, 6},
    {"hpa", Kind::kString, 8},     {"cup", Kind::kString, 10},    {"cud1", Kind::kString, 11},
    {"civis", Kind::kString, 13},  {"cub1", Kind::kString, 14},   {"cnorm", Kind::kString, 16},
    {"cuf1", Kind::kString, 17},   {"cuu1", Kind::kString, 19},   {"smacs", Kind::kString, 25},
    {"blink", Kind::kString, 26},  {"bold", Kind::kString, 27},   {"smcup", Kind::kString, 28},
    {"rev", Kind::kString, 34},    {"smul", Kind::kString, 36},   {"rmacs", Kind::kString, 38},
    {"sgr0", Kind::kString, 39},   {"rmcup", Kind::kString, 40},  {"rmkx", Kind::kString, 88},
    {"smkx", Kind::kString, 89},   {"cud", Kind::kString, 107},   {"cub", Kind::kString, 111},
    {"cuf", Kind::kString, 112},   {"cuu", Kind::kString, 114},   {"vpa", Kind::kString, 127},
    {"acsc", Kind::kString, 146},  {"enacs", Kind::kString, 155}, {"setf", Kind::kString, 302},
    {"setb", Kind::kString, 303},  {"setaf", Kind::kString, 359}, {"setab", Kind::kString, 360},
    {"dsl", Kind::kString, 23},    {"fsl", Kind::kString, 47},    {"tsl", Kind::kString, 135},
    {"kf1", Kind::kString, 66},    {"kf2", Kind::kString, 68},    {"kf3", Kind::kString, 69},
    {"kf4", Kind::kString, 70},    {"kf5", Kind::kString, 71},    {"kf6", Kind::kString, 72},
    {"kf7", Kind::kString, 73},    {"kf8", Kind::kString, 74},    {"kf9", Kind::kString, 75},
    {"kf10", Kind::kString, 67},   {"kf11", Kind::kString, 216},  {"kf12", Kind::kString, 217},
};

// The terminal's entry, read once at start-up.
struct Loaded {
  TerminfoEntry entry;
  int env_lines = 0, env_cols = 0;  // LINES and COLUMNS, when set
};
Loaded g_loaded;

const Capability* find_capability(const char* name, Kind kind) {
  for (const Capability& c : kCapabilities)
    if (c.kind == kind && c.name[0] == name[0] && std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

// A positive number from the environment; 0 when unset or not one.
int environment_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return *end == 0 && value > 0 && value < 100000 ? static_cast<int>(value) : 0;
}

// The folders the terminfo database is looked up in, in order, as ncurses
// looks: $TERMINFO, ~/.terminfo, the folders of $TERMINFO_DIRS (an empty
// one names /etc/terminfo), then the system's folders; each once. The user's
// own settings are not taken by a program running with rights the user does
// not have (set-user-ID, set-group-ID or file capabilities).
std::vector<std::string> database_folders() {
  std::vector<std::string> folders;
  auto add = [&folders](const std::string& folder) {
    if (folder.empty()) return;
    for (const std::string& f : folders)
      if (f == folder) return;
    folders.push_back(folder);
  };
  if (getauxval(AT_SECURE) == 0) {
    if (const char* terminfo = std::getenv("TERMINFO")) add(terminfo);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) add(std::string(home) + "/.terminfo");
    if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs != nullptr && *dirs != 0) {
      std::string all = dirs;
      size_t start = 0;
      for (;;) {
        size_t end = all.find(':', start);
        std::string folder = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        add(folder.empty() ? "/etc/terminfo" : folder);
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
  }
  for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) add(system);
  return folders;
}

// The bytes of a regular file, at most the largest entry (as long as fstat
// says, read in one go); false when it cannot be read.
bool read_entry_file(const std::string& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t want = ok ? std::min(static_cast<size_t>(st.st_size), kTerminfoMaxEntry) : 0;
  bytes.assign(want, '\0');
  size_t have = 0;
  while (ok && have < want) {
    ssize_t got = read(fd, bytes.data() + have, want - have);
    if (got < 0) ok = false;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  close(fd);
  return ok;
}

}  // namespace

bool terminfo_load() {
  g_loaded = Loaded{};
  const char* term = std::getenv("TERM");
  if (term == nullptr) return false;
  std::string name = term;
  // A name is a file's name in the database, never a path.
  if (name.empty() || name.size() > 512 || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find(':') != std::string::npos)
    return false;
  for (const std::string& folder : database_folders()) {
    std::string bytes;
    TerminfoEntry entry;
    if (!read_entry_file(folder + "/" + name[0] + "/" + name, bytes) || !terminfo_decode(std::move(bytes), entry))
      continue;
    g_loaded.entry = std::move(entry);
    g_loaded.env_lines = environment_number("LINES");
    g_loaded.env_cols = environment_number("COLUMNS");
    return true;
  }
  return false;
}

std::string terminfo_string(const char* name) {
  const Capability* c = find_capability(name, Kind::kString);
  return c != nullptr ? terminfo_without_padding(terminfo_entry_string(g_loaded.entry, c->index)) : "";
}

int terminfo_number(const char* name) {
  const Capability* c = find_capability(name, Kind::kNumber);
  if (c == nullptr) return -1;
  // The screen's size when the terminal cannot tell it: LINES and COLUMNS,
  // else the description's, else 24 by 80.
  if (std::strcmp(name, "lines") == 0 || std::strcmp(name, "cols") == 0) {
    bool is_lines = name[0] == 'l';
    int from_env = is_lines ? g_loaded.env_lines : g_loaded.env_cols;
    if (from_env > 0) return from_env;
    int value = terminfo_entry_number(g_loaded.entry, c->index);
    return value > 0 ? value : (is_lines ? 24 : 80);
  }
  return terminfo_entry_number(g_loaded.entry, c->index);
}

bool terminfo_flag(const char* name) {
  const Capability* c = find_capability(name, Kind::kFlag);
  return c != nullptr && terminfo_entry_flag(g_loaded.entry, c->index);
}

bool term_is_xterm() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strncmp(term, "xterm", 5) == 0;
}

bool term_keeps_titles() {
  // Beside xterm's and those that call themselves so ("xterm-kitty"), the
  // terminals known to take xterm's push and pop of the title (CSI 22 t,
  // CSI 23 t), by the names their entries go by.
  static const char* const kFamilies[] = {"tmux", "kitty", "alacritty"};
  if (term_is_xterm()) return true;
  const char* term = std::getenv("TERM");
  if (term == nullptr) return false;
  for (const char* family : kFamilies) {
    size_t n = std::strlen(family);
    if (std::strncmp(term, family, n) == 0 && (term[n] == 0 || term[n] == '-')) return true;
  }
  return false;
}

Capabilities terminal_capabilities() {
  Capabilities caps;
  // A generic or hard-copy terminal (a printer) cannot address a screen,
  // whatever else its description says.
  if (terminfo_flag("gn") || terminfo_flag("hc")) return caps;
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
  caps.smacs = terminfo_string("smacs");
  caps.rmacs = terminfo_string("rmacs");
  caps.enacs = terminfo_string("enacs");
  caps.acsc = terminfo_string("acsc");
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
  // The old forms, in the PC's own order, count only where a new one is
  // missing.
  bool new_forms = !setaf.empty() && !setab.empty();
  std::string setf = new_forms ? "" : terminfo_string("setf");
  std::string setb = new_forms ? "" : terminfo_string("setb");
  bool have_colour = caps.colors >= 8 && (new_forms || (!setf.empty() && !setb.empty()));
  if (!have_colour) caps.colors = 0;
  if (have_colour) {
    // Each colour's string is filled in at its first use (a screen uses few).
    caps.setaf_in_pc_order = setaf.empty();
    caps.setaf_form = std::move(!setaf.empty() ? setaf : setf);
    caps.setab_in_pc_order = setab.empty();
    caps.setab_form = std::move(!setab.empty() ? setab : setb);
  }

  // The window's title: through the terminal's status line where it has
  // one, else through xterm's title sequence on the terminals TERM names
  // as xterm's. A title set with a sequence of xterm's (an OSC) is kept on
  // the terminal's stack of titles and taken off it at the end, which puts
  // back the title the terminal had; a terminal with no such stack (rxvt,
  // st, PuTTY) would keep ours after the programs end, so its title is left
  // alone. A status line of its own (not an OSC) is set where the entry
  // can switch it off again at the end (dsl).
  std::string tsl = terminfo_string("tsl");
  std::string fsl = terminfo_string("fsl");
  std::string dsl = terminfo_string("dsl");
  if (terminfo_flag("hs") && !tsl.empty() && !fsl.empty()) {
    caps.title_start = tsl.find('%') != std::string::npos ? terminfo_without_padding(terminfo_fill(tsl, 0, 0, caps.variables)) : tsl;
    caps.title_end = fsl;
  } else if (term_is_xterm()) {
    caps.title_start = "\x1b]2;";
    caps.title_end = "\x1b\\";  // ST: a BEL could ring where the sequence is not known
  }
  if (caps.title_start.rfind("\x1b]", 0) == 0) {
    caps.title_stack = term_keeps_titles();
  } else if (!caps.title_start.empty()) {
    caps.title_off = dsl;
  }
  if (!caps.title_stack && caps.title_off.empty()) caps.title_start = caps.title_end = "";
  return caps;
}

// The character set of the locale the environment names (the first of
// LC_ALL, LC_CTYPE and LANG that is set). A name that says UTF-8 is taken
// at its word, with no locale files loaded; any other is the codeset of
// that locale, or where it is not installed the codeset its name gives
// ("fr_FR.ISO-8859-1"). Each byte beyond ASCII is looked up once through
// iconv; a set that needs more than one byte for a character (EUC-JP) is
// taken as ASCII alone.
Charset locale_charset() {
  Charset charset;
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = std::getenv(name);
    if (value != nullptr && value[0] != 0) break;
  }
  if (value == nullptr || value[0] == 0) return charset;
  for (const char* p = value; *p != 0; ++p)
    if (strncasecmp(p, "UTF-8", 5) == 0 || strncasecmp(p, "UTF8", 4) == 0) {
      charset.utf8 = true;
      return charset;
    }
  std::string codeset;
  locale_t named = newlocale(LC_CTYPE_MASK, value, static_cast<locale_t>(0));
  if (named != static_cast<locale_t>(0)) {
    codeset = nl_langinfo_l(CODESET, named);
    freelocale(named);
  } else if (const char* dot = std::strchr(value, '.')) {
    codeset.assign(dot + 1, std::strcspn(dot + 1, "@"));
  }
  if (codeset.empty()) return charset;
  if (strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "UTF8") == 0) {
    charset.utf8 = true;
    return charset;
  }
  iconv_t to_unicode = iconv_open("UTF-32LE", codeset.c_str());
  if (to_unicode == reinterpret_cast<iconv_t>(-1)) return charset;
  for (int i = 0; i < 128; ++i) {
    char byte = static_cast<char>(0x80 + i);
    unsigned char out[8] = {};
    char* in_at = &byte;
    size_t in_left = 1;
    char* out_at = reinterpret_cast<char*>(out);
    size_t out_left = sizeof out;
    iconv(to_unicode, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each byte
    size_t done = iconv(to_unicode, &in_at, &in_left, &out_at, &out_left);
    if (done == static_cast<size_t>(-1) && errno == EINVAL) {  // the start of a longer character
      charset = Charset{};
      break;
    }
    if (done == static_cast<size_t>(-1) || in_left != 0 || sizeof out - out_left != 4) continue;
    char32_t cp = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    if (cp >= 0xA0) charset.high[i] = cp;  // C1 controls are no characters
  }
  iconv_close(to_unicode);
  return charset;
}

TerminalKeys terminal_keys(const Charset& charset) {
  TerminalKeys keys;
  keys.charset = charset;
  for (int f = 0; f < 12; ++f) keys.function_keys[f] = terminfo_string(("kf" + std::to_string(f + 1)).c_str());
  return keys;
}

}  // namespace platform
