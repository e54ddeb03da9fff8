// The rules the disk's files and the disk's lock share: names, links,
// rights, undo copies and temporary files (disk_safety.h says why).
#include "platform/disk_safety.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr int kMaxLinks = 40;  // symbolic links followed, as the kernel does
constexpr char kTempTag[] = ".sciscore-";
constexpr char kTempEnd[] = ".tmp";
constexpr char kUndoEnd[] = ".sciscore-undo";
// A temporary file of another machine's writer is taken for a dead one's
// only when it is this old: a writer holds its temporary file for the
// length of one write.
constexpr time_t kForeignTemporaryAge = 15 * 60;

std::string disk_error_text;

std::string this_host() {
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  return host;
}

// The first letters and digits of a machine's name, at most limit of them.
std::string name_letters(const std::string& host, size_t limit) {
  std::string letters;
  for (char c : host) {
    if (letters.size() >= limit) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) letters += c;
  }
  return letters;
}

bool process_gone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

bool ends_with(const std::string& text, const char* end) {
  size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Random bytes from the kernel. Where it has none to give, the clock, the
// process and the address space stand in: a temporary name made from them
// is still taken only when O_EXCL finds it free.
void random_bytes(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t taken = getrandom(out + got, n - got, 0);
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) break;
    got += static_cast<size_t>(taken);
  }
  if (got == n) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^ static_cast<unsigned long long>(getpid()) ^
                           reinterpret_cast<uintptr_t>(&now);
  for (; got < n; ++got) {
    mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    out[got] = static_cast<unsigned char>(mix >> 33);
  }
}

}  // namespace

unsigned long long fnv1a(const std::string& bytes) {
  unsigned long long hash = 14695981039346656037ULL;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

std::string host_tag(const std::string& host) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", fnv1a(host));
  return name_letters(host, 12) + "x" + digits;
}

std::string old_host_tag(const std::string& host) {
  std::string tag = name_letters(host, 24);
  return tag.empty() ? "host" : tag;
}

bool user_in_group(uid_t uid, gid_t gid) {
  if (uid == geteuid()) {
    if (getegid() == gid) return true;
    int n = getgroups(0, nullptr);
    if (n > 0) {
      std::vector<gid_t> groups(static_cast<size_t>(n));
      n = getgroups(n, groups.data());
      for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    }
    return false;
  }
  struct passwd* user = getpwuid(uid);
  if (user == nullptr) return false;
  if (user->pw_gid == gid) return true;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &n) < 0) return false;
  }
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

bool read_small_open(int fd, std::string* bytes) {
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) <= kMaxDiskFile;
  bytes->clear();
  char buffer[8192];
  while (ok) {
    ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    if (bytes->size() > kMaxDiskFile) ok = false;
  }
  return ok;
}

namespace {

// Reads a whole regular file of at most kMaxDiskFile bytes.
bool read_small(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = read_small_open(fd, bytes);
  close(fd);
  return ok;
}

}  // namespace

bool overwrite(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
}

bool put_back(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && overwrite(fd, bytes);
  if (close(fd) != 0) ok = false;
  return ok;
}

bool take_undo_head(std::string* bytes, std::string* path) {
  constexpr size_t kMarkLength = sizeof kUndoMark - 1;
  if (bytes->compare(0, kMarkLength, kUndoMark) != 0) return false;
  size_t path_end = bytes->find('\0', kMarkLength);
  if (path_end == std::string::npos) return false;
  *path = bytes->substr(kMarkLength, path_end - kMarkLength);
  bytes->erase(0, path_end + 1);
  return true;
}

namespace {

// The undo copies of the user's state folder, by the device and inode of
// the files they belong to.
std::string state_undo_path(const struct stat& target) {
  std::string folder = state_folder();
  if (folder.empty()) return "";
  char name[96];
  std::snprintf(name, sizeof name, "undo-%llx-%llx", static_cast<unsigned long long>(target.st_dev),
                static_cast<unsigned long long>(target.st_ino));
  return join(folder, name);
}

// Whether the file has been changed since the undo copy at record was made
// for it, by more than the rewrite the copy was made for (which follows it
// within moments): another program's write in place since, which the copy
// must never undo. Only this user's programs see the state folder.
constexpr time_t kRewriteMoments = 10;
bool changed_since(const struct stat& target, const std::string& record) {
  struct stat made;
  return stat(record.c_str(), &made) != 0 || target.st_ctime > made.st_mtime + kRewriteMoments;
}

// Puts back the file that the state folder's undo copy (at record) was made
// for, when it is in the folder (any folder for ""), and removes the copy.
void restore_state_undo(const std::string& record, const std::string& folder) {
  std::string bytes;
  std::string path;
  if (!read_small(record, &bytes) || !take_undo_head(&bytes, &path)) return;
  if (!folder.empty()) {
    struct stat here, there;
    if (stat(folder.c_str(), &here) != 0 || stat(folder_of(path).c_str(), &there) != 0 ||
        here.st_dev != there.st_dev || here.st_ino != there.st_ino)
      return;
  }
  struct stat target;
  if (lstat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode) || state_undo_path(target) != record ||
      changed_since(target, record)) {
    // The file has gone, is another now, or was written since: nothing to
    // put back.
    unlink(record.c_str());
    return;
  }
  if (put_back(path, bytes)) unlink(record.c_str());
}

}  // namespace

