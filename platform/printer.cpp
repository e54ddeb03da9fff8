// The parallel printer on LPT1: a status byte and a stream.
//
// SCISCORE_PRINTER names where a print run's bytes go:
//   - a file path: each run's bytes are appended to the file exactly as sent
//     (a capture file, or a printer device such as /dev/usb/lp0). A relative
//     path is taken from the folder the program started in, so changing disks
//     does not move the printer. A file that cannot be opened for appending
//     reports "not selected".
//   - "|command": each run is piped to the command as one job; the command
//     line is the user's own and runs under /bin/sh -c.
//   - unset or empty: the system's print spooler through "lp" found on PATH,
//     run without a shell with the argument list "lp" alone; lp itself picks
//     its destination (LPDEST, then PRINTER, then the spooler's default). No
//     lp on PATH reports "not selected".
// A job's command gets the bytes on its standard input; its standard output
// and error go to /dev/null, so that nothing it says lands on the screen.
//
// SCISCORE_PRINTER_STATUS (ready, busy, offline) overrides the status that
// the port reports; any other value is ignored. Otherwise the status is
// found afresh at every request.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/backend.h"

extern char** environ;

namespace platform {

namespace {

// Status bits of the BIOS printer service.
constexpr uint8_t kNotBusy = 0x80;
constexpr uint8_t kSelected = 0x10;
constexpr uint8_t kReady = kNotBusy | kSelected;

enum class Device { kSpooler, kFile, kCommand };

struct StatusWord {
  const char* word;
  uint8_t status;
};
constexpr StatusWord kStatusWords[] = {
    {"ready", kReady},
    {"busy", kSelected},     // busy, whatever the selected bit says
    {"offline", kNotBusy},   // not busy, not selected
};

Device device = Device::kSpooler;
std::string target;          // the file path, or the command line
bool status_overridden = false;
uint8_t status_override = 0;

FILE* job = nullptr;
pid_t job_process = -1;
struct sigaction saved_sigpipe;

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0 ? value : nullptr;
}

// The full path of the spooler's lp on PATH, or "" when there is none.
std::string find_spooler() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/lp";
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

// Whether a print run could append to the file, found without creating it:
// an existing file must open for appending, a missing one needs a folder it
// can be created in. A named pipe is not opened (closing it again would end
// its reader's input); being allowed to write it is enough.
bool file_can_take_job(const std::string& path) {
  struct stat kind;
  if (stat(path.c_str(), &kind) == 0 && S_ISFIFO(kind.st_mode)) return access(path.c_str(), W_OK) == 0;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat info;
    bool usable = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    close(fd);
    return usable;
  }
  if (errno != ENOENT) return false;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}

// Starts program with argv, its standard input reading a pipe whose other
// end becomes the job stream. No shell is involved.
bool start_job_process(const char* program, char* const argv[]) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing else of the program's (the key script, for one) reaches the job.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[0]);
  if (failed != 0) {
    close(fds[1]);
    return false;
  }
  job = fdopen(fds[1], "wb");
  if (job == nullptr) {
    close(fds[1]);  // the process sees the end of its input at once
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  job_process = pid;
  return true;
}

}  // namespace

void printer_power_on() {
  status_overridden = false;
  if (const char* status = setting("SCISCORE_PRINTER_STATUS")) {
    for (const StatusWord& entry : kStatusWords)
      if (std::strcmp(status, entry.word) == 0) {
        status_overridden = true;
        status_override = entry.status;
      }
  }
  const char* value = setting("SCISCORE_PRINTER");
  if (value == nullptr) {
    device = Device::kSpooler;
    target.clear();
  } else if (value[0] == '|') {
    device = Device::kCommand;
    target = value + 1;
  } else {
    device = Device::kFile;
    target = value;
    char here[4096];
    if (target[0] != '/' && getcwd(here, sizeof here) != nullptr) target = std::string(here) + "/" + target;
  }
}

uint8_t printer_status() {
  if (status_overridden) return status_override;
  switch (device) {
    case Device::kFile: return file_can_take_job(target) ? kReady : kNotBusy;
    case Device::kCommand: return kReady;
    case Device::kSpooler: return find_spooler().empty() ? kNotBusy : kReady;
  }
  return kNotBusy;
}

bool printer_begin() {
  printer_end();
  // The PC's screen is always on display: what the program drew before the
  // job (its printing box) stays up on the terminal while the job runs.
  terminal_present();
  switch (device) {
    case Device::kFile:
      job = std::fopen(target.c_str(), "ab");
      break;
    case Device::kCommand:
    case Device::kSpooler: {
      std::string program = device == Device::kCommand ? "/bin/sh" : find_spooler();
      if (program.empty()) return false;
      // A job that stops reading must not end the program.
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, &saved_sigpipe);
      char sh[] = "sh";
      char dash_c[] = "-c";
      char lp[] = "lp";
      char* shell_argv[] = {sh, dash_c, target.data(), nullptr};
      char* lp_argv[] = {lp, nullptr};
      if (!start_job_process(program.c_str(), device == Device::kCommand ? shell_argv : lp_argv)) {
        sigaction(SIGPIPE, &saved_sigpipe, nullptr);
        return false;
      }
      break;
    }
  }
  return job != nullptr;
}

void printer_write(const char* bytes, size_t n) {
  if (job != nullptr) std::fwrite(bytes, 1, n, job);
}

void printer_end() {
  if (job == nullptr) return;
  std::fclose(job);
  job = nullptr;
  if (job_process > 0) {
    int status;
    while (waitpid(job_process, &status, 0) < 0 && errno == EINTR) {
    }
    job_process = -1;
    sigaction(SIGPIPE, &saved_sigpipe, nullptr);
  }
}

}  // namespace platform
