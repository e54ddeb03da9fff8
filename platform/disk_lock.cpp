// The lock of the disk in the drive: an exclusive lock (flock) of the lock
// file ".sciscore-lock" in the disk's folder, which no program ever removes
// or replaces, so that every program that locks the disk locks the one
// file. It is made the first time a disk is locked, with the rights of the
// folder (whoever may write the folder may lock its disk); where the folder
// takes no new file and has none yet, the folder itself is locked.
//
// A file planted under the lock file's name that is not a plain file (a
// link, a FIFO, a device), or a lock file of a user other than the one
// running the program, the disk's owner (the folder's) or root, makes the
// disk one that cannot be locked: nothing is written on it. The disk maker
// makes the lock file with every disk, as the disk's owner's, with the
// rights of the disk's data files, so that a user who may not write the
// data may not open the lock either.
//
// The lock is waited for by trying again at short intervals, so that the
// wait has an end whatever holds the lock. Once taken, the lock file is
// checked to be still the one under the name (another user may have
// removed it meanwhile), and the undo copies and temporary files of
// writers that are gone are dealt with. Just before each file of the disk
// is renamed into place, rewritten or removed, the lock is checked again
// (lock_still_ours): a lock taken from under the program (its file removed
// or replaced by another user) lets it write nothing more on that disk.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/disk_safety.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr char kLockFile[] = ".sciscore-lock";
constexpr int kOpenLock = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The lock this program holds: its descriptor, the folder it locks, and
// whether it has been found taken from under the program.
struct HeldLock {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  bool lost = false;
} held;

