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
// What another user may have put into the folder is never trusted
// (disk_safety.h): links are followed only when they are the user's own or
// root's, only regular files are read or written, and nothing is opened in
// a way that could wait.
//
// Reading: a file is read whole into memory when it is opened (so that no
// read can wait or run on without end), and handed to the reader as a
// stream. While an undo copy stands beside the file, the copy is read.
//
// Replacing a file: the new contents go to a temporary file beside the old
// one, which is synced and then renamed over the old name, so that a kill
// or a full disk at any instant leaves the old file or the new one, each
// whole. The replacement keeps what the old file was:
//   - a symbolic link of the user's own, dangling or not, keeps being the
//     link: its target is written;
//   - the owner, group and mode of the old file are given to the new one
//     (cut to no more than those of the file its data goes with,
//     DataFile::like). A file made new takes the group and mode of that
//     file, and one made by root in another user's folder is given to that
//     user, the disk's owner. Where the owner cannot be
//     kept (another user's file in a folder shared by a group), the new
//     file is the writer's own, which is taken only when its group and
//     mode are kept and give everyone the rights they had: the old owner is
//     in the group, and the group's rights are the owner's;
//   - where the file has other hard links (kept only for a file of the
//     user's own or of the folder's owner), where its owner and rights
//     cannot be kept, or where the folder takes no new file (a read-only
//     folder with writable files, a sticky folder), the old file is
//     rewritten in place instead, recoverably: its undo copy first;
//   - another user's file under a name of the disk's data
//     (DataFile::owners_only) is never kept, linked or rewritten in place:
//     the writer's own file, which that user may not write, takes its place
//     by the rename, or the write is refused where the folder lets no
//     other user's file be replaced;
//   - a temporary file is only ever created new, under a name no other
//     writer can guess: an unnamed one (O_TMPFILE) linked under a fresh
//     name just before the rename, or, where the file system has none, one
//     opened with O_EXCL. A writer killed between the link and the rename
//     leaves its temporary file behind: the next write in that folder
//     removes it.
// Every error is reported to the caller, with its reason in disk_error().
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/disk_folder.h"
#include "platform/disk_safety.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace platform {

namespace {

constexpr int kOpenRead = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kOpenWrite = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The ending signals held for as long as a writer runs, on every path out.
struct EndingsHeldHere {
  HeldEndings held;
  EndingsHeldHere() { hold_endings(&held); }
  ~EndingsHeldHere() { let_endings_go(&held); }
  EndingsHeldHere(const EndingsHeldHere&) = delete;
  EndingsHeldHere& operator=(const EndingsHeldHere&) = delete;
};

// ---- reading ----------------------------------------------------------------

// A file's contents held in memory, read through a stdio stream.
struct MemoryFile {
  std::string bytes;
  size_t at = 0;
};

ssize_t memory_read(void* cookie, char* buffer, size_t size) {
  auto* file = static_cast<MemoryFile*>(cookie);
  size_t n = std::min(size, file->bytes.size() - file->at);
  std::memcpy(buffer, file->bytes.data() + file->at, n);
  file->at += n;
  return static_cast<ssize_t>(n);
}

int memory_close(void* cookie) {
  delete static_cast<MemoryFile*>(cookie);
  return 0;
}

FILE* memory_stream(std::string bytes) {
  auto* file = new MemoryFile{std::move(bytes), 0};
  cookie_io_functions_t calls{memory_read, nullptr, nullptr, memory_close};
  FILE* stream = fopencookie(file, "rb", calls);
  if (stream == nullptr) delete file;
  return stream;
}

}  // namespace

