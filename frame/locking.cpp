/*
 * Takes the disk's lock and, on failure, shows a message box before the result goes back to the
 * caller.
 */
#include "frame/locking.h"

#include "console/console.h"
#include "console/window.h"
#include "frame/screen.h"

platform::DiskLockResult lock_or_tell(platform::DiskLock* lock, int wait_ms) {
  platform::DiskLockResult result = platform::lock_disk(lock, wait_ms);
  if (result != platform::DiskLockResult::kLocked) tell_lock_failure(result);
  return result;
}

void tell_lock_failure(platform::DiskLockResult result) {
  bool busy = result == platform::DiskLockResult::kBusy;
  // A busy disk needs no reason; other failures show the platform's.
  message_box_why(busy ? kDiskInUse : kCannotLock, kAttrError, busy ? "" : platform::disk_error());
}
