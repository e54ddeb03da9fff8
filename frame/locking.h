// The disk's lock as the commands take it, with the boxes that tell the
// user when it cannot be had.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// A management disk is locked by every program only for the length of one
// save or delete, so its lock is waited for long; a test disk's lock is
// held by its test program for as long as the student works, so a wait for
// it is short, and then the user is told.
constexpr int kManagementLockWait = 20000;  // ms
constexpr int kTestDiskLockWait = 2000;     // ms

inline constexpr char kDiskInUse[] = "DISK IN USE: TRY AGAIN";
inline constexpr char kCannotLock[] = "DISK CANNOT BE LOCKED: NOTHING WRITTEN";

// Pre: the message window is shown. Takes the lock of the disk in the
// drive. When it cannot be had, a message box says so, with the reason on
// its second row, and waits for SPACE (ESC ends the program); the result
// tells the caller what to do next.
platform::DiskLockResult lock_or_tell(platform::DiskLock* lock, int wait_ms);
// Pre: the message window is shown. The box of a lock that could not be had.
void tell_lock_failure(platform::DiskLockResult result);
