// The terminal backend: the PC's screen, cursor and keyboard on the terminal
// of standard input and output. This file holds the tty: raw mode and its
// restore, the keys, and the Backend record; the bytes of the screen come
// from the renderer (terminal_draw.h) and go out here, one write() per
// present; the signals are caught by signals.h.
//
// Keys are read raw (the keyboard sends no signals, as on the PC) and
// decoded by decode_key. Where the terminal answers the query of the
// keyboard protocol that tells ESC from the start of a sequence, the
// protocol is switched on and ESC comes as a sequence of its own: instant,
// and never taken from a function key whose bytes come apart. Elsewhere the
// bytes of a key that come late get a short wait (ESCDELAY, or longer over
// ssh), and a lone ESC counts as the ESC key after it.
//
// A terminal smaller than 80x25, at start or made so while a program runs,
// shows a request for the size it needs until it fits again.
//
// Everything that puts the terminal back (the restore string and the tty
// settings found at start) is ready before the first change, so a signal
// handler can restore it with write() and tcsetattr() alone. A signal that
// ends the program restores the terminal first. A stop from outside
// (SIGTSTP) gives the terminal back, SIGCONT takes it again, and a resize
// (SIGWINCH) redraws the whole screen.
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
#include "platform/clock.h"
#include "platform/keydecode.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "platform/terminal_draw.h"
#include "platform/terminal_info.h"

namespace platform {

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;

// How long the rest of a key's bytes may take after its first ones; after
// that the bytes count as they stand (a lone ESC is the ESC key). Over ssh
// the bytes of one key may come well apart; ESCDELAY (milliseconds, as for
// ncurses programs) says otherwise.
constexpr int kSequenceWaitMs = 20;
constexpr int kSshSequenceWaitMs = 100;
// With the keyboard protocol a lone ESC byte can only start a sequence.
constexpr int kProtocolSequenceWaitMs = 1000;

// Asks the terminal which flags of the keyboard protocol it has on: only a
// terminal that takes the protocol answers ("CSI ? flags u").
constexpr char kAskKeyboardProtocol[] = "\x1b[?u";

// The exit status of a user who leaves at the request for a bigger
// terminal with ESC: the same as ESC anywhere in the programs (157 to the
// parent).
constexpr int kLeftStatus = -99;
// The exit status when the terminal has gone (hung up) under the program.
constexpr int kGoneStatus = 1;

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
  volatile sig_atomic_t stopped = 0;  // the terminal was given back for a stop

  // Keys read but not decoded yet, and how this terminal sends them.
  TerminalKeys keys;
  uint8_t input[256] = {};
  size_t input_length = 0;
  bool gone = false;  // the terminal hung up: nothing more comes
  int sequence_wait_ms = kSequenceWaitMs;  // without the keyboard protocol

