/*
 * Keeps one shared record of the current wait, so starting another wait replaces it and progress
 * only moves its clock.
 */
#include "platform/printer_wait.h"

#include "platform/backend.h"
#include "platform/clock.h"

namespace platform {

namespace {

struct Wait {
  long long progress_ms = 0;  // when the device last made progress
  int patience_ms = kPrinterPatienceMs;
  bool given_up = false;
  bool escaped = false;
};

Wait wait;

}  // namespace

void printer_wait_start(int patience_ms) {
  wait = Wait{};
  wait.progress_ms = monotonic_ms();
  wait.patience_ms = patience_ms;
}

void printer_wait_progress() { wait.progress_ms = monotonic_ms(); }

bool printer_wait_goes_on() {
  // Late progress cannot revive the wait, and later keys are not dropped here.
  if (wait.given_up) return false;
  if (drop_typed_keys()) wait.escaped = true;
  // Progress at 4000 with patience 10000 gives up from 14000 on.
  wait.given_up = wait.escaped || monotonic_ms() - wait.progress_ms >= wait.patience_ms;
  return !wait.given_up;
}

}  // namespace platform
