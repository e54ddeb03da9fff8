// The files of the disk in the drive, as DOS keeps them.
//
// Names: the programs name a file by its bare name on the disk in the drive
// (the current folder), or by a path whose last part is the name. DOS names
// are case-insensitive, so a name finds its file whatever the case of its
// letters (SMANG.TXT, Sci1.Dat for smang.txt, sci1.dat): the exact spelling
// when that file exists, else the first name of the folder that differs
// only in the case of ASCII letters. A file that does not exist yet gets the
// name as the program spells it.
//
// Replacing a file: the new contents go to a temporary file beside the old
// one, which is synced and then renamed over the old name, so that a kill
// or a full disk at any instant leaves the old file or the new one, each
// whole. The replacement keeps what the old file was:
//   - a symbolic link, dangling or not, keeps being the link: its target is
//     written;
//   - the owner, group and mode of the old file are given to the new one
//     (and a file made new by root in another user's folder is given to
//     that user, the disk's owner);
//     where that cannot be done (another user's file), where the file has
//     other hard links, or where the folder takes no new file (a read-only
//     folder with writable files, a sticky folder), the old file is
//     rewritten in place instead (truncated, written, synced), as DOS did;
//   - a temporary file is only ever created new: an unnamed one (O_TMPFILE)
//     linked under a fresh name just before the rename, or, where the file
//     system has none, one opened with O_EXCL; a file or link planted under
//     a temporary name never takes the write. A writer killed between the
//     link and the rename leaves its temporary file behind: the next write
//     in that folder removes the temporary files of processes that are gone.
// Every error is reported to the caller.
//
// Locks: a file (the roster) can be locked for the length of a read and
// write, against the same lock taken by another program on this or another
// terminal sharing the folder.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/platform.h"

namespace platform {

namespace {

// The marks of a temporary file's name: ".<name>.sciscore-<pid>-<n>.tmp".
constexpr char kTempTag[] = ".sciscore-";
constexpr char kTempEnd[] = ".tmp";
constexpr int kMaxLinks = 40;  // symbolic links followed, as the kernel does

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The name a DOS name finds in its folder: itself when such an entry exists
// (a dangling link included), else an entry differing only in case, else
// the name as given.
std::string find_name(const char* name) {
  std::string path = name;
  struct stat info;
  if (lstat(name, &info) == 0) return path;
  std::string folder = folder_of(path);
  std::string base = base_of(path);
  if (base.empty()) return path;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return path;
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, base.c_str()) == 0 && (found.empty() || std::strcmp(entry->d_name, found.c_str()) < 0))
      found = entry->d_name;
  }
  closedir(dir);
  return found.empty() ? path : join(folder, found);
}

// The file that writing to path reaches: path itself, or the end of the
// chain of symbolic links it starts, whether that end exists or not.
bool follow_links(std::string& path) {
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    path = target[0] == '/' ? std::string(target) : join(folder_of(path), target);
  }
  errno = ELOOP;
  return false;
}

// Syncs the folder, so that a rename or a new name reaches the disk with
// it. A file system that cannot sync a folder (EINVAL) has nothing to do.
bool sync_folder(const std::string& folder) {
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;
  int synced = fsync(dir);
  int error = errno;
  close(dir);
  return synced == 0 || error == EINVAL;
}

bool process_gone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Removes the temporary files that writers now gone left in the folder.
void remove_stale_temporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    size_t length = std::strlen(name);
    if (name[0] != '.' || length < sizeof kTempEnd || std::strcmp(name + length - (sizeof kTempEnd - 1), kTempEnd) != 0)
      continue;
    const char* tag = std::strstr(name, kTempTag);
    if (tag == nullptr) continue;
    char* end = nullptr;
    long pid = std::strtol(tag + sizeof kTempTag - 1, &end, 10);
    if (end == nullptr || *end != '-' || !process_gone(pid)) continue;
    std::string path = join(folder, name);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(path.c_str());
  }
  closedir(dir);
}

std::string temporary_name(const std::string& target, int attempt) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "%s%ld-%d%s", kTempTag, static_cast<long>(getpid()), attempt, kTempEnd);
  return join(folder_of(target), "." + base_of(target) + tail);
}

// A new file that will replace target: its descriptor, and its name once it
// has one (an unnamed file gets it in give_name).
struct NewFile {
  int fd = -1;
  bool unnamed = false;
  std::string name;
};

