#include "platform/printer_wait.h"

#include <time.h>

#include "platform/backend.h"

namespace platform {

namespace {

struct Wait {
  long progress_ms = 0;  // when the device last made progress
  int patience_ms = kPrinterPatienceMs;
  bool given_up = false;
  bool escaped = false;
};

Wait wait;

long now_ms() {
  timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

}  // namespace

void printer_wait_start(int patience_ms) {
  wait = Wait{};
  wait.progress_ms = now_ms();
  wait.patience_ms = patience_ms;
}

void printer_wait_progress() { wait.progress_ms = now_ms(); }

bool printer_wait_goes_on() {
  if (wait.given_up) return false;
  if (drop_typed_keys()) wait.escaped = true;
  wait.given_up = wait.escaped || now_ms() - wait.progress_ms >= wait.patience_ms;
  return !wait.given_up;
}

}  // namespace platform
