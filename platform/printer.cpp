// The parallel printer on LPT1. SCISCORE_PRINTER names where a print run's
// bytes go: a file path (bytes appended exactly as sent), or "|command" (each
// run piped to the command as one job). SCISCORE_PRINTER_STATUS (ready, busy,
// offline) overrides the status the port reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/backend.h"

namespace platform {

namespace {

FILE* job = nullptr;
bool job_is_pipe = false;

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0 ? value : nullptr;
}

}  // namespace

void printer_power_on() {}

uint8_t printer_status() {
  const char* status = setting("SCISCORE_PRINTER_STATUS");
  if (status != nullptr) {
    if (std::strcmp(status, "busy") == 0) return 0x10;
    if (std::strcmp(status, "offline") == 0) return 0x80;
    return 0x90;
  }
  const char* device = setting("SCISCORE_PRINTER");
  if (device == nullptr) return 0x80;
  if (device[0] == '|') return 0x90;
  FILE* probe = std::fopen(device, "ab");
  if (probe == nullptr) return 0x80;
  std::fclose(probe);
  return 0x90;
}

bool printer_begin() {
  const char* device = setting("SCISCORE_PRINTER");
  if (device == nullptr) return false;
  if (device[0] == '|') {
    std::fflush(nullptr);
    job = popen(device + 1, "w");
    job_is_pipe = true;
  } else {
    job = std::fopen(device, "ab");
    job_is_pipe = false;
  }
  return job != nullptr;
}

void printer_write(const char* bytes, size_t n) {
  if (job != nullptr) std::fwrite(bytes, 1, n, job);
}

void printer_end() {
  if (job == nullptr) return;
  if (job_is_pipe)
    pclose(job);
  else
    std::fclose(job);
  job = nullptr;
}

}  // namespace platform
