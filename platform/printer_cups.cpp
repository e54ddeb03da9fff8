// The print spooler behind the printer: CUPS, through libcups. The library
// is loaded at the first use, so that a program that never prints never
// loads it; without it there is no destination. The destination is the one
// lp would use: LPDEST, then PRINTER, then the user's lpoptions default,
// then the scheduler's default; CUPS_SERVER and client.conf pick the
// scheduler as for every CUPS client. The job carries the destination's
// options as lp's does (the teacher's lpoptions: copies, sides, cpi and the
// like, of the instance too).
//
// Every exchange with the scheduler goes over a connection of its own whose
// waits are cut into slices (printer_wait.h): a scheduler that stops
// answering, or ESC, ends the exchange within the bound. A job that fails
// once created (no answer to its document, a document refused) is
// cancelled over a fresh connection; one that cannot be cancelled then (the
// scheduler still silent) is cancelled at the next use of the spooler.
#include "platform/printer_cups.h"

#include <cups/cups.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/printer_wait.h"

namespace platform {

namespace {

// ---- the destination's state ----------------------------------------------

// What a destination is found to be, and whether it takes a job then.
enum class Queue { kNone, kRejecting, kStopped, kOffline, kIdle, kProcessing };
struct QueueReady {
  Queue queue;
  bool ready;
};
constexpr QueueReady kQueueReady[] = {
    {Queue::kNone, false},        // none chosen, the one chosen gone, no scheduler answering, no libcups
    {Queue::kRejecting, false},   // not accepting jobs
    {Queue::kStopped, false},     // stopped
    {Queue::kOffline, false},     // its printer reports itself off line
    {Queue::kIdle, true},
    {Queue::kProcessing, true},   // busy with another job: the spooler holds ours until then
};

bool queue_ready(Queue queue) {
  for (const QueueReady& row : kQueueReady)
    if (row.queue == queue) return row.ready;
  return false;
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
// gives it (nullptr where the attribute is missing). Refusing jobs comes
// before the state, and a stop or an off-line report before being busy. A
// destination that does not say whether it accepts jobs, or in what state
// it is, is taken as accepting and idle; a job it then refuses is a failed
// job.
Queue classify_queue(const char* accepting, const char* state, const char* reasons) {
  if (accepting != nullptr && std::strcmp(accepting, "false") == 0) return Queue::kRejecting;
  if (state != nullptr && std::strcmp(state, "5") == 0) return Queue::kStopped;
  if (has_keyword(reasons, "offline-report")) return Queue::kOffline;
  if (state != nullptr && std::strcmp(state, "4") == 0) return Queue::kProcessing;
  return Queue::kIdle;
}

// ---- libcups, loaded on first use ------------------------------------------

struct Cups {
  decltype(&::cupsServer) server;
  decltype(&::ippPort) port;
  decltype(&::cupsEncryption) encryption;
  decltype(&::httpConnect2) connect;
  decltype(&::httpSetTimeout) set_timeout;
  decltype(&::httpClose) close;
  decltype(&::cupsGetNamedDest) get_named_dest;
  decltype(&::cupsGetOption) get_option;
  decltype(&::cupsFreeDests) free_dests;
  decltype(&::cupsCopyDestInfo) copy_dest_info;
  decltype(&::cupsFreeDestInfo) free_dest_info;
  decltype(&::cupsGetDestMediaDefault) get_dest_media_default;
  decltype(&::cupsCreateDestJob) create_dest_job;
  decltype(&::cupsStartDestDocument) start_dest_document;
  decltype(&::cupsWriteRequestData) write_request_data;
  decltype(&::cupsGetResponse) get_response;
  decltype(&::ippGetStatusCode) status_code;
  decltype(&::ippDelete) delete_ipp;
  decltype(&::cupsCancelJob2) cancel_job;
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
  loaded = bind(library, "cupsServer", &calls.server) && bind(library, "ippPort", &calls.port) &&
           bind(library, "cupsEncryption", &calls.encryption) && bind(library, "httpConnect2", &calls.connect) &&
           bind(library, "httpSetTimeout", &calls.set_timeout) && bind(library, "httpClose", &calls.close) &&
           bind(library, "cupsGetNamedDest", &calls.get_named_dest) &&
           bind(library, "cupsGetOption", &calls.get_option) &&
           bind(library, "cupsFreeDests", &calls.free_dests) &&
           bind(library, "cupsCopyDestInfo", &calls.copy_dest_info) &&
           bind(library, "cupsFreeDestInfo", &calls.free_dest_info) &&
           bind(library, "cupsGetDestMediaDefault", &calls.get_dest_media_default) &&
           bind(library, "cupsCreateDestJob", &calls.create_dest_job) &&
           bind(library, "cupsStartDestDocument", &calls.start_dest_document) &&
           bind(library, "cupsWriteRequestData", &calls.write_request_data) &&
           bind(library, "cupsGetResponse", &calls.get_response) &&
           bind(library, "ippGetStatusCode", &calls.status_code) && bind(library, "ippDelete", &calls.delete_ipp) &&
           bind(library, "cupsCancelJob2", &calls.cancel_job) &&
           bind(library, "cupsSetPasswordCB2", &calls.set_password_cb2);
  if (!loaded) return nullptr;
  calls.set_password_cb2(no_password, nullptr);
  return &calls;
}

bool ipp_ok(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// ---- the connection -----------------------------------------------------------

// libcups calls this after each slice in which the scheduler sent or took
// nothing: 1 goes on waiting, 0 gives the exchange up.
int keep_waiting(http_t*, void*) { return printer_wait_goes_on() ? 1 : 0; }

// A new exchange with the scheduler: a connection of its own, its waits
// bounded by patience_ms without an answer; nullptr when the scheduler
// cannot be reached in time.
http_t* connect(const Cups* calls, int patience_ms = kPrinterPatienceMs) {
  printer_wait_start(patience_ms);
  http_t* http = calls->connect(calls->server(), calls->port(), nullptr, AF_UNSPEC, calls->encryption(), 1,
                                patience_ms, nullptr);
  if (http != nullptr) calls->set_timeout(http, kPrinterSliceMs / 1000.0, keep_waiting, nullptr);
  return http;
}

// The patience of a cancel: short, since the job has already failed (a
// scheduler that has just stopped answering is asked again later).
constexpr int kCancelPatienceMs = 3000;

// A job that failed and could not be cancelled yet.
struct Leftover {
  std::string dest;  // the destination's name
  int job_id = 0;
};
std::vector<Leftover> leftovers;

// Cancels the job over a fresh connection; false when the scheduler did
// not answer.
bool cancel(const Cups* calls, const char* dest, int job_id) {
  http_t* http = connect(calls, kCancelPatienceMs);
  if (http == nullptr) return false;
  ipp_status_t status = calls->cancel_job(http, dest, job_id, 0);
  calls->close(http);
  // Gone already (done or cancelled) counts as cancelled.
  return ipp_ok(status) || status == IPP_STATUS_ERROR_NOT_FOUND || status == IPP_STATUS_ERROR_NOT_POSSIBLE;
}

// Cancels the jobs that failed earlier. False when one is still left: the
// scheduler does not answer yet, so it is not asked anything more now.
bool cancel_leftovers(const Cups* calls) {
  while (!leftovers.empty()) {
    if (!cancel(calls, leftovers.back().dest.c_str(), leftovers.back().job_id)) return false;
    leftovers.pop_back();
  }
  return true;
}

// The destination as lp would pick it, asked afresh over the connection;
// nullptr when there is none or the scheduler does not answer.
cups_dest_t* destination(const Cups* calls, http_t* http) {
  return calls->get_named_dest(http, nullptr, nullptr);
}

// The lines of a text page of the destination's media: its length less its
// margins, at the destination's lpi option (6 lines per inch by default).
int page_lines(const Cups* calls, http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  double lpi = 6;
  if (const char* option = calls->get_option("lpi", dest->num_options, dest->options)) {
    double wanted = std::atof(option);
    if (wanted >= 1 && wanted <= 100) lpi = wanted;
  }
  cups_size_t size{};
  if (calls->get_dest_media_default(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size) == 0 || size.length <= 0)
    return kLetterLines;
  int printable = size.length - size.top - size.bottom;
  if (printable <= 0) printable = size.length;
  int lines = static_cast<int>(printable / 2540.0 * lpi);
  return lines > 0 ? lines : kLetterLines;
}

}  // namespace

std::string keep_blocks_on_pages(const std::string& text, const std::vector<size_t>& blocks, int lines) {
  std::string out;
  out.reserve(text.size() + blocks.size());
  int line = 0;  // lines on the current page so far
  size_t at = 0;
  auto copy_to = [&](size_t end) {
    for (; at < end; ++at) {
      out.push_back(text[at]);
      if (text[at] == '\n' && ++line == lines) line = 0;  // the page is full: the next line begins a page
      if (text[at] == '\f') line = 0;
    }
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    size_t start = blocks[b] < text.size() ? blocks[b] : text.size();
    size_t end = b + 1 < blocks.size() && blocks[b + 1] < text.size() ? blocks[b + 1] : text.size();
    if (start < at) continue;
    copy_to(start);
    int block_lines = 0;
    for (size_t i = start; i < end; ++i) block_lines += text[i] == '\n' ? 1 : 0;
    if (line > 0 && line + block_lines > lines && block_lines <= lines) {
      out.push_back('\f');
      line = 0;
    }
  }
  copy_to(text.size());
  return out;
}

bool spooler_ready() {
  const Cups* calls = cups();
  if (calls == nullptr || !cancel_leftovers(calls)) return queue_ready(Queue::kNone);
  http_t* http = connect(calls);
  cups_dest_t* dest = http != nullptr ? destination(calls, http) : nullptr;
  if (http != nullptr) calls->close(http);
  if (dest == nullptr) return queue_ready(Queue::kNone);
  const char* accepting = calls->get_option("printer-is-accepting-jobs", dest->num_options, dest->options);
  const char* state = calls->get_option("printer-state", dest->num_options, dest->options);
  const char* reasons = calls->get_option("printer-state-reasons", dest->num_options, dest->options);
  bool ready = queue_ready(classify_queue(accepting, state, reasons));
  calls->free_dests(1, dest);
  return ready;
}

bool spooler_submit(const std::string& title, const std::string& text, const std::vector<size_t>& blocks) {
  const Cups* calls = cups();
  if (calls == nullptr || !cancel_leftovers(calls)) return false;
  http_t* http = connect(calls);
  if (http == nullptr) return false;
  cups_dest_t* dest = destination(calls, http);
  cups_dinfo_t* info = dest != nullptr ? calls->copy_dest_info(http, dest) : nullptr;
  bool sent = false;
  int job_id = 0;
  if (info != nullptr) {
    std::string document = keep_blocks_on_pages(text, blocks, page_lines(calls, http, dest, info));
    if (ipp_ok(calls->create_dest_job(http, dest, info, &job_id, title.c_str(), dest->num_options, dest->options)) &&
        job_id > 0) {
      sent = calls->start_dest_document(http, dest, info, job_id, title.c_str(), CUPS_FORMAT_TEXT, 0, nullptr, 1) ==
             HTTP_STATUS_CONTINUE;
      // An empty write would end the request early; the sheet is never empty.
      if (sent && !document.empty())
        sent = calls->write_request_data(http, document.data(), document.size()) == HTTP_STATUS_CONTINUE;
      // The job is printed only when the scheduler answers the document
      // with success: no answer is a failed job.
      ipp_t* answer = sent ? calls->get_response(http, "/") : nullptr;
      sent = answer != nullptr && ipp_ok(calls->status_code(answer));
      if (answer != nullptr) calls->delete_ipp(answer);
    }
  }
  calls->close(http);
  // No half sheet, and no job left held in the queue: a job that failed
  // once created is cancelled.
  if (!sent && job_id > 0 && !cancel(calls, dest->name, job_id)) leftovers.push_back({dest->name, job_id});
  if (info != nullptr) calls->free_dest_info(info);
  if (dest != nullptr) calls->free_dests(1, dest);
  return sent;
}

}  // namespace platform
