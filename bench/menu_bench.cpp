// menu_bench: listdel's main menu against dialog's menu and against two
// floors (menu_floor, a static program that writes listdel's first screen in
// one write and exits on a key, and menu_floor_dynamic, the same program
// linked dynamically against the C library alone, as listdel is: the floor
// the first menu's goal is held to), each in a pseudo-terminal of 80 x 25
// (TERM=xterm-256color, LANG=C.UTF-8).
//
// For each program, over several rounds taken in turn with the others'
// (medians reported; the ratios are the medians of each round's ratio):
//   - time from the start to the first full menu (the last byte of the
//     first screen, once the last item is on it and the program is quiet);
//   - bytes sent to the terminal per marker move (DOWN, as a terminal in
//     keypad transmit mode sends it, four times);
//   - time from a lone ESC to the program's exit;
//   - peak resident memory of the program (getrusage of the child).
//
// Usage: menu_bench [--rounds N] [--listdel PATH] [--dialog PATH] [--floor PATH]
//                   [--dynamic-floor PATH]
// dialog is looked up on PATH when it runs; without it only listdel is
// measured. The floors take no marker moves; their first screen is the one
// listdel sent in a first round that is not counted.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kMoves = 4;            // A to E: every move two rows down
constexpr int kQuietMs = 150;        // silence that ends a screen update
constexpr int kTimeoutMs = 10000;
const char kDown[] = "\x1bOB";       // DOWN in keypad transmit mode
const char kLastItem[] = "MANAGEMENT SYSTEM MENU";

const char* const kItems[5] = {
    "List/Print Students in SCIENCE TEST #1 File",
    "List/Print Students in SCIENCE TEST #2 File",
    "Delete Student from SCIENCE TEST #1 File",
    "Delete Student from SCIENCE TEST #2 File",
    "MANAGEMENT SYSTEM MENU",
};

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Round {
  bool ok = false;
  double first_menu_ms = 0;
  double bytes_per_move = 0;
  double esc_to_exit_ms = 0;
  long peak_kib = 0;      // getrusage of the child
  long hwm_kib = 0;       // VmHWM of the program before ESC
  std::string first_screen;  // every byte up to the first full menu
  std::string error;
};

// A program running on the slave side of a pseudo-terminal.
struct Child {
  pid_t pid = -1;
  int master = -1;
  std::string output;
  bool exited = false;
  int status = 0;
  rusage usage{};
  double exit_ms = 0;
};