DiskOpen read_whole(int fd, const char* name, std::string* bytes) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    set_disk_error(name, errno);
    return DiskOpen::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    set_disk_error(name, 0, S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file (a pipe or a device)");
    return DiskOpen::kRefused;
  }
  if (static_cast<size_t>(info.st_size) > kMaxDiskFile) {
    set_disk_error(name, 0, "larger than any file of a disk");
    return DiskOpen::kRefused;
  }
  bytes->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      set_disk_error(name, errno);
      return DiskOpen::kUnreadable;
    }
    if (n == 0) return DiskOpen::kOpened;
    bytes->append(buffer, static_cast<size_t>(n));
    if (bytes->size() > kMaxDiskFile) {
      set_disk_error(name, 0, "larger than any file of a disk");
      return DiskOpen::kRefused;
    }
  }
}

namespace {

// Opens the file that path (links resolved) names for reading, or its undo
// copy while one stands for it.
int open_for_reading(const std::string& path) {
  struct stat file;
  if (lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
    std::string undo = undo_name(path);
    struct stat info;
    if (lstat(undo.c_str(), &info) == 0 && undo_trusted(info, file)) {
      int fd = open(undo.c_str(), kOpenRead);
      if (fd >= 0) return fd;
    }
  }
  return open(path.c_str(), kOpenRead);
}

// ---- writing ----------------------------------------------------------------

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
    std::string name = temporary_name(target);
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
    std::string name = temporary_name(target);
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

// Writes a whole file under a fresh temporary name beside target and renames
// it to name: the undo copy. False when the folder takes no new file there.
bool put_beside(const std::string& target, const std::string& name, const std::string& bytes, const struct stat& like) {
  NewFile file;
  if (!open_new_file(target, 0600, &file)) return false;
  // Readers who may read the file may read its undo copy, and nobody else:
  // kept in the writer's group, the copy gives that group no rights (the
  // file's readers then read the file).
  mode_t mode = like.st_mode & 0666;
  if (fchown(file.fd, static_cast<uid_t>(-1), like.st_gid) != 0) mode &= ~static_cast<mode_t>(S_IRWXG);
  bool ok = fchmod(file.fd, mode) == 0 && write_fully(file.fd, bytes.data(), bytes.size()) &&
            fsync(file.fd) == 0 && give_name(target, &file) && rename(file.name.c_str(), name.c_str()) == 0;
  if (!ok) {
    discard(&file);
    return false;
  }
  file.name.clear();
  close(file.fd);
  return sync_folder(folder_of(target));
}

// Rewrites the existing file in place, recoverably: the old contents are
// put aside whole first (beside the file; where the folder takes no new
// file, inside the disk's lock file held, or else in the user's state
// folder), the file is overwritten and synced,
// and only then is the undo copy removed. A failure puts the old contents
// back.
DiskWrite rewrite_in_place(const std::string& target, const char* name, const uint8_t* bytes, size_t size) {
  int fd = open(target.c_str(), kOpenWrite);
  if (fd < 0) {
    set_disk_error(name, errno);
    return DiskWrite::kCannotOpen;
  }
  struct stat info;
  std::string old;
  DiskOpen read = DiskOpen::kUnreadable;
  int reader = open(target.c_str(), kOpenRead);
  if (reader >= 0) {
    read = read_whole(reader, name, &old);
    close(reader);
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || read != DiskOpen::kOpened) {
    if (read == DiskOpen::kOpened) set_disk_error(name, errno);
    close(fd);
    return DiskWrite::kIoError;
  }
  std::string undo = undo_name(target);
  if (!lock_still_ours(folder_of(target), name)) {
    close(fd);
    return DiskWrite::kIoError;
  }
  bool beside = put_beside(target, undo, old, info);
  bool in_lock = !beside && lock_undo_write(target, info, old);
  if (!beside && !in_lock && !state_undo_write(target, info, old)) {
    set_disk_error(name, 0, "no room for the copy that a rewrite in place needs");
    close(fd);
    return DiskWrite::kIoError;
  }
  std::string contents(reinterpret_cast<const char*>(bytes), size);
  bool ours = lock_still_ours(folder_of(target), name);
  bool ok = ours && overwrite(fd, contents);
  int error = errno;
  if (!ok && ours && !overwrite(fd, old)) {
    // The file is torn and cannot be put back now: the undo copy stays, for
    // readers and for the next program that locks the disk.
    close(fd);
    set_disk_error(name, error);
    return DiskWrite::kIoError;
  }
  bool closed = close(fd) == 0;
  if (beside) {
    unlink(undo.c_str());
    sync_folder(folder_of(target));
  } else if (in_lock) {
    lock_undo_remove(folder_of(target));
  } else {
    state_undo_remove(info);
  }
  // A lock taken while the file was written may have let another writer
  // read the file meanwhile: its write is then not told done.
  if (!ours || !lock_still_ours(folder_of(target), name)) return DiskWrite::kIoError;
  if (!ok || !closed) {
    set_disk_error(name, ok ? errno : error);
    return DiskWrite::kIoError;
  }
  return DiskWrite::kDone;
}

// Whether giving the replacement the writer as its owner (the old owner
// cannot be kept) leaves everyone the rights they had: with the group and
// mode kept, the old owner is in the group and the group's rights are the
// owner's.
bool owner_may_change(const struct stat& old) {
  mode_t owner_bits = (old.st_mode >> 6) & 7;
  mode_t group_bits = (old.st_mode >> 3) & 7;
  return owner_bits == group_bits && user_in_group(old.st_uid, old.st_gid);
}

// The old file's owner and group for the new file; false when the new file
// can have neither them nor an owner that keeps everyone's rights.
bool take_owner(int fd, const struct stat& old) {
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  if (made.st_uid == old.st_uid && made.st_gid == old.st_gid) return true;
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return true;
  if (made.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) return false;
  return owner_may_change(old);
}

// The file that a new file's rights are taken from (like), when it is a
// regular file of the disk's (not another user's planted in its place).
bool model_file(const char* like, const struct stat* disk, struct stat* model) {
  if (like == nullptr) return false;
  std::string path = find_name(like);
  bool found = resolve_links(&path) == Resolved::kDone && lstat(path.c_str(), model) == 0 &&
               S_ISREG(model->st_mode) && (disk == nullptr || !foreign_owner(*model, *disk));
  clear_disk_error();
  return found;
}

// The mode of a file replaced, no more open than the file its data goes
// with (like): everyone else gets no more rights than on that file, and
// the group no more where it is that file's group too. Whoever may not
// write or read that file (the roster) cannot save or list anyway, so no
// right anyone uses is taken.
mode_t kept_mode(const struct stat& old, const char* like, const struct stat* disk) {
  mode_t mode = old.st_mode & 07777;
  struct stat model;
  if (!model_file(like, disk, &model)) return mode;
  mode &= ~(S_IRWXO & ~model.st_mode);
  if (old.st_gid == model.st_gid) mode &= ~(S_IRWXG & ~model.st_mode);
  return mode;
}

// The rights of a file made new, or of the writer's own file in place of a
// foreign one: the group and mode of the file it goes with (like), else the
// user's; made by root in another user's folder, that user's (the disk's
// owner goes on writing the disk's files). A group that cannot be given
// takes its rights with it; the foreign file's owner may not write it.
bool give_new_rights(int fd, const struct stat* disk, const char* like, const struct stat* foreign) {
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  mode_t mode = made.st_mode & 0777;
  gid_t group = made.st_gid;
  uid_t owner = static_cast<uid_t>(-1);
  struct stat model;
  bool modelled = model_file(like, disk, &model);
  if (modelled) {
    mode = model.st_mode & 0666;
    group = model.st_gid;
  }
  if (disk != nullptr && geteuid() == 0 && disk->st_uid != 0) {
    owner = disk->st_uid;
    if (!modelled) group = disk->st_gid;
  }
  if ((owner != static_cast<uid_t>(-1) || group != made.st_gid) && fchown(fd, owner, group) != 0) {
    // Kept in the writer's group: the rights meant for the other group go.
    mode &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (foreign != nullptr) {
    struct stat now;
    if (fstat(fd, &now) != 0) return false;
    now.st_mode = (now.st_mode & ~static_cast<mode_t>(07777)) | mode;
    if (user_may_write(foreign->st_uid, now)) mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  }
  return fchmod(fd, mode) == 0;
}

}  // namespace

void find_disk_file(const char* name, char* found, size_t size) {
  std::snprintf(found, size, "%s", find_name(name).c_str());
}

DiskOpen read_disk_file(const char* name, std::string* bytes) {
  bytes->clear();
  clear_disk_error();
  std::string path = find_name(name);
  switch (resolve_links(&path)) {
    case Resolved::kDone: break;
    case Resolved::kRefused: return DiskOpen::kRefused;
    case Resolved::kFailed: return DiskOpen::kUnreadable;
  }
  // An undo copy inside the disk's lock file, or in the user's own state
  // folder, stands for the file too (a rewrite in place cut short in a
  // folder that takes no new file).
  struct stat target;
  std::string kept;
  if (lstat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
      (state_undo_open(target, &kept) || lock_undo_open(path, target, &kept))) {
    *bytes = std::move(kept);
    return DiskOpen::kOpened;
  }
  int fd = open_for_reading(path);
  if (fd < 0) {
    int error = errno;
    set_disk_error(name, error == ELOOP ? 0 : error, "a symbolic link of another user's, not followed");
    if (error == ENOENT || error == ENOTDIR) return DiskOpen::kMissing;
    return error == ELOOP ? DiskOpen::kRefused : DiskOpen::kUnreadable;
  }
  DiskOpen read = read_whole(fd, name, bytes);
  close(fd);
  return read;
}

DiskOpen open_disk_file(const char* name, FILE** file) {
  *file = nullptr;
  std::string bytes;
  DiskOpen read = read_disk_file(name, &bytes);
  if (read != DiskOpen::kOpened) return read;
  *file = memory_stream(std::move(bytes));
  if (*file == nullptr) {
    set_disk_error(name, errno);
    return DiskOpen::kUnreadable;
  }
  return DiskOpen::kOpened;
}

bool remove_disk_file(const char* name) {
  clear_disk_error();
  std::string path = find_name(name);
  if (!lock_still_ours(folder_of(path), name)) return false;
  if (unlink(path.c_str()) != 0) {
    set_disk_error(name, errno);
    return false;
  }
  // An undo copy of a file that is gone would stand for it no more.
  remove_own_undo(path);
  return lock_still_ours(folder_of(path), name);
}

DiskWrite replace_disk_file(const char* name, const void* data, size_t size, const DataFile& rules) {
  // What is shown is written: an ending signal from outside that comes
  // once the screen below is shown waits until the file is replaced whole.
  EndingsHeldHere held;
  // The PC's screen is always on display: what the program drew before the
  // write (the answer just typed, its box) is shown while the disk works,
  // however long the syncs take, not only at the next key.
  show_screen();
  clear_disk_error();
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string target = find_name(name);
  switch (resolve_links(&target)) {
    case Resolved::kDone: break;
    case Resolved::kRefused:
    case Resolved::kFailed: return DiskWrite::kCannotOpen;
  }
  std::string folder = folder_of(target);
  if (!lock_still_ours(folder, name)) return DiskWrite::kIoError;
  // A file a killed writer left half rewritten is put back first, so that
  // its undo copy can never stand for the file written now.
  if (!restore_file(target)) {
    set_disk_error(name, errno);
    return DiskWrite::kIoError;
  }
  struct stat old;
  bool exists = lstat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) {
    set_disk_error(name, errno);
    return DiskWrite::kCannotOpen;
  }
  if (exists && !S_ISREG(old.st_mode)) {
    set_disk_error(name, 0, S_ISLNK(old.st_mode) ? "a symbolic link of another user's, not followed"
                                                : "not a regular file (a pipe, a device or a folder)");
    return DiskWrite::kCannotOpen;
  }
  struct stat disk;
  bool disk_known = stat(folder.c_str(), &disk) == 0;
  // Another user's file under a name of the disk's data is no file of the
  // disk's: it is replaced by the writer's own, whole, or not written at all.
  bool foreign = exists && rules.owners_only && disk_known && foreign_owner(old, disk);
  if (foreign && !may_replace_in(folder, disk)) {
    set_foreign_error(name, old);
    return DiskWrite::kCannotOpen;
  }
  // The old file is kept as it is (owner, rights, links) only when it is
  // the disk's.
  bool keep = exists && !foreign;
  // Where opening the old file for writing would fail, replacing it fails too.
  if (keep && access(target.c_str(), W_OK) != 0) {
    set_disk_error(name, errno);
    return DiskWrite::kCannotOpen;
  }
  if (keep && old.st_nlink > 1) {
    // Other names of the file are kept only for a file of the writer's own
    // or of the disk's owner: a link to anyone else's file is dropped, and
    // that file left alone.
    if (old.st_uid == geteuid() || (disk_known && old.st_uid == disk.st_uid))
      return rewrite_in_place(target, name, bytes, size);
  }