// Opens the new file in the target's folder. False when the folder takes no
// new file.
bool open_new_file(const std::string& target, mode_t mode, NewFile* file) {
  std::string folder = folder_of(target);
  file->fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (file->fd >= 0) {
    file->unnamed = true;
    return true;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(target, attempt);
    file->fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file->fd >= 0) {
      file->name = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Gives an unnamed new file a fresh name beside the target, never taking
// over an existing name.
bool give_name(const std::string& target, NewFile* file) {
  if (!file->unnamed) return true;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", file->fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(target, attempt);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file->name = name;
      file->unnamed = false;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void discard(NewFile* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
  if (!file->name.empty()) unlink(file->name.c_str());
  file->name.clear();
}

// Rewrites the existing file in place: truncated, written, synced.
DiskWrite rewrite_in_place(const std::string& target, const uint8_t* bytes, size_t size) {
  int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return DiskWrite::kCannotOpen;
  bool ok = ftruncate(fd, 0) == 0 && write_fully(fd, bytes, size) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  return ok ? DiskWrite::kDone : DiskWrite::kIoError;
}

}  // namespace

void find_disk_file(const char* name, char* found, size_t size) {
  std::snprintf(found, size, "%s", find_name(name).c_str());
}

FILE* open_disk_file(const char* name) {
  // A name that opens as given is the one find_name would give; only one
  // that is not there is looked for in other cases.
  FILE* file = std::fopen(name, "rb");
  if (file != nullptr || errno != ENOENT) return file;
  std::string path = find_name(name);
  return std::fopen(path.c_str(), "rb");
}

bool remove_disk_file(const char* name) {
  std::string path = find_name(name);
  return unlink(path.c_str()) == 0;
}

DiskWrite replace_disk_file(const char* name, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string target = find_name(name);
  if (!follow_links(target)) return DiskWrite::kCannotOpen;
  std::string folder = folder_of(target);
  struct stat old;
  bool exists = stat(target.c_str(), &old) == 0;
  // Where opening the old file for writing would fail, replacing it fails too.
  if (exists && (!S_ISREG(old.st_mode) || access(target.c_str(), W_OK) != 0)) return DiskWrite::kCannotOpen;
  if (exists && old.st_nlink > 1) return rewrite_in_place(target, bytes, size);

  remove_stale_temporaries(folder);
  NewFile file;
  if (!open_new_file(target, exists ? (old.st_mode & 07777) : 0666, &file)) {
    if (exists) return rewrite_in_place(target, bytes, size);
    return DiskWrite::kCannotOpen;
  }
  if (!exists) {
    // A new file belongs to the disk's owner, as the files beside it do:
    // one made by root in another user's folder is given to that user, so
    // that the owner can go on writing it. Another user can give no file
    // away, and keeps it.
    struct stat disk;
    if (stat(folder.c_str(), &disk) == 0 && disk.st_uid != geteuid() && geteuid() == 0 &&
        fchown(file.fd, disk.st_uid, disk.st_gid) != 0) {
      // Kept as root's: the file is written all the same.
    }
  }
  if (exists) {
    // The new file takes the old one's owner, group and mode; where it
    // cannot, the old file is kept and rewritten.
    struct stat made;
    bool same_owner = fstat(file.fd, &made) == 0 && made.st_uid == old.st_uid && made.st_gid == old.st_gid;
    if (!same_owner && fchown(file.fd, old.st_uid, old.st_gid) != 0) {
      discard(&file);
      return rewrite_in_place(target, bytes, size);
    }
    if (fchmod(file.fd, old.st_mode & 07777) != 0) {
      discard(&file);
      return rewrite_in_place(target, bytes, size);
    }
  }
  if (!write_fully(file.fd, bytes, size) || fsync(file.fd) != 0) {
    discard(&file);
    return DiskWrite::kIoError;
  }
  if (!give_name(target, &file)) {
    discard(&file);
    return exists ? rewrite_in_place(target, bytes, size) : DiskWrite::kCannotOpen;
  }
  if (rename(file.name.c_str(), target.c_str()) != 0) {
    int error = errno;
    discard(&file);
    // A sticky folder lets no other user's file be replaced.
    if (exists && (error == EPERM || error == EACCES)) return rewrite_in_place(target, bytes, size);
    return DiskWrite::kIoError;
  }
  file.name.clear();
  bool closed = close(file.fd) == 0;
  file.fd = -1;
  if (!closed || !sync_folder(folder)) return DiskWrite::kIoError;
  return DiskWrite::kDone;
}

bool lock_disk_file(const char* name, DiskLock* lock) {
  lock->fd = -1;
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = find_name(name);
    if (!follow_links(path)) return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // The lock holds the file as it was opened; a writer that replaced it
    // meanwhile left another file under the name, which is locked anew.
    struct stat held, now;
    if (locked == 0 && fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      lock->fd = fd;
      return true;
    }
    close(fd);
    if (locked != 0) return false;
  }
  return false;
}

void unlock_disk_file(DiskLock* lock) {
  if (lock->fd >= 0) close(lock->fd);
  lock->fd = -1;
}

}  // namespace platform
