// The parallel printer on LPT1: a status byte and a stream.
//
// SCISCORE_PRINTER names where a print run's bytes go:
//   - unset or empty: the system's print spooler (CUPS, through libcups), on
//     the destination that lp would use: LPDEST, then PRINTER, then the
//     user's lpoptions default, then the scheduler's default; CUPS_SERVER and
//     client.conf pick the scheduler as for every CUPS client. Each run is one
//     job titled with the sheet's heading, document format text/plain, its
//     bytes converted from code page 437 to UTF-8, since the spooler's text
//     filters read UTF-8. libcups is loaded at the first use, so that a
//     program that never prints never loads it; without it there is no
//     destination.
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
#include <cups/cups.h>
#include <dlfcn.h>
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

// ---- the spooler's destination and the status it gives -------------------

// What the status byte makes of the spooler's destination. classify_queue
// tests the rows' conditions in the table's order, on the destination's
// attributes; the first that holds gives the status. A destination that
// does not say whether it accepts jobs, or in what state it is, is taken as
// accepting and idle; a job it then refuses is a failed job.
enum class Queue { kNone, kRejecting, kStopped, kOffline, kIdle, kProcessing };
struct QueueStatus {
  Queue queue;
  const char* condition;
  uint8_t status;
};
constexpr QueueStatus kQueueStatus[] = {
    {Queue::kNone, "none chosen, the one chosen gone, no scheduler answering, no libcups", kNotSelected},
    {Queue::kRejecting, "printer-is-accepting-jobs false", kNotSelected},
    {Queue::kStopped, "printer-state 5 (stopped)", kNotSelected},
    {Queue::kOffline, "offline-report in printer-state-reasons", kNotSelected},
    {Queue::kIdle, "printer-state 3 (idle), accepting", kReady},
    {Queue::kProcessing, "printer-state 4 (processing), accepting", kReady},
};

uint8_t queue_status(Queue queue) {
  for (const QueueStatus& row : kQueueStatus)
    if (row.queue == queue) return row.status;
  return kNotSelected;
}

