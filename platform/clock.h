#pragma once

// The monotonic clock in milliseconds: the bounds of the platform's waits
// (a lock tried again, a printer that makes no progress, the rest of a
// key's bytes), which a change of the wall clock must not stretch or cut.

#include <time.h>

namespace platform {

inline long long monotonic_ms() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