void set_disk_error(const std::string& name, int errno_value, const char* sentence) {
  disk_error_text = base_of(name) + ": " + (errno_value != 0 ? std::strerror(errno_value) : sentence);
}

void clear_disk_error() { disk_error_text.clear(); }

const char* disk_error() { return disk_error_text.c_str(); }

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

Resolved resolve_links(std::string* path) {
  std::string given = *path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat info;
    if (lstat(path->c_str(), &info) != 0) {
      if (errno == ENOENT) return Resolved::kDone;
      set_disk_error(given, errno);
      return Resolved::kFailed;
    }
    if (!S_ISLNK(info.st_mode)) return Resolved::kDone;
    // The kernel's rule for links in shared folders, made the rule of every
    // folder: only the user's own links and root's are followed.
    if (info.st_uid != geteuid() && info.st_uid != 0) {
      set_disk_error(given, 0, "a symbolic link of another user's, not followed");
      return Resolved::kRefused;
    }
    char target[4096];
    ssize_t n = readlink(path->c_str(), target, sizeof target - 1);
    if (n <= 0) {
      set_disk_error(given, n < 0 ? errno : ENOENT);
      return Resolved::kFailed;
    }
    target[n] = 0;
    *path = target[0] == '/' ? std::string(target) : join(folder_of(*path), target);
  }
  set_disk_error(given, ELOOP);
  return Resolved::kFailed;
}

bool user_may_write(uid_t uid, const struct stat& file) {
  if (uid == 0) return true;
  if (uid == file.st_uid) return (file.st_mode & S_IWUSR) != 0;
  if (user_in_group(uid, file.st_gid)) return (file.st_mode & S_IWGRP) != 0;
  return (file.st_mode & S_IWOTH) != 0;
}

bool foreign_owner(const struct stat& file, const struct stat& disk) {
  uid_t owner = file.st_uid;
  if (owner == geteuid() || owner == 0 || owner == disk.st_uid) return false;
  return !((disk.st_mode & S_IWGRP) != 0 && user_in_group(owner, disk.st_gid));
}

bool may_replace_in(const std::string& folder, const struct stat& disk) {
  if (access(folder.c_str(), W_OK | X_OK) != 0) return false;
  // A sticky folder lets only the folder's owner (and root) replace another
  // user's file.
  return (disk.st_mode & S_ISVTX) == 0 || geteuid() == 0 || geteuid() == disk.st_uid;
}

std::string user_name(uid_t uid) {
  struct passwd* user = getpwuid(uid);
  return user != nullptr ? user->pw_name : std::to_string(uid);
}

void set_foreign_error(const std::string& name, const struct stat& file) {
  set_disk_error(name, 0, ("another user's (" + user_name(file.st_uid) + ")").c_str());
}

std::string undo_name(const std::string& target) {
  return join(folder_of(target), "." + base_of(target) + kUndoEnd);
}

bool undo_trusted(const struct stat& info, const struct stat& target) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && static_cast<size_t>(info.st_size) <= kMaxDiskFile &&
         S_ISREG(target.st_mode) && user_may_write(info.st_uid, target);
}

void remove_own_undo(const std::string& target) {
  std::string undo = undo_name(target);
  struct stat info;
  if (lstat(undo.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) unlink(undo.c_str());
}

bool restore_file(const std::string& target) {
  struct stat file;
  if (lstat(target.c_str(), &file) != 0) {
    // The file has gone since (a delete): its old contents with it.
    if (errno == ENOENT) remove_own_undo(target);
    return true;
  }
  if (!S_ISREG(file.st_mode)) return true;
  std::string undo = undo_name(target);
  struct stat info;
  if (lstat(undo.c_str(), &info) == 0 && undo_trusted(info, file)) {
    std::string bytes;
    if (!read_small(undo, &bytes) || !put_back(target, bytes)) return false;
    unlink(undo.c_str());
    return sync_folder(folder_of(target));
  }
  restore_lock_undo(folder_of(target));
  std::string record = state_undo_path(file);
  if (!record.empty() && access(record.c_str(), F_OK) == 0) restore_state_undo(record, "");
  return true;
}

void restore_undone(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir != nullptr) {
    std::vector<std::string> targets;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > sizeof kUndoEnd && name[0] == '.' && ends_with(name, kUndoEnd))
        targets.push_back(join(folder, name.substr(1, name.size() - 1 - (sizeof kUndoEnd - 1))));
    }
    closedir(dir);
    for (const std::string& target : targets) restore_file(target);
  }
  restore_lock_undo(folder);
  for (const std::string& record : state_undo_records()) restore_state_undo(record, folder);
}

