// The terminal backend: the PC's screen, cursor and keyboard on the terminal
// of standard input and output. This file holds the tty: raw mode and its
// restore, the signals, and the keys; the bytes of the screen come from the
// renderer (terminal_draw.h) and go out here, one write() per present.
//
// Keys are read raw (the keyboard sends no signals, as on the PC) and
// decoded by decode_key; the bytes of a key that come late get a short
// wait, so a lone ESC counts as the ESC key within that wait.
//
// Everything that puts the terminal back (the restore string and the tty
// settings found at start) is ready before the first change, so the signal
// handlers can restore it with write() and tcsetattr() alone. A signal that
// ends the program restores the terminal first. A stop from outside
// (SIGTSTP) gives the terminal back, SIGCONT takes it again, and a resize
// (SIGWINCH) redraws the whole screen; both reach the key reader through a
// pipe. All of the programs' signal handling is here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/backend.h"
#include "platform/keydecode.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/terminal_draw.h"
#include "platform/terminal_info.h"

namespace platform {

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;

// How long the rest of a key's bytes may take after its first ones; after
// that the bytes count as they stand (a lone ESC is the ESC key).
constexpr int kSequenceWaitMs = 20;

// The exit status of a user who leaves at the request for a bigger
// terminal with ESC: the same as ESC anywhere in the programs (157 to the
// parent).
constexpr int kLeftStatus = -99;

// Signals that end the program; the terminal is restored before they do.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// The tty and what the signal handlers share with the rest.
struct Tty {
  termios found{};  // the tty settings at start
  termios raw{};
  volatile sig_atomic_t active = 0;  // the terminal is taken
  char restore[512] = {};
  volatile size_t restore_length = 0;
  // The bytes that take the terminal (alternate screen, keypad mode), held
  // back until the first screen goes out with them in one write.
  std::string take;
  volatile sig_atomic_t take_pending = 0;

  // Keys read but not decoded yet.
  uint8_t input[256] = {};
  size_t input_length = 0;

