/*
 * Runs a program on a pseudo-terminal and feeds what it writes to a libvterm emulator, so a test
 * can ask for glyphs, colours, modes and the exit status. Session::start comes first, because it
 * creates the emulator, the pty pair and the child that the other methods use. Program output
 * arrives only inside pump: it reads the master, feed keeps the raw bytes and passes them on, and
 * the emulator's callbacks update the title, bell and mode fields. What the getters report is
 * therefore as old as the last pump. A scratch folder and a parser for golden screens complete the
 * harness.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pty {

namespace {

long now_ms() {
  timespec t{};
  // The monotonic clock keeps the deadlines right when the wall clock is set.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example U+2502 gives E2 94 82: the top four bits 2, then the six-bit groups 0x14 and
    // 0x02.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// PC colours have blue in bit 0 and red in bit 2, terminal colours the
// other way round; the swap is its own inverse.
int swap_red_blue(int c) { return (c & 2) | ((c & 1) << 2) | ((c & 4) >> 2); }

}  // namespace

Session::~Session() {
  // Once pump has reaped the child its pid may belong to another process, so only an unreaped
  // child is killed.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (vt_ != nullptr) vterm_free(vt_);
}

void Session::start(const std::vector<std::string>& argv, const Options& options) {
  rows_ = options.rows;
  cols_ = options.cols;
  latin1_ = options.latin1;
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  callbacks_.settermprop = on_prop;
  callbacks_.bell = on_bell;
  // libvterm keeps the pointer to the callback table, which is why the table is a member and not a
  // local.
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  // This text goes to the emulator alone, so output() holds nothing but the program's own bytes.
  vterm_input_write(vt_, options.before.data(), options.before.size());

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(cols_);
  // The pty is made and its settings read before the child exists: once the
  // program runs it may already have put the tty in raw mode.
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  tcgetattr(slave_, &before_);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(master_);
    // The slave becomes the child's controlling terminal and its standard
    // streams; the parent keeps its own descriptor of it.
    if (login_tty(dup(slave_)) != 0) _exit(122);
    close(slave_);
    // Settings inherited from the caller are removed before options.env is applied, so a test can
    // still set one of them, such as ESCDELAY, itself.
    for (const char* name : {"SCISCORE_KEYS", "SCISCORE_SCREEN", "SCISCORE_DISKS", "SCISCORE_VIDEO_MODE",
                             "LC_ALL", "LC_CTYPE", "LINES", "COLUMNS", "ESCDELAY", "SSH_TTY"})
      unsetenv(name);
    if (options.term.empty())
      unsetenv("TERM");
    else
      setenv("TERM", options.term.c_str(), 1);
    setenv("LANG", options.lang.c_str(), 1);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(120);
    // An ignored signal stays ignored across exec, whereas a handler would be reset.
    for (int sig : options.ignored) ::signal(sig, SIG_IGN);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. The statuses 120, 121 and 122 tell a failed chdir, exec and
    // tty set-up apart, and _exit skips the parent's exit handlers copied by fork.
    _exit(121);
  }
  // With a non-blocking master, pump can read until nothing is left and send can turn to pump when
  // the tty takes no more.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

// Runs inside vterm_input_write, so text from start or scribble changes these fields just as
// program output does.
int Session::on_prop(VTermProp prop, VTermValue* value, void* user) {
  auto* self = static_cast<Session*>(user);
  if (prop == VTERM_PROP_ALTSCREEN) self->altscreen_ = value->boolean != 0;
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
  if (prop == VTERM_PROP_TITLE) {
    self->title_ = value->string != nullptr ? value->string : "";
    ++self->titles_set_;
  }
  return 1;
}

int Session::on_bell(void* user) {
  ++static_cast<Session*>(user)->bells_;
  return 1;
}

void Session::feed(const char* bytes, size_t n) {
  output_.append(bytes, n);
  if (!latin1_) {
    vterm_input_write(vt_, bytes, n);
    return;
  }
  // A Latin-1 terminal: each byte from 0xA0 is the character of that code.
  std::string utf8;
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    // For example 0xE9 becomes C3 A9; lower bytes, escape sequences among them, pass unchanged.
    if (b >= 0xA0)
      append_utf8(utf8, b);
    else
      utf8 += static_cast<char>(b);
  }
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

void Session::pump(int ms) {
  long deadline = now_ms() + ms;
  for (;;) {
    // The exit is noted before the read: when the read then finds nothing, the program's last
    // output has already been taken.
    if (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // An end by signal 15 gives 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    char buffer[65536];
    ssize_t got = master_ >= 0 ? read(master_, buffer, sizeof buffer) : -1;
    // The deadline is looked at only when a read brings nothing, so even pump(0) drains all that
    // is waiting.
    if (got > 0) {
      feed(buffer, static_cast<size_t>(got));
      continue;
    }
    if (exited_) return;  // ended and all read
    long left = deadline - now_ms();
    if (left <= 0) return;
    pollfd fd{master_, POLLIN, 0};
    // The parent's open slave keeps the master from reporting a hang-up, so waits are cut to 20 ms
    // to notice an exit. After hang_up the descriptor is -1, which poll ignores, leaving a plain
    // sleep.
    poll(&fd, 1, static_cast<int>(left < 20 ? left : 20));
  }
}

bool Session::wait_until(const std::function<bool()>& condition, int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    if (condition()) return true;
    if (now_ms() >= deadline) return false;
    pump(20);
    if (exited_ && condition()) return true;
    if (exited_) {
      pump(0);
      return condition();
    }
  }
}

int Session::wait_exit(int timeout_ms) {
  // With a timeout of 0 the loop is skipped, and the call just tells whether the program is still
  // running.
  long deadline = now_ms() + timeout_ms;
  while (!exited_ && now_ms() < deadline) pump(20);
  pump(0);
  return exited_ ? status_ : -1;
}

void Session::signal(int sig) { kill(pid_, sig); }

void Session::hang_up() {
  // Output not yet read would be lost with the master.
  pump(0);
  close(master_);
  master_ = -1;
}

void Session::send(const std::string& bytes) {
  size_t at = 0;
  long deadline = now_ms() + 5000;
  while (at < bytes.size() && now_ms() < deadline) {
    ssize_t put = write(master_, bytes.data() + at, bytes.size() - at);
    if (put > 0) {
      at += static_cast<size_t>(put);
    } else {
      // Pumping also empties the program's output, so a program blocked on writing can get back to
      // reading its keys.
      pump(10);
    }
  }
}

std::string Session::encode(VTermKey key, VTermModifier mod) {
  char drain[256];
  // The emulator queues its replies to the program's queries in this same buffer. They are
  // discarded here so that only the key's bytes are returned, and no other method forwards them to
  // the program.
  while (vterm_output_read(vt_, drain, sizeof drain) > 0) {
  }
  vterm_keyboard_key(vt_, key, mod);
  std::string bytes;
  size_t n;
  while ((n = vterm_output_read(vt_, drain, sizeof drain)) > 0) bytes.append(drain, n);
  return bytes;
}

void Session::press(VTermKey key, VTermModifier mod) { send(encode(key, mod)); }

void Session::scribble(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

void Session::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &size);
}

VTermScreenCell Session::cell(int r, int c) const {
  VTermScreenCell cell{};
  VTermPos pos{r, c};
  vterm_screen_get_cell(screen_, pos, &cell);
  return cell;
}

char32_t Session::glyph(int r, int c) const {
  VTermScreenCell x = cell(r, c);
  return x.chars[0] == 0 ? U' ' : static_cast<char32_t>(x.chars[0]);
}

std::string Session::row(int r, int width) const {
  std::string out;
  int n = width >= 0 && width < cols_ ? width : cols_;
  for (int c = 0; c < n; ++c) append_utf8(out, glyph(r, c));
  return out;
}

bool screen_shows(const Session& s, const std::string& text) {
  for (int r = 0; r < s.rows(); ++r)
    if (s.row(r).find(text) != std::string::npos) return true;
  return false;
}

int Session::pc_attribute(int r, int c) const {
  VTermScreenCell x = cell(r, c);
  if (!VTERM_COLOR_IS_INDEXED(&x.fg) || !VTERM_COLOR_IS_INDEXED(&x.bg) || VTERM_COLOR_IS_DEFAULT_FG(&x.fg) ||
      VTERM_COLOR_IS_DEFAULT_BG(&x.bg))
    return -1;
  int fg = x.fg.indexed.idx;
  int bg = x.bg.indexed.idx;
  // A PC attribute has three background bits, bit 7 being blink, so a brighter background has no
  // equivalent.
  if (fg > 15 || bg > 7) return -1;
  // Brightness may come as palette colours 8 to 15 or as bold. Terminal colour 11 is 8 plus 3; the
  // swap turns 3 into 6, giving 0x0E on black.
  int pc_fg = swap_red_blue(fg & 7) | (fg & 8) | (x.attrs.bold ? 8 : 0);
  int attribute = pc_fg | swap_red_blue(bg) << 4;
  if (x.attrs.blink) attribute |= 0x80;
  return attribute;
}

VTermPos Session::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos;
}

termios Session::tty_now() const {
  termios now{};
  // Works after the program has ended too, since the parent still holds the slave.
  tcgetattr(slave_, &now);
  return now;
}

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/sciscore-pty-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(file(name), std::ios::binary);
  f << bytes;
}

void ScratchDir::make_dir(const std::string& name) const { std::filesystem::create_directories(file(name)); }

void ScratchDir::copy_program(const std::string& from, const std::string& name) const {
  std::filesystem::copy_file(from, file(name), std::filesystem::copy_options::overwrite_existing);
  chmod(file(name).c_str(), 0755);
}

GoldenScreen read_golden(const std::string& path) {
  GoldenScreen golden;
  std::ifstream f(path);
  std::string line;
  bool attributes = false;
  while (std::getline(f, line)) {
    if (line == "--- attributes") {
      attributes = true;
      continue;
    }
    auto& rows = attributes ? golden.attributes : golden.rows;
    // Lines past the 25th of either part are ignored, and a file that cannot be opened gives two
    // empty lists, so callers check the size first.
    if (rows.size() < 25) rows.push_back(line);
  }
  return golden;
}

}  // namespace pty
