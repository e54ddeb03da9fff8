// The parallel printer on LPT1: a status byte and a stream.
//
// SCISCORE_PRINTER names where a print run's bytes go:
//   - unset or empty: the system's print spooler (printer_cups.cpp), on the
//     destination that lp would use. Each run is one job titled with the
//     sheet's heading, document format text/plain, its bytes converted from
//     code page 437 to UTF-8, since the spooler's text filters read UTF-8:
//     the line feeds as they are, every other byte by its glyph, control
//     bytes included, as the screen shows them (a form feed or an escape in
//     a student's name never reaches the paper as one). Each block of the
//     run (printer_block) is kept on one page where it fits.
//   - a file path: each run's bytes are appended to the file exactly as sent
//     (a capture file, a named pipe, or a printer device such as
//     /dev/usb/lp0). A relative path is taken from the folder the first
//     program started in (start_folder), so neither changing disks nor
//     exec moves the printer.
//   - "@browser": the printer of the backend (print_on_backend): in a
//     sciscore-web session the teacher's browser, which keeps each run as
//     one sheet, its bytes exactly as sent and its blocks; not selected
//     where the backend has none. "@spooler" is the spooler, as unset.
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
#include <vector>

#include "platform/platform.h"
#include "platform/backend.h"
#include "platform/printer_cups.h"
#include "platform/printer_wait.h"

extern char** environ;

namespace platform {

namespace {

// Status bits of the BIOS printer service.
constexpr uint8_t kNotBusy = 0x80;
constexpr uint8_t kSelected = 0x10;
constexpr uint8_t kReady = kNotBusy | kSelected;
constexpr uint8_t kNotSelected = kNotBusy;

enum class Device { kSpooler, kFile, kCommand, kBrowser };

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
  off_t file_length = -1;        // a regular file: its length before the job
  pid_t process = -1;            // command: its process
  struct sigaction saved_sigpipe {};  // SIGPIPE as it was before the job
  std::string title;             // spooler: UTF-8; browser: code page 437
  std::string text;              // spooler: the document, UTF-8; browser: the bytes as sent
  std::vector<size_t> blocks;    // spooler and browser: where in text each block begins
};

Printer printer;
Job job;

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0 ? value : nullptr;
}

