// sciscore-web: serves a class's science score system to browsers. The
// teacher logs in at / and runs the management menu on the management disk,
// with the station disks in the drive's list; each station at
// /station/NAME runs its test program on its own disk. Every PC is a child
// process running the system's own programs in the web backend.
//
//   sciscore-web CLASS [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE]
//                [--origin URL]... [--printer browser|spooler|FILE||COMMAND]
//   sciscore-web --set-password CLASS
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/web/auth.h"
#include "tools/web/disks.h"
#include "tools/web/server.h"

#ifndef PROGRAM_VERSION
// A build that defines no PROGRAM_VERSION still compiles, and --version then prints this word.
#define PROGRAM_VERSION "unknown"
#endif

namespace {

// Goes to standard output for --help and to standard error after a mistake. The defaults quoted
// are plain text, so a default changed in the code has to be changed here by hand.
const char kUsage[] =
    "usage: sciscore-web CLASS [options]\n"
    "       sciscore-web --set-password CLASS\n"
    "CLASS is a class folder (its subfolders are the disks), or the disk folders one by one.\n"
    "options:\n"
    "  --listen ADDR:PORT    where to serve (127.0.0.1:8080; 0.0.0.0:8080 for the school's network)\n"
    "  --tls-cert FILE       serve HTTPS with this certificate chain (PEM) ...\n"
    "  --tls-key FILE        ... and this private key (PEM)\n"
    "  --origin URL          the address pages come from, such as https://scores.school.example\n"
    "                        behind a reverse proxy (may be given more than once)\n"
    "  --printer WHERE       where F9 prints: browser (the teacher's browser, the default), spooler\n"
    "                        (the server's print queue), a file, or |command\n"
    "  --idle MINUTES        a session with no key or request for this long ends (30)\n"
    "  --keep MINUTES        a PC with no page for this long ends (30)\n"
    "  --teacher-pcs N       how many management PCs the teacher's sessions may run at once (4, at most 16)\n";

// Ends with status 2, which sets a wrong command line apart from the status 1 of a failure at run
// time. Being noreturn, it lets callers such as minutes() carry on without a value to return.
[[noreturn]] void bad_usage(const std::string& why) {
  std::fprintf(stderr, "sciscore-web: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

// Cuts the link's target at its last slash: /opt/score/sciscore-web gives /opt/score. Where the
// link cannot be read, the current folder stands in.
std::string own_folder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink writes no terminator. The one byte held back from its size argument leaves room for
  // this one.
  path[n] = 0;
  std::string s(path);
  return s.substr(0, s.find_last_of('/'));
}

// Reads the password: twice with echo off from a terminal, else one line
// from standard input.
bool read_new_password(std::string* password) {
  // False only when the input ends before any character. A last line without a line end still
  // counts, and an empty line is a success with an empty string.
  auto read_line = [](std::string* line) {
    line->clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') *line += static_cast<char>(c);
    // A line piped in with CR LF ends would otherwise carry the CR into the password.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return c != EOF || !line->empty();
  };
  if (!isatty(STDIN_FILENO)) return read_line(password);
  termios before{}, quiet{};
  tcgetattr(STDIN_FILENO, &before);
  quiet = before;
  // Only the echo goes off; the terminal still edits the line. TCSAFLUSH below also throws away
  // what was typed before the prompt.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string again;
  std::fputs("New password: ", stderr);
  bool got = read_line(password);
  std::fputs("\nThe same again: ", stderr);
  // The second line is read only if the first was, and both cases run on to the line that restores
  // the terminal.
  got = got && read_line(&again);
  std::fputs("\n", stderr);
  // Comes before the comparison, so that both returns below leave the echo as it was found.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  if (got && *password != again) {
    std::fprintf(stderr, "sciscore-web: the two passwords differ; nothing was changed\n");
    return false;
  }
  return got;
}

// Returns the process's exit status. The disks are looked up before the prompt, so a wrong folder
// is reported before anything is typed.
int set_password(const std::vector<std::string>& folders) {
  web::ClassDisks disks;
  std::string error;
  if (!web::find_class_disks(folders, &disks, &error)) {
    std::fprintf(stderr, "sciscore-web: %s\n", error.c_str());
    return 1;
  }
  std::string password;
  if (!read_new_password(&password)) return 1;
  if (password.size() < 8) {
    std::fprintf(stderr, "sciscore-web: a password needs at least 8 characters; nothing was changed\n");
    return 1;
  }
  std::string path = web::password_file_in(disks.home);
  bool done = web::write_password_file(path, password, &error);
  // Done before the result is looked at, so that a failed write clears this string as well.
  sodium_memzero(password.data(), password.size());
  if (!done) {
    std::fprintf(stderr, "sciscore-web: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "sciscore-web: the password is set (%s)\n", path.c_str());
  return 0;
}

// Splits at the last colon, because an IPv6 address has colons of its own: [::1]:8080 gives host
// ::1, without its brackets, and port 8080. The config is changed only when the whole value is
// good.
bool parse_listen(const std::string& value, web::Config* config) {
  size_t colon = value.find_last_of(':');
  if (colon == std::string::npos) return false;
  std::string host = value.substr(0, colon), port = value.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // At most five digits get here, so the number fits: 99999 converts and is then refused as above
  // 65535.
  long n = std::strtol(port.c_str(), nullptr, 10);
  if (n > 65535) return false;
  config->host = host;
  config->port = static_cast<unsigned short>(n);
  return true;
}

// Takes 1 to 99999: digits only, and no more than five of them, so atoi cannot overflow. A zero,
// also one written 000, is refused.
int minutes(const std::string& value, const char* option) {
  if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
      std::atoi(value.c_str()) < 1)
    bad_usage(std::string(option) + " takes a number of minutes");
  return std::atoi(value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before other use of libsodium. It returns 1 when the library is already set up, so
  // only a negative result is a failure.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "sciscore-web: libsodium cannot start\n");
    return 1;
  }
  web::Config config;
  std::vector<std::string> folders;
  // Only remembered during the loop, so --set-password may stand before or after the folders.
  bool setting_password = false;
  std::string printer = "browser";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i on, so the loop does not take the value for an argument of its own. Each call uses
    // up one more argument, so an option must call it once only.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) bad_usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(web::kLimitUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("sciscore-web %s\n", PROGRAM_VERSION);
      return 0;
    }
    if (arg == "--set-password") {
      setting_password = true;
    } else if (arg == "--listen") {
      if (!parse_listen(value(), &config)) bad_usage("--listen takes ADDRESS:PORT, such as 127.0.0.1:8080");
    } else if (arg == "--tls-cert") {
      config.tls_cert = value();
    } else if (arg == "--tls-key") {
      config.tls_key = value();
    } else if (arg == "--origin") {
      std::string origin = value();
      while (!origin.empty() && origin.back() == '/') origin.pop_back();
      if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0)
        bad_usage("--origin takes http://HOST[:PORT] or https://HOST[:PORT]");
      config.origins.push_back(origin);
    } else if (arg == "--printer") {
      printer = value();
    } else if (arg == "--idle") {
      config.idle_minutes = minutes(value(), "--idle");
    } else if (arg == "--keep") {
      config.keep_minutes = minutes(value(), "--keep");
    } else if (arg == "--minute-seconds") {  // for the tests only: how long a minute of --idle and --keep lasts
      config.minute = std::chrono::seconds(minutes(value(), "--minute-seconds"));
    } else if (std::string why; web::limit_option(arg, value, &config, &why)) {
      // A true result means that the option was one of the limits; a reason set beside it means
      // that its value was bad.
      if (!why.empty()) bad_usage(why);
    } else if (arg.rfind("--", 0) == 0) {
      // Must stay behind the known options. An argument with a single dash, other than -h, falls
      // through and is taken as a folder.
      bad_usage("unknown option " + arg);
    } else {
      folders.push_back(arg);
    }
  }
  if (folders.empty()) bad_usage("name the class folder");
  // Leaves before the checks below, which concern only serving.
  if (setting_password) return set_password(folders);
  if (config.tls_cert.empty() != config.tls_key.empty()) bad_usage("--tls-cert and --tls-key go together");
  // Waits for the end of the loop, so that the limits are judged together, whatever order they
  // were given in.
  if (std::string why; !web::limits_fit(config, &why)) bad_usage(why);
  // These two words are reserved; other values pass unchanged. A file that is itself called
  // browser has to be given as ./browser.
  if (printer == "browser")
    config.printer = "@browser";
  else if (printer == "spooler")
    config.printer = "";
  else
    config.printer = printer;

  std::string error;
  if (!web::find_class_disks(folders, &config.disks, &error)) {
    std::fprintf(stderr, "sciscore-web: %s\n", error.c_str());
    return 1;
  }
  // The same call as in set_password(), so the server looks for the file where --set-password
  // wrote it.
  config.password_file = web::password_file_in(config.disks.home);
  // Looked for beside this executable, so the folder the server is started from does not matter.
  config.report_program = own_folder() + "/sciscore-report";
  return web::serve(config);
}