  remove_stale_temporaries(folder);
  NewFile file;
  if (!open_new_file(target, keep ? (old.st_mode & 07777) : 0666, &file)) {
    if (keep) return rewrite_in_place(target, name, bytes, size);
    set_disk_error(name, errno);
    return DiskWrite::kCannotOpen;
  }
  if (!keep) {
    if (!give_new_rights(file.fd, disk_known ? &disk : nullptr, rules.like, foreign ? &old : nullptr)) {
      set_disk_error(name, errno);
      discard(&file);
      return DiskWrite::kIoError;
    }
  } else if (!take_owner(file.fd, old) ||
             fchmod(file.fd, kept_mode(old, rules.like, disk_known ? &disk : nullptr)) != 0) {
    discard(&file);
    return rewrite_in_place(target, name, bytes, size);
  }
  if (!write_fully(file.fd, bytes, size) || fsync(file.fd) != 0) {
    set_disk_error(name, errno);
    discard(&file);
    return DiskWrite::kIoError;
  }
  if (!give_name(target, &file)) {
    int error = errno;
    discard(&file);
    if (keep) return rewrite_in_place(target, name, bytes, size);
    set_disk_error(name, error);
    return DiskWrite::kCannotOpen;
  }
  if (!lock_still_ours(folder, name)) {
    discard(&file);
    return DiskWrite::kIoError;
  }
  if (rename(file.name.c_str(), target.c_str()) != 0) {
    int error = errno;
    discard(&file);
    // A sticky folder lets no other user's file be replaced.
    if (keep && (error == EPERM || error == EACCES)) return rewrite_in_place(target, name, bytes, size);
    if (foreign && (error == EPERM || error == EACCES)) {
      set_foreign_error(name, old);
      return DiskWrite::kCannotOpen;
    }
    set_disk_error(name, error);
    return DiskWrite::kIoError;
  }
  file.name.clear();
  bool closed = close(file.fd) == 0;
  int error = errno;
  file.fd = -1;
  if (!closed || !sync_folder(folder)) {
    set_disk_error(name, closed ? errno : error);
    return DiskWrite::kIoError;
  }
  // As for a rewrite: a lock taken from under the rename is no lock it was
  // made under.
  return lock_still_ours(folder, name) ? DiskWrite::kDone : DiskWrite::kIoError;
}

bool foreign_file_stays(const char* name) {
  clear_disk_error();
  std::string target = find_name(name);
  if (resolve_links(&target) != Resolved::kDone) {
    clear_disk_error();
    return false;
  }
  std::string folder = folder_of(target);
  struct stat file, disk;
  if (lstat(target.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || stat(folder.c_str(), &disk) != 0 ||
      !foreign_owner(file, disk) || may_replace_in(folder, disk))
    return false;
  set_foreign_error(name, file);
  return true;
}

}  // namespace platform