// Appends the UTF-8 form of code page 437 bytes for the spooler: printable
// ASCII and line feeds as they are, every other byte (control bytes, DEL and
// the upper half) by its glyph.
void append_utf8(std::string* out, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if ((byte >= 0x20 && byte < 0x7F) || byte == '\n') {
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
// reader fails at once (ENXIO) instead of waiting for one, and the writes
// wait in slices (write_job).
int open_file_job(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
}

// Waits up to one slice for the descriptor's events; true when they came.
bool wait_slice(int fd, short events) {
  pollfd ready = {fd, events, 0};
  return poll(&ready, 1, kPrinterSliceMs) > 0 && (ready.revents & events) != 0;
}

// Writes all n bytes to the job's descriptor (non-blocking), waiting in
// slices while a pipe or device is full. False when a write fails or the
// wait gives up.
bool write_job(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, bytes, n);
    if (put > 0) {
      printer_wait_progress();
      bytes += put;
      n -= static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      wait_slice(fd, POLLOUT);
      if (!printer_wait_goes_on()) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Starts the command under /bin/sh -c, its standard input reading a pipe
// whose other end (non-blocking) is returned; -1 when it cannot start. The
// command runs in a session of its own, without the teacher's terminal: it
// can neither open /dev/tty (to ask for a password) nor change the
// terminal's modes, so such a command fails instead of taking the keyboard.
int start_command_job(const std::string& command, pid_t* pid) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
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
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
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
// when the reader goes away first, leaving bytes unread, or when the wait
// gives up. Other files are done as soon as written.
bool reader_took_all(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return true;
  int before = -1;
  for (;;) {
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) != 0) return true;  // cannot tell: as written
    if (unread == 0) return true;
    if (unread != before) printer_wait_progress();
    before = unread;
    struct pollfd gone = {fd, 0, 0};  // POLLERR alone: no reader left
    int ready = poll(&gone, 1, kPrinterSliceMs);
    if (ready > 0 && (gone.revents & POLLERR) != 0) return false;
    if (ready < 0 && errno != EINTR) return true;
    if (!printer_wait_goes_on()) return false;
  }
}

// Waits for the command to end; true when it exited with status 0. A
// command still running when the wait gives up is killed, with whatever
// it started.
bool command_done(pid_t process) {
  for (;;) {
    int status = 0;
    pid_t waited = waitpid(process, &status, WNOHANG);
    if (waited == process) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (waited < 0 && errno != EINTR) return false;
    if (waited == 0) {
      poll(nullptr, 0, kPrinterSliceMs);
      if (!printer_wait_goes_on()) {
        kill(-process, SIGKILL);  // its session's process group
        kill(process, SIGKILL);
        while (waitpid(process, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
      }
    }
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
  if (value == nullptr || std::strcmp(value, "@spooler") == 0) {
    printer.device = Device::kSpooler;
  } else if (std::strcmp(value, "@browser") == 0) {
    printer.device = Device::kBrowser;
  } else if (value[0] == '|') {
    printer.device = Device::kCommand;
    printer.target = value + 1;
  } else {
    printer.device = Device::kFile;
    printer.target = value;
    if (printer.target[0] != '/') printer.target = start_folder() + "/" + printer.target;
  }
}

uint8_t printer_status() {
  if (printer.status_overridden) return printer.status_override;
  switch (printer.device) {
    case Device::kFile: return file_can_take_job(printer.target) ? kReady : kNotSelected;
    case Device::kCommand: return kReady;
    case Device::kBrowser: return backend_has_printer() ? kReady : kNotSelected;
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
  printer_wait_start();
  ignore_sigpipe(&job.saved_sigpipe);
  switch (printer.device) {
    case Device::kFile:
      job.fd = open_file_job(printer.target);
      job.failed = job.fd < 0;
      if (struct stat info; !job.failed && fstat(job.fd, &info) == 0 && S_ISREG(info.st_mode))
        job.file_length = info.st_size;
      break;
    case Device::kCommand:
      job.fd = start_command_job(printer.target, &job.process);
      job.failed = job.fd < 0;
      break;
    case Device::kSpooler:
      append_utf8(&job.title, title, std::strlen(title));
      break;
    case Device::kBrowser:
      job.title = title;
      job.failed = !backend_has_printer();
      break;
  }
}

void printer_write(const char* bytes, size_t n) {
  if (!job.open || job.failed) return;
  if (printer.device == Device::kSpooler)
    append_utf8(&job.text, bytes, n);
  else if (printer.device == Device::kBrowser)
    job.text.append(bytes, n);
  else if (!write_job(job.fd, bytes, n))
    job.failed = true;
}

void printer_block() {
  if (job.open && (printer.device == Device::kSpooler || printer.device == Device::kBrowser))
    job.blocks.push_back(job.text.size());
}

bool printer_end() {
  if (!job.open) return false;
  job.open = false;
  bool done = !job.failed;
  if (job.fd >= 0) {
    if (done) done = reader_took_all(job.fd);
    if (done && job.file_length >= 0) done = fsync(job.fd) == 0;
    // A failed run leaves no fragment of the sheet in a capture file: the
    // file goes back to its length before the run.
    if (!done && job.file_length >= 0 && ftruncate(job.fd, job.file_length) != 0) {
      // Nothing more can be done: the run has failed all the same.
    }
    if (close(job.fd) != 0) done = false;
    job.fd = -1;
  }
  if (job.process > 0) {
    if (!command_done(job.process)) done = false;
    job.process = -1;
  }
  if (printer.device == Device::kSpooler && done) done = spooler_submit(job.title, job.text, job.blocks);
  if (printer.device == Device::kBrowser && done) done = print_on_backend(job.title.c_str(), job.text, job.blocks);
  restore_sigpipe(&job.saved_sigpipe);
  job = Job{};
  return done;
}

}  // namespace platform
