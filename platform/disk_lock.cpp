// The lock of the disk in the drive: an exclusive lock (flock) of the lock
// file ".sciscore-lock" in the disk's folder, which no program ever removes
// or replaces, so that every program that locks the disk locks the one
// file. It is made the first time a disk is locked, with the rights of the
// folder (whoever may write the folder may lock its disk); where the folder
// takes no new file and has none yet, the folder itself is locked.
//
// A file planted under the lock file's name that is not a plain file (a
// link, a FIFO, a device) makes the disk one that cannot be locked: nothing
// is written on it.
//
// The lock is waited for by trying again at short intervals, so that the
// wait has an end whatever holds the lock. Once taken, the lock file is
// checked to be still the one under the name (another user may have
// removed it meanwhile), and the undo copies and temporary files of
// writers that are gone are dealt with.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/disk_safety.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr char kLockFile[] = ".sciscore-lock";
constexpr int kOpenLock = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

void pause_ms(int ms) {
  struct timespec pause {0, static_cast<long>(ms) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Opens the disk's lock file (made when missing), or the folder where the
// folder takes no new file and holds none. -1 with the reason set when
// neither can be.
int open_lock() {
  struct stat folder;
  if (stat(".", &folder) != 0) {
    set_disk_error(kLockFile, errno);
    return -1;
  }
  int fd = open(kLockFile, O_RDWR | O_CREAT | O_EXCL | kOpenLock, 0600);
  if (fd >= 0) {
    // Everyone who may write the folder may lock its disk.
    if (fchmod(fd, folder.st_mode & 0666) != 0) {
      // Kept as made: its owner can lock the disk, others find it readable
      // or not, and are told so.
    }
    return fd;
  }
  int error = errno;
  if (error == EEXIST) {
    fd = open(kLockFile, O_RDWR | kOpenLock);
    // A lock file the user may only read still takes a lock (but on the
    // network file systems that want it writable, which then refuse it).
    if (fd < 0 && errno == EACCES) fd = open(kLockFile, O_RDONLY | kOpenLock);
    if (fd < 0) {
      set_disk_error(kLockFile, errno == ELOOP ? 0 : errno, "a symbolic link, not a lock file");
      return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      set_disk_error(kLockFile, 0, "not a regular file (a pipe or a device), not a lock file");
      close(fd);
      return -1;
    }
    return fd;
  }
  if (error == EACCES || error == EROFS || error == EPERM) {
    fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    error = errno;
  }
  set_disk_error(kLockFile, error);
  return -1;
}

// Whether the locked descriptor is still what the disk's lock is: the lock
// file under its name (or the folder, where it has none).
bool still_the_lock(int fd) {
  struct stat held, named;
  if (fstat(fd, &held) != 0) return false;
  if (S_ISDIR(held.st_mode)) return lstat(kLockFile, &named) != 0 && stat(".", &named) == 0 &&
                                    held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  return lstat(kLockFile, &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

DiskLockResult lock_disk(DiskLock* lock, int wait_ms) {
  clear_disk_error();
  lock->fd = -1;
  if (disk_missing()) {
    set_disk_error(kLockFile, 0, "there is no disk in the drive");
    return DiskLockResult::kFailed;
  }
  long long deadline = monotonic_ms() + wait_ms;
  int pause = 2;
  for (;;) {
    int fd = open_lock();
    if (fd < 0) return DiskLockResult::kFailed;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (still_the_lock(fd)) {
        lock->fd = fd;
        restore_undone(".");
        remove_stale_temporaries(".");
        return DiskLockResult::kLocked;
      }
      close(fd);  // removed or replaced meanwhile: the lock is the new one
      continue;
    }
    int error = errno;
    close(fd);
    if (error != EWOULDBLOCK && error != EINTR) {
      set_disk_error(kLockFile, error);
      return DiskLockResult::kFailed;
    }
    if (monotonic_ms() >= deadline) {
      set_disk_error(kLockFile, 0, "the disk is in use by another program");
      return DiskLockResult::kBusy;
    }
    pause_ms(pause);
    if (pause < 50) pause *= 2;
  }
}

void unlock_disk(DiskLock* lock) {
  if (lock->fd >= 0) close(lock->fd);
  lock->fd = -1;
}

bool lock_covers_drive(const DiskLock* lock) { return lock->fd >= 0 && !disk_missing() && still_the_lock(lock->fd); }

}  // namespace platform
