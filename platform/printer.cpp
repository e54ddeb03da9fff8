// The parallel printer on LPT1: a status byte and a stream.
//
// SCISCORE_PRINTER names where a print run's bytes go:
//   - unset or empty: the system's print spooler (printer_cups.cpp), on the
//     destination that lp would use. Each run is one job titled with the
//     sheet's heading, document format text/plain, its bytes converted from
//     code page 437 to UTF-8, since the spooler's text filters read UTF-8.
//   - a file path: each run's bytes are appended to the file exactly as sent
//     (a capture file, a named pipe, or a printer device such as
//     /dev/usb/lp0). A relative path is taken from the folder the program
//     started in, so changing disks does not move the printer.
//   - "|command": each run is piped to the command as one job, exactly as
//     sent; the command line is the user's own and runs under /bin/sh -c,
//     its standard output and error going to /dev/null so that nothing it
//     says lands on the screen.
//
// A job is done only when the device has taken every byte: the spooler
// accepted the job, the command read its input and exited with status 0,
// the file took every write and closed cleanly. A named pipe or command that
// stops reading early has not taken the job. Anything else is a failed job,
// which printer_end reports. SIGPIPE is ignored while the printer is in use,
// so a reader that goes away never ends the program.
//
// SCISCORE_PRINTER_STATUS (ready, busy, offline) overrides the status that
// the port reports; any other value is ignored. Otherwise the status is
// found afresh at every request.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/backend.h"
#include "platform/printer_cups.h"

extern char** environ;

namespace platform {

namespace {

// Status bits of the BIOS printer service.
constexpr uint8_t kNotBusy = 0x80;
constexpr uint8_t kSelected = 0x10;
constexpr uint8_t kReady = kNotBusy | kSelected;
constexpr uint8_t kNotSelected = kNotBusy;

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

// ---- SIGPIPE ----------------------------------------------------------------

// SIGPIPE is ignored while the printer is in use: a job's reader or the
// scheduler that goes away gives EPIPE, never the end of the program.
void ignore_sigpipe(struct sigaction* saved) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, saved);
}
void restore_sigpipe(const struct sigaction* saved) { sigaction(SIGPIPE, saved, nullptr); }

// ---- the printer and its job ---------------------------------------------------

// The printer as the settings make it, read at power-on.
struct Printer {
  Device device = Device::kSpooler;
  std::string target;  // the file path, or the command line
  bool status_overridden = false;
  uint8_t status_override = 0;
};

// The job of the print run under way, between printer_begin and printer_end.
struct Job {
  bool open = false;
  bool failed = false;           // some part of the job has failed
  int fd = -1;                   // file and command: where the bytes go
  pid_t process = -1;            // command: its process
  struct sigaction saved_sigpipe {};  // SIGPIPE as it was before the job
  std::string title;             // spooler: UTF-8
  std::string text;              // spooler: the document, UTF-8
};

Printer printer;
Job job;

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0 ? value : nullptr;
}

// Appends the UTF-8 form of code page 437 bytes: ASCII as it is (line ends
// and the other control bytes included), the upper half by its glyph.
void append_utf8(std::string* out, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out->push_back(static_cast<char>(byte));
    } else {
      char code[4];
      out->append(code, utf8_encode(kCp437ToUnicode[byte], code));
    }
  }
}

bool spooler_status_ready() {
  // The printing box stays up on the screen while the spooler is asked.
  show_screen();
  struct sigaction saved;
  ignore_sigpipe(&saved);
  bool ready = spooler_ready();
  restore_sigpipe(&saved);
  return ready;
}

// Whether a print run could append to the file, found without creating it:
// an existing file must open for appending, a missing one needs a folder it
// can be created in. A named pipe is not opened (closing it again would end
// its reader's input); being allowed to write it is enough, and one with no
// reader fails when the job opens it.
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