  // The self-pipe through which SIGWINCH and SIGCONT wake the key reader.
  int wake_pipe[2] = {-1, -1};
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t continued = 0;
  volatile sig_atomic_t stopped = 0;  // the terminal was given back for a stop
  bool waiting_for_size = false;       // the PC screen is not shown yet
};

Tty tty;
Renderer screen;  // what the terminal shows; reset by renderer_setup

// Writes all the bytes, as far as the terminal takes them. Async-signal-safe.
void write_all(const char* bytes, size_t n) { write_fully(kOut, bytes, n); }

void write_all(const std::string& bytes) { write_all(bytes.data(), bytes.size()); }

// Sends the bytes that take the terminal, when they are still held back.
void send_take() {
  if (!tty.take_pending) return;
  tty.take_pending = 0;
  write_all(tty.take);
}

// Puts the terminal back: nothing to undo on the screen while the bytes
// that take it are still held back. Async-signal-safe.
void restore_from_signal() {
  if (!tty.active) return;
  tty.active = 0;
  if (tty.take_pending)
    tty.take_pending = 0;
  else
    write_all(tty.restore, tty.restore_length);
  tcsetattr(kIn, TCSANOW, &tty.found);
}

// ---- signals -------------------------------------------------------------------
void wake(char why) {
  int saved_errno = errno;
  if (tty.wake_pipe[1] >= 0) {
    ssize_t ignored = write(tty.wake_pipe[1], &why, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void on_resize(int) {
  tty.resized = 1;
  wake('w');
}

void on_continue(int) {
  tty.continued = 1;
  wake('c');
}

// Stopping from outside (kill -TSTP; the keyboard sends no signals in raw
// mode): the terminal is put back first, and taken again on SIGCONT.
void on_stop(int) {
  int saved_errno = errno;
  if (tty.active) {
    tty.stopped = 1;
    restore_from_signal();
  }
  raise(SIGSTOP);
  errno = saved_errno;
}

// Restores the terminal, then lets the signal have its usual outcome.
void on_ending_signal(int sig) {
  restore_from_signal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_handlers() {
  if (tty.wake_pipe[0] < 0 && pipe2(tty.wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) tty.wake_pipe[0] = tty.wake_pipe[1] = -1;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = on_resize;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = on_continue;
  sigaction(SIGCONT, &action, nullptr);
  action.sa_handler = on_stop;
  sigaction(SIGTSTP, &action, nullptr);

  action.sa_handler = on_ending_signal;
  action.sa_flags = SA_RESETHAND;
  for (int sig : kEndingSignals) sigaction(sig, &action, nullptr);
}

// ---- the tty -------------------------------------------------------------------
void query_size() {
  winsize size {};
  Renderer& r = screen;
  if (ioctl(kOut, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    r.rows = size.ws_row;
    r.cols = size.ws_col;
    return;
  }
  int rows = terminfo_number("lines");
  int cols = terminfo_number("cols");
  r.rows = rows > 0 ? rows : kRows;
  r.cols = cols > 0 ? cols : kCols;
}

// Makes the restore bytes for the current size ready for the handlers.
void prepare_restore() {
  std::string bytes = restore_bytes(screen);
  if (bytes.size() > sizeof tty.restore) bytes.resize(sizeof tty.restore);
  // The handlers must never see half a string. They read it only while the
  // terminal is taken, so only then are they held off.
  bool held_off = tty.active != 0;
  sigset_t all, before;
  if (held_off) {
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
  }
  std::memcpy(tty.restore, bytes.data(), bytes.size());
  tty.restore_length = bytes.size();
  if (held_off) sigprocmask(SIG_SETMASK, &before, nullptr);
}

void make_raw() {
  termios& raw = tty.raw;
  raw = tty.found;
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
// Takes the terminal: raw mode at once; the bytes that take the screen go
// out with the next screen, in the same write.
void take_terminal() {
  tcsetattr(kIn, TCSANOW, &tty.raw);
  tty.take = take_bytes(screen);
  tty.take_pending = 1;
  screen.redraw_all = true;
  tty.active = 1;
}

// ---- keys ----------------------------------------------------------------------
long now_ms() {
  timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Takes what the signals reported: a new size means a whole redraw, a
// continue after a stop takes the terminal back.
void apply_signals() {
  if (tty.continued) {
    tty.continued = 0;
    if (tty.stopped) {
      tty.stopped = 0;
      take_terminal();
    }
    screen.redraw_all = true;
  }
  if (tty.resized) {
    tty.resized = 0;
    query_size();
    prepare_restore();
    screen.redraw_all = true;
  }
}

// The same while waiting for a key, where the screen must come back at once.
void take_events() {
  char drain[64];
  while (read(tty.wake_pipe[0], drain, sizeof drain) > 0) {
  }
  apply_signals();
  if (screen.redraw_all && tty.active && !tty.waiting_for_size) terminal_present();
}

// What ended a wait for input.
enum class Woken { kInput, kTimeUp, kEvent };

// Waits until the tty has bytes or the time is up; a negative time waits as
// long as it takes. The events of signals are taken on the way; with
// stop_at_events the first of them ends the wait.
Woken wait_for_input(int timeout_ms, bool stop_at_events) {
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    pollfd fds[2] = {{kIn, POLLIN, 0}, {tty.wake_pipe[0], POLLIN, 0}};
    int wait = -1;
    if (timeout_ms >= 0) {
      long left = deadline - now_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int ready = poll(fds, tty.wake_pipe[0] >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) return Woken::kInput;  // let read() report it
    if (tty.resized || tty.continued || (ready > 0 && (fds[1].revents & POLLIN))) {
      take_events();
      if (stop_at_events) return Woken::kEvent;
    }
    if (ready > 0 && fds[0].revents != 0) return Woken::kInput;
    if (ready == 0 && timeout_ms >= 0) return Woken::kTimeUp;
  }
}

// Reads what the tty has. A terminal that has gone ends the program.
void read_input() {
  for (;;) {
    ssize_t got = read(kIn, tty.input + tty.input_length, sizeof tty.input - tty.input_length);
    if (got > 0) {
      tty.input_length += static_cast<size_t>(got);
      return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    terminal_restore();
    exit_process(1);
  }
}

// The next key; -1 instead when stop_at_events and a signal's event (a
// resize, a continue) comes first.
int next_key(bool stop_at_events) {
  for (;;) {
    if (tty.input_length > 0) {
      Decoded d = decode_key(tty.input, tty.input_length, true);
      if (d.status == Decoded::kIncomplete) {
        if (tty.input_length < sizeof tty.input && wait_for_input(kSequenceWaitMs, false) == Woken::kInput) {
          read_input();
          continue;
        }
        d = decode_key(tty.input, tty.input_length, false);
      }
      size_t used = d.used < tty.input_length ? d.used : tty.input_length;
      std::memmove(tty.input, tty.input + used, tty.input_length - used);
      tty.input_length -= used;
      if (d.status == Decoded::kKey) return d.code;
      continue;
    }
    if (wait_for_input(-1, stop_at_events) == Woken::kEvent) return -1;
    read_input();
  }
}

// ---- a terminal too small for the PC screen --------------------------------
bool fits() { return screen.rows >= kRows && screen.cols >= kCols; }

// Asks the terminal to grow its window to hold the PC screen (xterm's window
// operation CSI 8 t, which terminals that do not allow it ignore). Only
// terminals that TERM names as xterm-compatible are asked, and a size is
// never asked smaller than it is.
void ask_to_grow() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || std::strncmp(term, "xterm", 5) != 0) return;
  char bytes[40];
  int n = std::snprintf(bytes, sizeof bytes, "\x1b[8;%d;%dt", screen.rows > kRows ? screen.rows : kRows,
                        screen.cols > kCols ? screen.cols : kCols);
  if (n > 0) write_all(bytes, static_cast<size_t>(n));
}

// A terminal smaller than the PC screen cannot show the programs yet: it is
// told what size is needed and what it has, until it is resized to fit
// (then the program starts) or the user leaves with ESC. Other keys do
// nothing.
void wait_for_size() {
  if (fits()) return;
  send_take();
  ask_to_grow();
  tty.waiting_for_size = true;
  for (;;) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "sciscore needs a terminal of %dx%d; this one is %dx%d. Enlarge the window, or press ESC to leave.",
                  kCols, kRows, screen.cols, screen.rows);
    write_all(message_bytes(screen, text));
    int key;
    do {
      key = next_key(true);
    } while (key >= 0 && key != key::kEsc);
    if (fits()) break;
    if (key == key::kEsc) {
      terminal_restore();
      std::exit(kLeftStatus);
    }
  }
  tty.waiting_for_size = false;
}

Picture picture_of(const PcState& s) {
  return Picture{s.video, s.cursor_row, s.cursor_col, s.cursor_start, disk_name(), disk_missing()};
}

}  // namespace

TerminalOpen terminal_open() {
  // The settings of the input's tty, read once: reading them is also the
  // test that the input is a terminal.
  termios found{};
  if (tcgetattr(kIn, &found) != 0 || !isatty(kOut)) return TerminalOpen::kNoTerminal;
  const char* term = std::getenv("TERM");
  if (term == nullptr || term[0] == 0) return TerminalOpen::kNoType;
  if (!terminfo_load()) return TerminalOpen::kUnknownType;
  int wake_read = tty.wake_pipe[0], wake_write = tty.wake_pipe[1];
  tty = Tty{};
  tty.wake_pipe[0] = wake_read;
  tty.wake_pipe[1] = wake_write;
  tty.found = found;
  Capabilities caps = capabilities_from_terminfo();
  if (caps.cup.empty()) return TerminalOpen::kCannotAddress;
  renderer_setup(screen, std::move(caps), locale_is_utf8());
  query_size();
  prepare_restore();
  make_raw();
  install_handlers();
  take_terminal();
  wait_for_size();
  return TerminalOpen::kOpened;
}

int terminal_video_mode() {
  const Renderer& r = screen;
  if (r.rows < kRows || r.cols < kCols) return 1;
  return r.caps.colors >= 8 ? 3 : 7;
}

void terminal_present() {
  apply_signals();
  if (!tty.active) return;
  const std::string& bytes = render(screen, picture_of(pc()));
  if (tty.take_pending) {
    tty.take_pending = 0;
    write_all(tty.take + bytes);
  } else {
    write_all(bytes);
  }
}

uint16_t terminal_read_key() { return static_cast<uint16_t>(next_key(false)); }

void terminal_restore() {
  if (!tty.active) return;
  restore_from_signal();
  screen.redraw_all = true;
}

void terminal_leave() {
  apply_signals();
  if (!tty.active) return;
  send_take();
  tty.active = 0;
  write_all(leave_bytes(screen, picture_of(pc())));
  tcsetattr(kIn, TCSANOW, &tty.found);
}

void terminal_resume() {
  if (tty.active) return;
  take_terminal();
}

}  // namespace platform
