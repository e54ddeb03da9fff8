// A real program in a pseudo-terminal, its screen read back through
// libvterm: what a user of that terminal would see.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <vterm.h>

namespace pty {

struct Options {
  int rows = 25;
  int cols = 80;
  std::string term = "xterm-256color";        // "": TERM unset
  std::string lang = "C.UTF-8";
  std::string dir;                           // the program's working folder
  std::map<std::string, std::string> env;    // further settings
  std::string before;                        // what the terminal shows before the start
  std::vector<int> ignored;                  // signals the program starts with ignored (nohup)
  bool latin1 = false;                       // the terminal shows bytes as ISO-8859-1, not UTF-8
};

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Starts the program (argument 0 is its path) in a new pseudo-terminal.
  void start(const std::vector<std::string>& argv, const Options& options);

  // Reads what the program sends for up to ms milliseconds (returns early
  // once it has exited and everything is read).
  void pump(int ms);
  // Pumps until the condition holds; false after timeout_ms without it.
  bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000);
  // Waits for the program's end and returns its exit status (-1: not ended
  // in time, 128 + n: ended by signal n).
  int wait_exit(int timeout_ms = 10000);

  // Sends a signal to the program.
  void signal(int sig);
  // Closes the terminal's side of the pseudo-terminal, as a terminal window
  // closed under the program: the program gets SIGHUP and its tty reads fail.
  void hang_up();
  // Sends bytes as typed.
  void send(const std::string& bytes);
  // Sends a key as this terminal encodes it in its current modes.
  void press(VTermKey key, VTermModifier mod = VTERM_MOD_NONE);
  // What this terminal sends for a key in its current modes.
  std::string encode(VTermKey key, VTermModifier mod = VTERM_MOD_NONE);

  // Changes the screen behind the program's back, as a terminal that loses
  // its content on a resize would.
  void scribble(const std::string& bytes);
  // Resizes the pseudo-terminal (the program gets SIGWINCH) and the screen.
  void resize(int rows, int cols);

  // The screen: a row as UTF-8 (one code point per cell, blanks kept), one
  // cell's first code point, its PC attribute as the colours show it.
  // A row's first `width` cells (all of them by default).
  std::string row(int r, int width = -1) const;
  char32_t glyph(int r, int c) const;
  VTermScreenCell cell(int r, int c) const;
  // The PC attribute the cell's colours stand for: terminal colours back to
  // PC colours, bold as intensity; -1 where a colour is the terminal's
  // default.
  int pc_attribute(int r, int c) const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  VTermPos cursor() const;

  // Everything the program sent, and the terminal's state as it left it.
  const std::string& output() const { return output_; }
  bool alternate_screen() const { return altscreen_; }
  bool cursor_visible() const { return cursor_visible_; }
  // The window's title as the program last set it ("" for none), and how
  // many times it was set.
  const std::string& title() const { return title_; }
  int titles_set() const { return titles_set_; }
  int bells() const { return bells_; }
  // The tty settings now, and as they were before the program started.
  termios tty_now() const;
  const termios& tty_before() const { return before_; }

 private:
  static int on_prop(VTermProp prop, VTermValue* value, void* user);
  static int on_bell(void* user);
  void feed(const char* bytes, size_t n);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // held open so the tty and its settings outlive the program
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  int rows_ = 0, cols_ = 0;
  std::string output_;
  bool altscreen_ = false;
  bool cursor_visible_ = true;
  std::string title_;
  int titles_set_ = 0;
  bool latin1_ = false;
  int bells_ = 0;
  int status_ = -1;
  bool exited_ = false;
  termios before_{};
};

// Whether a row of the screen holds the text.
bool screen_shows(const Session& s, const std::string& text);

// A scratch folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file (bytes as given) into the folder or a folder below it.
  void write(const std::string& name, const std::string& bytes) const;
  void make_dir(const std::string& name) const;
  void copy_program(const std::string& from, const std::string& name) const;

 private:
  std::string path_;
};

// The text rows and the attribute-letter rows of a golden screen file.
struct GoldenScreen {
  std::vector<std::string> rows;
  std::vector<std::string> attributes;
};
GoldenScreen read_golden(const std::string& path);

}  // namespace pty