void pause_ms(int ms) {
  struct timespec pause {0, static_cast<long>(ms) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Whether a lock file of that owner may be the disk's lock: the user's own,
// the disk's owner's (the folder's) or root's.
bool owner_trusted(const struct stat& lock, const struct stat& folder) {
  return lock.st_uid == geteuid() || lock.st_uid == folder.st_uid || lock.st_uid == 0;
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
    // A lock file the user may only read, or only write, still takes a lock
    // (but on the network file systems that want it open for both, which
    // then refuse it).
    if (fd < 0 && errno == EACCES) fd = open(kLockFile, O_RDONLY | kOpenLock);
    if (fd < 0 && errno == EACCES) fd = open(kLockFile, O_WRONLY | kOpenLock);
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
    if (!owner_trusted(info, folder)) {
      // Another user's file, which that user could hold or remove at will.
      set_disk_error(kLockFile, 0, ("owned by " + user_name(info.st_uid) + ", not by the disk's owner").c_str());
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

// Whether the locked descriptor is still what the lock of the disk in
// folder is: the lock file under its name (or the folder, where it has
// none).
bool still_the_lock(int fd, const std::string& folder) {
  struct stat locked, named;
  if (fstat(fd, &locked) != 0) return false;
  std::string name = join(folder, kLockFile);
  if (S_ISDIR(locked.st_mode)) return lstat(name.c_str(), &named) != 0 && stat(folder.c_str(), &named) == 0 &&
                                      locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
  return lstat(name.c_str(), &named) == 0 && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

// Whether folder is the folder of the lock held.
bool held_folder(const std::string& folder) {
  struct stat info;
  return held.fd >= 0 && stat(folder.c_str(), &info) == 0 && info.st_dev == held.dev && info.st_ino == held.ino;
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
      struct stat here;
      if (still_the_lock(fd, ".") && stat(".", &here) == 0) {
        lock->fd = fd;
        held = HeldLock{fd, here.st_dev, here.st_ino, false};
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
  if (lock->fd == held.fd) held = HeldLock{};
  lock->fd = -1;
}

bool lock_covers_drive(const DiskLock* lock) {
  return lock->fd >= 0 && !disk_missing() && still_the_lock(lock->fd, ".");
}

bool lock_still_ours(const std::string& folder, const char* name) {
  if (!held_folder(folder)) return true;
  if (!held.lost && still_the_lock(held.fd, folder)) return true;
  held.lost = true;
  set_disk_error(name, 0, "the disk's lock was taken by another user meanwhile: nothing more is written");
  return false;
}

int held_lock_file(const std::string& folder) {
  struct stat info;
  if (!held_folder(folder) || held.lost || fstat(held.fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return held.fd;
}

// ---- the undo copy inside the lock file -------------------------------------
// Where the folder takes no new file, a rewrite in place keeps the file's
// old contents inside the disk's lock file, which every writer of the disk
// opens: "sciscore undo", a line end, the file's name in the folder, a zero
// byte, the file's device and inode and the length and hash of the old
// contents (hex, blank-separated, a line end), then the old contents. The
// lock file is empty otherwise. A record cut short (its writer killed while
// writing it, before the file was touched) or of a file that has been
// replaced since is no copy; nor is one in a lock file that a user who may
// not write the file could have written.

namespace {

// Whether a record in the lock file could only come from a user who may
// write the file anyway: everyone who may write the lock may write it.
bool lock_undo_trusted(const struct stat& lock, const struct stat& folder, const struct stat& target) {
  if (!S_ISREG(lock.st_mode) || lock.st_nlink != 1 || !owner_trusted(lock, folder) || !S_ISREG(target.st_mode) ||
      !user_may_write(lock.st_uid, target))
    return false;
  bool everyone = (target.st_mode & S_IWOTH) != 0;
  bool group = everyone || ((target.st_mode & S_IWGRP) != 0 && target.st_gid == lock.st_gid);
  return ((lock.st_mode & S_IWGRP) == 0 || group) && ((lock.st_mode & S_IWOTH) == 0 || everyone);
}

// The name of the file the record is for ("" when the bytes are no record).
std::string record_name(const std::string& record) {
  std::string rest = record, name;
  if (!take_undo_head(&rest, &name)) return "";
  return name.find('/') == std::string::npos && name != "." && name != ".." ? name : "";
}

// The old contents of the record, when it is whole and for the file named
// name, described by target.
bool take_record(const std::string& record, const std::string& name, const struct stat& target, std::string* old) {
  if (name.empty() || record_name(record) != name) return false;
  std::string rest = record, head;
  take_undo_head(&rest, &head);
  size_t end = rest.find('\n');
  if (end == std::string::npos) return false;
  unsigned long long dev = 0, ino = 0, size = 0, hash = 0;
  std::string ids = rest.substr(0, end);
  if (std::sscanf(ids.c_str(), "%llx %llx %llx %llx", &dev, &ino, &size, &hash) != 4) return false;
  *old = rest.substr(end + 1);
  return dev == static_cast<unsigned long long>(target.st_dev) &&
         ino == static_cast<unsigned long long>(target.st_ino) && old->size() == size && fnv1a(*old) == hash;
}

// The lock file held for folder when the user may read and write it, with
// it and the folder described; -1 otherwise.
int writable_lock(const std::string& folder, struct stat* lock, struct stat* here) {
  int fd = held_lock_file(folder);
  if (fd < 0 || (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) return -1;
  return fstat(fd, lock) == 0 && stat(folder.c_str(), here) == 0 ? fd : -1;
}

}  // namespace

bool lock_undo_write(const std::string& path, const struct stat& target, const std::string& old) {
  struct stat lock, here;
  int fd = writable_lock(folder_of(path), &lock, &here);
  // A copy that the next writer would not trust is no copy.
  if (fd < 0 || !lock_undo_trusted(lock, here, target)) return false;
  char ids[96];
  std::snprintf(ids, sizeof ids, "%llx %llx %llx %llx\n", static_cast<unsigned long long>(target.st_dev),
                static_cast<unsigned long long>(target.st_ino), static_cast<unsigned long long>(old.size()),
                fnv1a(old));
  return overwrite(fd, kUndoMark + base_of(path) + '\0' + ids + old);
}

void lock_undo_remove(const std::string& folder) {
  struct stat lock, here;
  int fd = writable_lock(folder, &lock, &here);
  if (fd >= 0 && lock.st_size > 0) overwrite(fd, "");
}

bool lock_holds_undo(int folder_fd) {
  struct stat lock;
  return fstatat(folder_fd, kLockFile, &lock, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(lock.st_mode) &&
         lock.st_size > 0;
}

bool lock_undo_open(const std::string& path, const struct stat& target, std::string* bytes) {
  std::string folder = folder_of(path);
  int fd = held_lock_file(folder);
  bool held_here = fd >= 0;
  // Another description of the lock file than the held one: closing it
  // lets no flock go.
  if (!held_here) fd = open(join(folder, kLockFile).c_str(), O_RDONLY | kOpenLock);
  if (fd < 0) return false;
  struct stat lock, here;
  std::string record;
  bool found = fstat(fd, &lock) == 0 && lock.st_size > 0 && stat(folder.c_str(), &here) == 0 &&
               lock_undo_trusted(lock, here, target) && read_small_open(fd, &record) &&
               take_record(record, base_of(path), target, bytes);
  if (!held_here) close(fd);
  return found;
}

void restore_lock_undo(const std::string& folder) {
  struct stat lock, here;
  int fd = writable_lock(folder, &lock, &here);
  std::string record;
  if (fd < 0 || lock.st_size == 0 || !read_small_open(fd, &record)) return;
  std::string name = record_name(record);
  std::string path = join(folder, name);
  struct stat target;
  std::string old;
  if (!name.empty() && lstat(path.c_str(), &target) == 0 && lock_undo_trusted(lock, here, target) &&
      take_record(record, name, target, &old) && !put_back(path, old))
    return;  // kept, for readers and the next lock
  // Put back, or no copy to put back (cut short, of a file gone or replaced
  // since, or one a user who may not write the file could have made).
  overwrite(fd, "");
}

}  // namespace platform