// Opens the file for appending. Without blocking: a named pipe with no
// reader fails at once (ENXIO) instead of waiting for one; the writes then
// block as usual.
int open_file_job(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Starts the command under /bin/sh -c, its standard input reading a pipe
// whose other end is returned; -1 when it cannot start.
int start_command_job(const std::string& command, pid_t* pid) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing else of the program's (the key script, for one) reaches the job.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  // The command starts with SIGPIPE as usual, not ignored as here.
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
  char sh[] = "sh";
  char dash_c[] = "-c";
  std::string line = command;
  char* argv[] = {sh, dash_c, line.data(), nullptr};
  int failed = posix_spawn(pid, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[0]);
  if (failed != 0) {
    close(fds[1]);
    return -1;
  }
  return fds[1];
}

// For a pipe: waits until its reader has taken every byte written. False
// when the reader goes away first, leaving bytes unread. Other files are
// done as soon as written.
bool reader_took_all(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return true;
  for (;;) {
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) != 0) return true;  // cannot tell: as written
    if (unread == 0) return true;
    struct pollfd gone = {fd, 0, 0};  // POLLERR alone: no reader left
    int ready = poll(&gone, 1, 20);
    if (ready > 0 && (gone.revents & POLLERR) != 0) return false;
    if (ready < 0 && errno != EINTR) return true;
  }
}

}  // namespace

void printer_power_on() {
  printer = Printer{};
  if (const char* status = setting("SCISCORE_PRINTER_STATUS")) {
    for (const StatusWord& entry : kStatusWords)
      if (std::strcmp(status, entry.word) == 0) {
        printer.status_overridden = true;
        printer.status_override = entry.status;
      }
  }
  const char* value = setting("SCISCORE_PRINTER");
  if (value == nullptr) {
    printer.device = Device::kSpooler;
  } else if (value[0] == '|') {
    printer.device = Device::kCommand;
    printer.target = value + 1;
  } else {
    printer.device = Device::kFile;
    printer.target = value;
    char here[4096];
    if (printer.target[0] != '/' && getcwd(here, sizeof here) != nullptr)
      printer.target = std::string(here) + "/" + printer.target;
  }
}

uint8_t printer_status() {
  if (printer.status_overridden) return printer.status_override;
  switch (printer.device) {
    case Device::kFile: return file_can_take_job(printer.target) ? kReady : kNotSelected;
    case Device::kCommand: return kReady;
    case Device::kSpooler: return spooler_status_ready() ? kReady : kNotSelected;
  }
  return kNotSelected;
}

void printer_begin(const char* title) {
  printer_end();
  // The PC's screen is always on display: what the program drew before the
  // job (its printing box) stays up on the screen while the job runs.
  show_screen();
  job = Job{};
  job.open = true;
  ignore_sigpipe(&job.saved_sigpipe);
  switch (printer.device) {
    case Device::kFile:
      job.fd = open_file_job(printer.target);
      job.failed = job.fd < 0;
      break;
    case Device::kCommand:
      job.fd = start_command_job(printer.target, &job.process);
      job.failed = job.fd < 0;
      break;
    case Device::kSpooler:
      append_utf8(&job.title, title, std::strlen(title));
      break;
  }
}

void printer_write(const char* bytes, size_t n) {
  if (!job.open || job.failed) return;
  if (printer.device == Device::kSpooler)
    append_utf8(&job.text, bytes, n);
  else if (!write_fully(job.fd, bytes, n))
    job.failed = true;
}

bool printer_end() {
  if (!job.open) return false;
  job.open = false;
  bool done = !job.failed;
  if (job.fd >= 0) {
    if (done) done = reader_took_all(job.fd);
    if (close(job.fd) != 0) done = false;
    job.fd = -1;
  }
  if (job.process > 0) {
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(job.process, &status, 0)) < 0 && errno == EINTR) {
    }
    job.process = -1;
    if (waited < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) done = false;
  }
  if (printer.device == Device::kSpooler && done) done = spooler_submit(job.title, job.text);
  restore_sigpipe(&job.saved_sigpipe);
  job.title = std::string();
  job.text = std::string();
  return done;
}

}  // namespace platform