  bool waiting_for_size = false;       // the PC screen cannot be shown
  const Picture* picture = nullptr;    // the screen while a key is awaited
  int message_rows = 0, message_cols = 0;  // the size the request for a bigger terminal was shown for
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

// The signal handlers' way to put the terminal back; a stop marks it to be
// taken again on continue.
void put_back_for_signal(int sig) {
  if (!tty.active) return;
  if (sig == SIGTSTP) tty.stopped = 1;
  restore_from_signal();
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

// Takes the terminal: raw mode at once; the bytes that take the screen
// (alternate screen, keypad transmit) go out with the next screen, in the
// same write, which redraws the whole screen.
void take_terminal() {
  tcsetattr(kIn, TCSANOW, &tty.raw);
  tty.take = take_bytes(screen);
  tty.take_pending = 1;
  screen.redraw_all = true;
  tty.active = 1;
}

// Puts the terminal back as it was found, for a program that follows on it
// (exec) or when the program cannot start on it.
void give_back_terminal() {
  restore_from_signal();
  screen.redraw_all = true;
}

// Sends the cells, cursor and status line that differ from what the
// terminal shows.
void present(const Picture& picture);

// ---- keys ----------------------------------------------------------------------
// The wait for the rest of a key's bytes without the keyboard protocol.
int sequence_wait_ms() {
  const char* text = std::getenv("ESCDELAY");
  if (text != nullptr && text[0] != 0) {
    char* end = nullptr;
    long ms = std::strtol(text, &end, 10);
    if (*end == 0 && ms >= 0 && ms <= 10000) return static_cast<int>(ms);
  }
  const char* ssh = std::getenv("SSH_TTY");
  return ssh != nullptr && ssh[0] != 0 ? kSshSequenceWaitMs : kSequenceWaitMs;
}

// The terminal said it takes the keyboard protocol: it is switched on now
// and wherever the terminal is taken again, and off wherever it is put
// back. The restore bytes are ready first, so that no signal finds the
// protocol on without them.
void keyboard_protocol_on() {
  if (screen.keyboard_protocol) return;
  screen.keyboard_protocol = true;
  prepare_restore();
  if (tty.active && !tty.take_pending) write_all(kKeyboardProtocolOn, std::strlen(kKeyboardProtocolOn));
}

// Takes what the signals noted: a new size means a whole redraw, a continue
// after a stop takes the terminal back.
void apply_signals() {
  SignalEvents events = take_signal_events();
  if (events.continued) {
    if (tty.stopped) {
      tty.stopped = 0;
      take_terminal();
    }
    screen.redraw_all = true;
  }
  if (events.resized) {
    query_size();
    prepare_restore();
    screen.redraw_all = true;
  }
}

// The same while waiting for a key, where the screen must come back at once.
void take_events() {
  apply_signals();
  if (screen.redraw_all && tty.active && !tty.waiting_for_size && tty.picture != nullptr) present(*tty.picture);
}

// What ended a wait for input.
enum class Woken { kInput, kTimeUp, kEvent };

// Waits until the tty has bytes or the time is up; a negative time waits as
// long as it takes. The events of signals are taken on the way; with
// stop_at_events the first of them ends the wait.
Woken wait_for_input(int timeout_ms, bool stop_at_events) {
  long long deadline = monotonic_ms() + timeout_ms;
  int wake_fd = signal_wake_fd();
  for (;;) {
    pollfd fds[2] = {{kIn, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int wait = -1;
    if (timeout_ms >= 0) {
      long long left = deadline - monotonic_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int ready = poll(fds, wake_fd >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) return Woken::kInput;  // let read() report it
    if (signal_events_pending() || (ready > 0 && (fds[1].revents & POLLIN))) {
      take_events();
      if (stop_at_events) return Woken::kEvent;
    }
    if (ready > 0 && fds[0].revents != 0) return Woken::kInput;
    if (ready == 0 && timeout_ms >= 0) return Woken::kTimeUp;
  }
}

// Reads what the tty has; false when the terminal has gone.
bool read_input() {
  ssize_t got = read(kIn, tty.input + tty.input_length, sizeof tty.input - tty.input_length);
  if (got > 0) {
    tty.input_length += static_cast<size_t>(got);
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  tty.gone = true;
  return false;
}

// What next_key gives besides a key code.
constexpr int kEventCame = -1;    // a signal's event (a resize, a continue)
constexpr int kTerminalGone = -2;
constexpr int kNothingTyped = -3;  // without a wait: no key has been typed

// The next key; kEventCame instead when stop_at_events and a signal's event
// comes first; kTerminalGone when the terminal hangs up; not blocking,
// kNothingTyped when no key has been typed.
int next_key(bool stop_at_events, bool blocking = true) {
  for (;;) {
    if (tty.input_length > 0) {
      Decoded d = decode_key(tty.input, tty.input_length, true, tty.keys);
      if (d.status == Decoded::kIncomplete) {
        int wait = screen.keyboard_protocol ? kProtocolSequenceWaitMs : tty.sequence_wait_ms;
        if (tty.input_length < sizeof tty.input && wait_for_input(wait, false) == Woken::kInput) {
          if (!read_input()) return kTerminalGone;
          continue;
        }
        d = decode_key(tty.input, tty.input_length, false, tty.keys);
      }
      size_t used = d.used < tty.input_length ? d.used : tty.input_length;
      std::memmove(tty.input, tty.input + used, tty.input_length - used);
      tty.input_length -= used;
      if (d.status == Decoded::kKey) return d.code;
      if (d.status == Decoded::kKeyboardFlags) keyboard_protocol_on();
      continue;
    }
    Woken woken = wait_for_input(blocking ? -1 : 0, stop_at_events);
    if (woken == Woken::kEvent) return kEventCame;
    if (woken == Woken::kTimeUp) return kNothingTyped;
    if (!read_input()) return kTerminalGone;
  }
}

// ---- a terminal too small for the PC screen --------------------------------
bool fits() { return screen.rows >= kRows && screen.cols >= kCols; }

// Asks the terminal to grow its window to hold the PC screen (xterm's window
// operation CSI 8 t, which terminals that do not allow it ignore). Only
// terminals that TERM names as xterm-compatible are asked, and a size is
// never asked smaller than it is.
void ask_to_grow() {
  if (!term_is_xterm()) return;
  char bytes[40];
  int n = std::snprintf(bytes, sizeof bytes, "\x1b[8;%d;%dt", screen.rows > kRows ? screen.rows : kRows,
                        screen.cols > kCols ? screen.cols : kCols);
  if (n > 0) write_all(bytes, static_cast<size_t>(n));
}

// How a wait for a big enough terminal ended.
enum class SizeWait { kFits, kLeft, kGone };

// Tells a terminal smaller than the PC screen what size is needed and what
// it has, once for each size it takes.
void show_size_request() {
  if (tty.message_rows == screen.rows && tty.message_cols == screen.cols) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "sciscore needs a terminal of %dx%d; this one is %dx%d. Enlarge the window, or press ESC to leave.",
                kCols, kRows, screen.cols, screen.rows);
  write_all(message_bytes(screen, text));
  tty.message_rows = screen.rows;
  tty.message_cols = screen.cols;
}

// A terminal smaller than the PC screen cannot show the programs: it is
// told what size is needed and what it has, until it is resized to fit
// (then the screen comes back whole) or the user leaves with ESC. Other
// keys are dropped, not kept for later: typed at a screen no one could
// see, they are not to act once it is back. At start an xterm-compatible terminal is first asked to
// grow; a terminal made smaller while a program runs is not asked back.
SizeWait wait_for_size(bool ask) {
  if (fits()) return SizeWait::kFits;
  send_take();
  if (ask) ask_to_grow();
  tty.waiting_for_size = true;
  SizeWait result = SizeWait::kFits;
  while (!fits()) {
    show_size_request();
    int key;
    do {
      key = next_key(true);
    } while (key >= 0 && key != key::kEsc);
    if (fits()) break;
    if (key == key::kEsc || key == kTerminalGone) {
      result = key == key::kEsc ? SizeWait::kLeft : SizeWait::kGone;
      break;
    }
  }
  tty.waiting_for_size = false;
  return result;
}

void present(const Picture& picture) {
  apply_signals();
  if (!tty.active) return;
  if (!fits()) {  // the request for the size stands until the key reader takes it
    send_take();
    show_size_request();
    return;
  }
  const std::string& bytes = render(screen, picture);
  tty.message_rows = tty.message_cols = 0;  // a smaller size is told again
  if (tty.take_pending) {
    tty.take_pending = 0;
    write_all(tty.take + bytes);
  } else {
    write_all(bytes);
  }
}

// ---- the backend -----------------------------------------------------------------
// Takes the terminal on standard input/output into full-screen mode, with
// the signal handlers that restore it; changes nothing unless it opens.
Opening open_terminal() {
  // The settings of the input's tty, read once: reading them is also the
  // test that the input is a terminal.
  termios found{};
  if (tcgetattr(kIn, &found) != 0 || !isatty(kOut)) return not_chosen();
  const char* term = std::getenv("TERM");
  if (term == nullptr || term[0] == 0)
    return ended(1, "TERM is not set; it must name the type of this terminal (such as xterm-256color)");
  std::string named = "TERM is " + escaped(term);
  if (!terminfo_load()) return ended(1, named + ", a terminal type with no terminfo description here");
  tty = Tty{};
  tty.found = found;
  Capabilities caps = terminal_capabilities();
  if (caps.cup.empty())
    return ended(1, named + ", a terminal type that cannot move the cursor; a full-screen terminal is needed");
  Charset charset = locale_charset();
  tty.keys = terminal_keys(charset);
  renderer_setup(screen, std::move(caps), charset);
  query_size();
  prepare_restore();
  make_raw();
  tty.sequence_wait_ms = sequence_wait_ms();
  catch_signals(put_back_for_signal);
  take_terminal();
  tty.take += kAskKeyboardProtocol;  // the answer, if one comes, is read with the keys
  SizeWait size = wait_for_size(true);
  if (size == SizeWait::kFits) return opened();
  give_back_terminal();
  release_signals();
  return ended(size == SizeWait::kLeft ? kLeftStatus : kGoneStatus, "");
}

// 3 with colours, 7 without, 1 when smaller than 80x25.
int terminal_video_mode() {
  const Renderer& r = screen;
  if (r.rows < kRows || r.cols < kCols) return 1;
  return r.caps.colors >= 8 ? 3 : 7;
}

// Shows the picture and waits for a key; a terminal made too small for the
// PC screen meanwhile shows the request for its size until it fits again,
// and ESC there leaves the program as at start.
KeyEvent terminal_next_key(const Picture& picture) {
  tty.picture = &picture;
  int key = kEventCame;
  while (key == kEventCame) {
    SizeWait size = wait_for_size(false);
    if (size != SizeWait::kFits) {
      tty.picture = nullptr;
      return keyboard_gone(size == SizeWait::kLeft ? kLeftStatus : kGoneStatus);
    }
    present(picture);
    key = next_key(true);  // a resize or a continue: looked at again
  }
  tty.picture = nullptr;
  if (key == kTerminalGone) return keyboard_gone(kGoneStatus);
  return key_pressed(static_cast<uint16_t>(key));
}

// A key typed and not read yet, without waiting; none (kEnd) when nothing
// is typed or the terminal has gone (the next wait for a key says so).
KeyEvent terminal_typed_key() {
  int key = next_key(false, false);
  return key >= 0 ? key_pressed(static_cast<uint16_t>(key)) : keyboard_gone(0);
}

void hand_over(const Picture& picture, const char* program) {
  (void)program;
  present(picture);
  give_back_terminal();
  release_signals();
}

// Takes the terminal back after a failed exec; the whole screen is drawn
// at the next present.
void take_back() {
  catch_signals(put_back_for_signal);
  if (!tty.active) take_terminal();
}

// Puts the terminal back at the program's end (exit, fatal), the PC's last
// screen kept on the normal screen: cleared where that screen is blank. A
// terminal that has gone is only let go.
void leave(const Picture& picture) {
  apply_signals();
  // A terminal that has gone, or is too small to hold the last screen, is
  // only put back as it was found.
  if (tty.active && (tty.gone || !fits())) give_back_terminal();
  if (tty.active) {
    send_take();
    tty.active = 0;
    write_all(leave_bytes(screen, picture));
    tcsetattr(kIn, TCSANOW, &tty.found);
  }
  release_signals();
}

}  // namespace

extern const Backend kTerminalBackend = {open_terminal, terminal_video_mode, present, terminal_next_key,
                                         hand_over,     take_back,           leave,   terminal_typed_key};

}  // namespace platform