std::vector<std::string> state_undo_records() {
  std::vector<std::string> names;
  std::string state = state_folder();
  DIR* records = state.empty() ? nullptr : opendir(state.c_str());
  if (records == nullptr) return names;
  while (dirent* entry = readdir(records))
    if (std::strncmp(entry->d_name, "undo-", 5) == 0) names.push_back(join(state, entry->d_name));
  closedir(records);
  return names;
}

bool state_undo_open(const struct stat& target, std::string* bytes) {
  std::string record = state_undo_path(target);
  std::string path;
  return !record.empty() && !changed_since(target, record) && read_small(record, bytes) &&
         take_undo_head(bytes, &path);
}

bool state_undo_write(const std::string& given, const struct stat& target, const std::string& old) {
  std::string record = state_undo_path(target);
  if (record.empty()) return false;
  // The file's whole path, so that the copy is put back from any folder.
  std::string path = given;
  if (path.empty() || path[0] != '/') {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return false;
    path = join(here, given);
  }
  std::string folder = folder_of(record);
  // The state folder is made as the user's own, readable by nobody else.
  std::string parent = folder_of(folder);
  mkdir(folder_of(parent).c_str(), 0700);
  mkdir(parent.c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  std::string temporary = temporary_name(record);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string contents = std::string(kUndoMark) + path + '\0' + old;
  bool ok = write_fully(fd, contents.data(), contents.size()) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temporary.c_str(), record.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return sync_folder(folder);
}

void state_undo_remove(const struct stat& target) {
  std::string record = state_undo_path(target);
  if (!record.empty() && unlink(record.c_str()) == 0) sync_folder(folder_of(record));
}

void remove_stale_temporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::string host = this_host();
  std::string own_tag = host_tag(host);
  std::string old_tag = old_host_tag(host);
  time_t now = std::time(nullptr);
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name[0] != '.' || !ends_with(name, kTempEnd)) continue;
    size_t tag = name.rfind(kTempTag);
    if (tag == std::string::npos) continue;
    // <host>-<pid>-<random> (the host's tag as earlier versions made it
    // counts as this machine's too), or <pid>-<n> as the first versions
    // named them (always this machine's).
    std::string rest = name.substr(tag + sizeof kTempTag - 1, name.size() - tag - (sizeof kTempTag - 1) - (sizeof kTempEnd - 1));
    size_t first = rest.find('-');
    if (first == std::string::npos) continue;
    size_t second = rest.find('-', first + 1);
    std::string named = rest.substr(0, first);
    bool ours = second == std::string::npos || named == own_tag || named == old_tag;
    const char* digits = second == std::string::npos ? rest.c_str() : rest.c_str() + first + 1;
    char* end = nullptr;
    long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-') continue;
    std::string path = join(folder, name);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if ((ours && process_gone(pid)) || now - info.st_mtime > kForeignTemporaryAge) stale.push_back(path);
  }
  closedir(dir);
  for (const std::string& path : stale) unlink(path.c_str());
}

std::string temporary_name(const std::string& target) {
  static const std::string host = host_tag(this_host());
  unsigned char random[6];
  random_bytes(random, sizeof random);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char tail[64];
  int n = std::snprintf(tail, sizeof tail, "%s%s-%ld-", kTempTag, host.c_str(), static_cast<long>(getpid()));
  for (unsigned char byte : random) tail[n++] = kLetters[byte % 36];
  tail[n] = 0;
  return join(folder_of(target), "." + base_of(target) + tail + kTempEnd);
}

void random_token(char* out, size_t digits) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char bytes[64];
  size_t need = (digits + 1) / 2;
  if (need > sizeof bytes) need = sizeof bytes;
  random_bytes(bytes, need);
  size_t i = 0;
  for (; i < digits && i / 2 < need; ++i) out[i] = kHex[(bytes[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 15];
  out[i] = 0;
}

bool sync_folder(const std::string& folder) {
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;
  int synced = fsync(dir);
  int error = errno;
  close(dir);
  return synced == 0 || error == EINVAL;
}

std::string state_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return join(state, "sciscore");
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    struct passwd* user = getpwuid(geteuid());
    if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] != '/') return "";
    home = user->pw_dir;
  }
  return join(join(join(home, ".local"), "state"), "sciscore");
}

}  // namespace platform
