// The print spooler behind the printer: CUPS, through libcups. The library
// is loaded at the first use, so that a program that never prints never
// loads it; without it there is no destination. The destination is the one
// lp would use: LPDEST, then PRINTER, then the user's lpoptions default,
// then the scheduler's default; CUPS_SERVER and client.conf pick the
// scheduler as for every CUPS client.
#include "platform/printer_cups.h"

#include <cups/cups.h>
#include <dlfcn.h>

#include <cstring>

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

// The destination as lp would pick it, asked afresh; nullptr when there is
// none or the scheduler does not answer.
cups_dest_t* destination(const Cups* calls) {
  if (calls == nullptr) return nullptr;
  return calls->get_named_dest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
}

}  // namespace

bool spooler_ready() {
  const Cups* calls = cups();
  cups_dest_t* dest = destination(calls);
  if (dest == nullptr) return queue_ready(Queue::kNone);
  const char* accepting = calls->get_option("printer-is-accepting-jobs", dest->num_options, dest->options);
  const char* state = calls->get_option("printer-state", dest->num_options, dest->options);
  const char* reasons = calls->get_option("printer-state-reasons", dest->num_options, dest->options);
  bool ready = queue_ready(classify_queue(accepting, state, reasons));
  calls->free_dests(1, dest);
  return ready;
}

bool spooler_submit(const std::string& title, const std::string& text) {
  const Cups* calls = cups();
  cups_dest_t* dest = destination(calls);
  if (dest == nullptr) return false;
  bool sent = false;
  if (cups_dinfo_t* info = calls->copy_dest_info(CUPS_HTTP_DEFAULT, dest)) {
    int job_id = 0;
    if (ipp_ok(calls->create_dest_job(CUPS_HTTP_DEFAULT, dest, info, &job_id, title.c_str(), 0, nullptr)) &&
        job_id > 0) {
      sent = calls->start_dest_document(CUPS_HTTP_DEFAULT, dest, info, job_id, title.c_str(), CUPS_FORMAT_TEXT, 0,
                                        nullptr, 1) == HTTP_STATUS_CONTINUE;
      // An empty write would end the request early; the sheet is never empty.
      if (sent && !text.empty())
        sent = calls->write_request_data(CUPS_HTTP_DEFAULT, text.data(), text.size()) == HTTP_STATUS_CONTINUE;
      if (sent) {
        sent = ipp_ok(calls->finish_dest_document(CUPS_HTTP_DEFAULT, dest, info));
      } else {
        // No half sheet: the job goes as a whole or not at all.
        calls->finish_dest_document(CUPS_HTTP_DEFAULT, dest, info);
        calls->cancel_dest_job(CUPS_HTTP_DEFAULT, dest, job_id);
      }
    }
    calls->free_dest_info(info);
  }
  calls->free_dests(1, dest);
  return sent;
}

}  // namespace platform