// Starts the program with the pty as its controlling terminal. fork()
// rather than posix_spawn: exec records the peak resident size of the
// image it replaces in the child's getrusage figure, and a forked child's
// image holds only the pages it has copied (posix_spawn's would be this
// whole process).
bool spawn(Child& child, const std::vector<std::string>& argv, const std::string& dir) {
  child.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (child.master < 0 || grantpt(child.master) != 0 || unlockpt(child.master) != 0) return false;
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kCols;
  ioctl(child.master, TIOCSWINSZ, &size);
  std::string slave = ptsname(child.master);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("TERM=", 0) == 0 || entry.rfind("LANG=", 0) == 0 || entry.rfind("LC_", 0) == 0 ||
        entry.rfind("SCISCORE_", 0) == 0 || entry.rfind("LINES=", 0) == 0 || entry.rfind("COLUMNS=", 0) == 0 ||
        entry.rfind("DIALOG", 0) == 0 || entry.rfind("ESCDELAY=", 0) == 0)
      continue;
    env_strings.push_back(entry);
  }
  env_strings.push_back("TERM=xterm-256color");
  env_strings.push_back("LANG=C.UTF-8");
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  std::fflush(nullptr);
  child.pid = fork();
  if (child.pid < 0) return false;
  if (child.pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    setsid();
    int fd = open(slave.c_str(), O_RDWR);  // after setsid: the controlling terminal
    if (fd < 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
    close(child.master);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  fcntl(child.master, F_SETFL, fcntl(child.master, F_GETFL) | O_NONBLOCK);
  return true;
}

// Reads output for up to ms; returns the time of the last byte read (0 if
// none) and notes the child's exit.
double pump(Child& child, double ms) {
  double last = 0;
  double deadline = now_ms() + ms;
  for (;;) {
    char buffer[65536];
    ssize_t got = read(child.master, buffer, sizeof buffer);
    if (got > 0) {
      child.output.append(buffer, static_cast<size_t>(got));
      last = now_ms();
      continue;
    }
    if (!child.exited) {
      int status = 0;
      if (wait4(child.pid, &status, WNOHANG, &child.usage) == child.pid) {
        child.exited = true;
        child.exit_ms = now_ms();
        child.status = status;
      }
    }
    double left = deadline - now_ms();
    if (left <= 0 || child.exited) return last;
    pollfd fd{child.master, POLLIN, 0};
    poll(&fd, 1, 1);
  }
}

// Reads until the output has grown by something holding `needle` (if
// given) and then stays quiet for kQuietMs. Returns the time of the last
// byte, or 0 on a timeout.
double until_quiet(Child& child, size_t from, const char* needle) {
  double start = now_ms();
  double last = 0;
  for (;;) {
    double t = pump(child, kQuietMs);
    if (t > 0) {
      last = t;
      continue;
    }
    bool seen = needle == nullptr || child.output.find(needle, from) != std::string::npos;
    if (seen && last > 0) return last;
    if (child.exited || now_ms() - start > kTimeoutMs) return 0;
  }
}

void send(Child& child, const char* bytes) {
  size_t n = std::strlen(bytes);
  while (n > 0) {
    ssize_t put = write(child.master, bytes, n);
    if (put > 0) {
      bytes += put;
      n -= static_cast<size_t>(put);
    }
  }
}

// A "Vm...:" figure (KiB) of /proc/<pid>/status; 0 if unknown.
long status_kib(const std::string& pid, const char* field) {
  std::ifstream f("/proc/" + pid + "/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}

Round run_once(const std::vector<std::string>& argv, const std::string& dir, bool moves) {
  Round round;
  Child child;
  double start = now_ms();
  if (!spawn(child, argv, dir)) {
    round.error = "cannot start " + argv[0];
    return round;
  }
  double first = until_quiet(child, 0, kLastItem);
  if (first == 0) {
    round.error = "no menu from " + argv[0];
  } else {
    round.first_menu_ms = first - start;
    round.first_screen = child.output;
    size_t total = 0;
    for (int i = 0; moves && i < kMoves; ++i) {
      size_t before = child.output.size();
      send(child, kDown);
      if (until_quiet(child, before, nullptr) == 0) {
        round.error = "no answer to DOWN";
        break;
      }
      total += child.output.size() - before;
    }
    round.bytes_per_move = static_cast<double>(total) / kMoves;
    round.hwm_kib = status_kib(std::to_string(child.pid), "VmHWM:");
    double esc = now_ms();
    send(child, "\x1b");
    while (!child.exited && now_ms() - esc < kTimeoutMs) pump(child, 1);
    if (child.exited) {
      round.esc_to_exit_ms = child.exit_ms - esc;
      round.peak_kib = child.usage.ru_maxrss;
      round.ok = round.error.empty();
    } else {
      round.error = "no exit after ESC";
    }
  }
  if (!child.exited) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
  }
  close(child.master);
  return round;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
  bool ok = false;
  double first_menu_ms, bytes_per_move, esc_to_exit_ms, peak_kib, hwm_kib;
};

// One program's rounds, and its figures (medians) once they are all in.
struct Series {
  const char* name;
  std::vector<std::string> argv;
  bool moves = true;
  std::vector<Round> rounds;
};

// The median over the rounds of one program's first menu time divided by
// the other's in the same round: each pair ran one right after the other,
// so a slower or faster spell of the machine falls on both.
double paired_ratio(const Series& a, const Series& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.rounds.size() && i < b.rounds.size(); ++i)
    if (a.rounds[i].ok && b.rounds[i].ok && b.rounds[i].first_menu_ms > 0)
      ratios.push_back(a.rounds[i].first_menu_ms / b.rounds[i].first_menu_ms);
  return median(ratios);
}

Figures figures_of(const Series& series) {
  std::vector<double> first, bytes, esc, peak, hwm;
  for (const Round& r : series.rounds) {
    if (!r.ok) continue;
    first.push_back(r.first_menu_ms);
    bytes.push_back(r.bytes_per_move);
    esc.push_back(r.esc_to_exit_ms);
    peak.push_back(static_cast<double>(r.peak_kib));
    hwm.push_back(static_cast<double>(r.hwm_kib));
  }
  Figures f{};
  if (first.empty()) return f;
  f.ok = true;
  f.first_menu_ms = median(first);
  f.bytes_per_move = median(bytes);
  f.esc_to_exit_ms = median(esc);
  f.peak_kib = median(peak);
  f.hwm_kib = median(hwm);
  return f;
}

// Runs the programs' rounds in turn (listdel, dialog, floor, listdel, ...),
// so that whatever else the machine does in the meantime falls on all of
// them alike.
void measure(std::vector<Series*> all, const std::string& dir, int rounds) {
  for (int i = 0; i < rounds; ++i)
    for (Series* series : all) {
      Round r = run_once(series->argv, dir, series->moves);
      if (!r.ok) std::fprintf(stderr, "menu_bench: %s: %s\n", series->name, r.error.c_str());
      series->rounds.push_back(r);
    }
}

std::string find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string all = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string cell(const Figures& f, double value, const char* format) {
  if (!f.ok) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 31;
  std::string listdel = LISTDEL_PATH;
  std::string dialog = find_on_path("dialog");
#ifdef FLOOR_PATH
  std::string floor_path = FLOOR_PATH;
  std::string dynamic_path = DYNAMIC_FLOOR_PATH;
#else
  std::string floor_path;
  std::string dynamic_path;
#endif
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--listdel" && i + 1 < argc) {
      listdel = argv[++i];
    } else if (a == "--dialog" && i + 1 < argc) {
      dialog = argv[++i];
    } else if (a == "--floor" && i + 1 < argc) {
      floor_path = argv[++i];
    } else if (a == "--dynamic-floor" && i + 1 < argc) {
      dynamic_path = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: menu_bench [--rounds N] [--listdel PATH] [--dialog PATH] [--floor PATH] "
                   "[--dynamic-floor PATH]\n");
      return 2;
    }
  }

  char pattern[] = "/tmp/menu-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("menu_bench: mkdtemp");
    return 1;
  }
  std::string dir = pattern;
  std::ofstream(dir + "/mang2.hlp", std::ios::binary)
      << "2                          3\r\n  Help page.\r\n  SPACE closes it.\r\n";

  // A first round of listdel, not counted, gives the floor its screen.
  Round warm_up = run_once({listdel}, dir, false);
  if (!warm_up.ok) {
    std::fprintf(stderr, "menu_bench: listdel: %s\n", warm_up.error.c_str());
    return 1;
  }
  std::string screen = dir + "/first-screen";
  std::ofstream(screen, std::ios::binary) << warm_up.first_screen;

  Series listdel_series{"listdel", {listdel}, true, {}};
  Series dialog_series{"dialog", {}, true, {}};
  Series floor_series{"floor", {floor_path, screen}, false, {}};
  Series dynamic_series{"dynamic floor", {dynamic_path, screen}, false, {}};
  std::vector<Series*> all = {&listdel_series};
  if (!dialog.empty()) {
    dialog_series.argv = {dialog, "--menu", "SCIENCE MANAGEMENT FUNCTIONS - [List & Delete Students]", "20", "70", "5"};
    const char* tags[5] = {"A", "B", "C", "D", "E"};
    for (int i = 0; i < 5; ++i) {
      dialog_series.argv.push_back(tags[i]);
      dialog_series.argv.push_back(kItems[i]);
    }
    all.push_back(&dialog_series);
  } else {
    std::fprintf(stderr, "menu_bench: dialog not found on PATH; measuring listdel alone\n");
  }
  if (!floor_path.empty()) all.push_back(&floor_series);
  if (!dynamic_path.empty()) all.push_back(&dynamic_series);
  measure(all, dir, rounds);
  Figures ours = figures_of(listdel_series);
  Figures theirs = figures_of(dialog_series);
  Figures floor = figures_of(floor_series);
  Figures dynamic_floor = figures_of(dynamic_series);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  std::printf("menu_bench: %d rounds taken in turn, medians, pty %dx%d, TERM=xterm-256color\n\n", rounds, kCols,
              kRows);
  auto row = [&](const char* what, double Figures::*field, const char* format, const char* goal, bool moves) {
    std::printf("%-26s %12s %12s %12s %14s   %s\n", what, cell(ours, ours.*field, format).c_str(),
                cell(theirs, theirs.*field, format).c_str(),
                moves ? "-" : cell(floor, floor.*field, format).c_str(),
                moves ? "-" : cell(dynamic_floor, dynamic_floor.*field, format).c_str(), goal);
  };
  std::printf("%-26s %12s %12s %12s %14s   %s\n", "", "listdel", "dialog", "floor", "dynamic floor", "goal");
  row("first full menu (ms)", &Figures::first_menu_ms, "%.2f", "<= 0.6 x dialog, <= 1.3 x dynamic floor", false);
  row("bytes per marker move", &Figures::bytes_per_move, "%.1f", "<= 40", true);
  row("ESC to exit (ms)", &Figures::esc_to_exit_ms, "%.2f", "<= 30", false);
  row("peak resident memory (KiB)", &Figures::peak_kib, "%.0f", "< dialog", false);
  row("  VmHWM before ESC (KiB)", &Figures::hwm_kib, "%.0f", "(cross-check)", false);
  if (ours.ok && theirs.ok) {
    std::printf("\nfirst menu ratio listdel/dialog: %.2f\n", paired_ratio(listdel_series, dialog_series));
  }
  if (ours.ok && floor.ok) {
    std::printf("first menu ratio listdel/floor: %.2f\n", paired_ratio(listdel_series, floor_series));
  }
  if (ours.ok && dynamic_floor.ok) {
    std::printf("first menu ratio listdel/dynamic floor: %.2f\n", paired_ratio(listdel_series, dynamic_series));
  }
  return ours.ok ? 0 : 1;
}