// Whether the comma-separated keyword list holds the keyword.
bool has_keyword(const char* list, const char* keyword) {
  size_t n = std::strlen(keyword);
  for (const char* p = list; p != nullptr && *p != 0;) {
    const char* end = std::strchr(p, ',');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == n && std::strncmp(p, keyword, n) == 0) return true;
    p = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

// Classifies a destination that was found by the attribute values libcups
// gives it (nullptr where the attribute is missing).
Queue classify_queue(const char* accepting, const char* state, const char* reasons) {
  if (accepting != nullptr && std::strcmp(accepting, "false") == 0) return Queue::kRejecting;
  if (state != nullptr && std::strcmp(state, "5") == 0) return Queue::kStopped;
  if (has_keyword(reasons, "offline-report")) return Queue::kOffline;
  if (state != nullptr && std::strcmp(state, "4") == 0) return Queue::kProcessing;
  return Queue::kIdle;
}

// ---- libcups, loaded on first use ------------------------------------------

struct Cups {
  decltype(&::cupsGetNamedDest) get_named_dest;
  decltype(&::cupsGetOption) get_option;
  decltype(&::cupsFreeDests) free_dests;
  decltype(&::cupsCopyDestInfo) copy_dest_info;
  decltype(&::cupsFreeDestInfo) free_dest_info;
  decltype(&::cupsCreateDestJob) create_dest_job;
  decltype(&::cupsStartDestDocument) start_dest_document;
  decltype(&::cupsWriteRequestData) write_request_data;
  decltype(&::cupsFinishDestDocument) finish_dest_document;
  decltype(&::cupsCancelDestJob) cancel_dest_job;
  decltype(&::cupsSetPasswordCB2) set_password_cb2;
};

// Never asks for a password: the prompt would land on the full screen.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

template <typename T>
bool bind(void* library, const char* name, T* call) {
  *call = reinterpret_cast<T>(dlsym(library, name));
  return *call != nullptr;
}

// The calls of libcups, or nullptr when the library or one of its calls is
// missing. Loaded once.
const Cups* cups() {
  static bool tried = false;
  static Cups calls;
  static bool loaded = false;
  if (tried) return loaded ? &calls : nullptr;
  tried = true;
  void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  loaded = bind(library, "cupsGetNamedDest", &calls.get_named_dest) &&
           bind(library, "cupsGetOption", &calls.get_option) &&
           bind(library, "cupsFreeDests", &calls.free_dests) &&
           bind(library, "cupsCopyDestInfo", &calls.copy_dest_info) &&
           bind(library, "cupsFreeDestInfo", &calls.free_dest_info) &&
           bind(library, "cupsCreateDestJob", &calls.create_dest_job) &&
           bind(library, "cupsStartDestDocument", &calls.start_dest_document) &&
           bind(library, "cupsWriteRequestData", &calls.write_request_data) &&
           bind(library, "cupsFinishDestDocument", &calls.finish_dest_document) &&
           bind(library, "cupsCancelDestJob", &calls.cancel_dest_job) &&
           bind(library, "cupsSetPasswordCB2", &calls.set_password_cb2);
  if (!loaded) return nullptr;
  calls.set_password_cb2(no_password, nullptr);
  return &calls;
}

bool ipp_ok(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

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

// ---- the printer's state ----------------------------------------------------

Device device = Device::kSpooler;
std::string target;          // the file path, or the command line
bool status_overridden = false;
uint8_t status_override = 0;

// The job of the run under way.
bool job_open = false;       // between printer_begin and printer_end
bool job_failed = false;     // some part of the job has failed
int job_fd = -1;             // file and command: where the bytes go
pid_t job_process = -1;      // command: its process
struct sigaction job_saved_sigpipe;  // SIGPIPE as it was before the job
cups_dest_t* job_dest = nullptr;  // spooler: the destination
std::string job_title;       // spooler: UTF-8
std::string job_text;        // spooler: the document, UTF-8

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

// The spooler's destination as lp would pick it, asked afresh; nullptr when
// there is none or the scheduler does not answer.
cups_dest_t* spooler_destination(const Cups* calls) {
  if (calls == nullptr) return nullptr;
  return calls->get_named_dest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
}

uint8_t spooler_status() {
  // The printing box stays up on the terminal while the spooler is asked.
  terminal_present();
  struct sigaction saved;
  ignore_sigpipe(&saved);
  const Cups* calls = cups();
  cups_dest_t* dest = spooler_destination(calls);
  restore_sigpipe(&saved);
  if (dest == nullptr) return queue_status(Queue::kNone);
  const char* accepting = calls->get_option("printer-is-accepting-jobs", dest->num_options, dest->options);
  const char* state = calls->get_option("printer-state", dest->num_options, dest->options);
  const char* reasons = calls->get_option("printer-state-reasons", dest->num_options, dest->options);
  uint8_t status = queue_status(classify_queue(accepting, state, reasons));
  calls->free_dests(1, dest);
  return status;
}

// Sends the buffered document as one job. True when the spooler took it.
bool spooler_submit(const Cups* calls, cups_dest_t* dest) {
  cups_dinfo_t* info = calls->copy_dest_info(CUPS_HTTP_DEFAULT, dest);
  if (info == nullptr) return false;
  int job_id = 0;
  bool sent = false;
  if (ipp_ok(calls->create_dest_job(CUPS_HTTP_DEFAULT, dest, info, &job_id, job_title.c_str(), 0, nullptr)) &&
      job_id > 0) {
    sent = calls->start_dest_document(CUPS_HTTP_DEFAULT, dest, info, job_id, job_title.c_str(), CUPS_FORMAT_TEXT,
                                      0, nullptr, 1) == HTTP_STATUS_CONTINUE;
    // An empty write would end the request early; the sheet is never empty.
    if (sent && !job_text.empty())
      sent = calls->write_request_data(CUPS_HTTP_DEFAULT, job_text.data(), job_text.size()) == HTTP_STATUS_CONTINUE;
    if (sent) {
      sent = ipp_ok(calls->finish_dest_document(CUPS_HTTP_DEFAULT, dest, info));
    } else {
      // No half sheet: the job goes as a whole or not at all.
      calls->finish_dest_document(CUPS_HTTP_DEFAULT, dest, info);
      calls->cancel_dest_job(CUPS_HTTP_DEFAULT, dest, job_id);
    }
  }
  calls->free_dest_info(info);
  return sent;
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
    case Device::kFile: return file_can_take_job(target) ? kReady : kNotSelected;
    case Device::kCommand: return kReady;
    case Device::kSpooler: return spooler_status();
  }
  return kNotSelected;
}

void printer_begin(const char* title) {
  printer_end();
  // The PC's screen is always on display: what the program drew before the
  // job (its printing box) stays up on the terminal while the job runs.
  terminal_present();
  job_open = true;
  job_failed = false;
  ignore_sigpipe(&job_saved_sigpipe);
  switch (device) {
    case Device::kFile:
      job_fd = open_file_job(target);
      job_failed = job_fd < 0;
      break;
    case Device::kCommand:
      job_fd = start_command_job(target, &job_process);
      job_failed = job_fd < 0;
      break;
    case Device::kSpooler:
      job_dest = spooler_destination(cups());
      job_failed = job_dest == nullptr;
      job_title.clear();
      append_utf8(&job_title, title, std::strlen(title));
      job_text.clear();
      break;
  }
}

void printer_write(const char* bytes, size_t n) {
  if (!job_open || job_failed) return;
  if (device == Device::kSpooler)
    append_utf8(&job_text, bytes, n);
  else if (!write_fully(job_fd, bytes, n))
    job_failed = true;
}

bool printer_end() {
  if (!job_open) return false;
  job_open = false;
  bool done = !job_failed;
  if (job_fd >= 0) {
    if (done) done = reader_took_all(job_fd);
    if (close(job_fd) != 0) done = false;
    job_fd = -1;
  }
  if (job_process > 0) {
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(job_process, &status, 0)) < 0 && errno == EINTR) {
    }
    job_process = -1;
    if (waited < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) done = false;
  }
  if (job_dest != nullptr) {
    const Cups* calls = cups();
    if (done) done = spooler_submit(calls, job_dest);
    calls->free_dests(1, job_dest);
    job_dest = nullptr;
    job_text.clear();
    job_text.shrink_to_fit();
  }
  restore_sigpipe(&job_saved_sigpipe);
  return done;
}

}  // namespace platform
