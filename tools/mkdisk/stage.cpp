// Staging and committing: the staging folder, its undoing on a failure, and
// the renames that put a disk's files in place.
#include "tools/mkdisk/stage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mkdisk {
namespace {

// Removes the folder name of dir_fd and everything below it (a staging
// folder of this tool's own: no link in it is followed).
void remove_tree(int dir_fd, const std::string& name) {
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* dir = fdopendir(fd)) {
      while (dirent* entry = readdir(dir)) {
        std::string inner = entry->d_name;
        if (inner == "." || inner == "..") continue;
        if (unlinkat(fd, inner.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) remove_tree(fd, inner);
      }
      closedir(dir);
    } else {
      close(fd);
    }
  }
  unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
}

// The stage being made, which fail_made takes back: none before open_stage
// and none once commit_stage has put it in place.
Stage* current_stage = nullptr;

// Takes back what the stage has done: the entries renamed into an existing
// folder, and the staging folder.
void undo_stage(Stage* stage) {
  for (const std::string& name : stage->moved)
    if (unlinkat(stage->parent_fd, name.c_str(), 0) != 0) remove_tree(stage->parent_fd, name);
  stage->moved.clear();
  if (stage->fd >= 0) close(stage->fd);
  stage->fd = -1;
  if (!stage->name.empty()) remove_tree(stage->parent_fd, stage->name);
  stage->name.clear();
}

// Makes a folder and the folders above it that are missing, as mkdir -p.
void make_folders(const std::string& folder) {
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string part = folder.substr(0, end);
    // "a/" of "a//b" or of a trailing slash is the folder made just before.
    bool ends_in_slash = !part.empty() && part.back() == '/';
    if (!ends_in_slash && !part.empty() && mkdir(part.c_str(), 0755) != 0) {
      if (errno != EEXIST) fail("cannot make " + part + ": " + std::strerror(errno));
      struct stat st;
      if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(part + " is not a folder");
    }
    if (end == std::string::npos) return;
  }
}

// Warns when the folder the disk's names go into (the target, or the
// folder above a new one) lets every user remove or replace any file of it:
// writable by all, and not sticky.
void warn_open_folder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0) return;
  std::fprintf(stderr,
               "%s: warning: %s is writable by every user and not sticky: anyone may remove or replace the "
               "disk's files and its lock (chmod +t it, or use a folder of a group of teachers; see sciscore(7))\n",
               kTool, folder.c_str());
}

}  // namespace

[[noreturn]] void fail_made(const std::string& message) {
  if (current_stage != nullptr) {
    undo_stage(current_stage);
    current_stage = nullptr;
    fail(message + "; nothing was written");
  }
  fail(message);
}

std::string listed(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

void open_stage(const std::string& folder, Stage* stage) {
  stage->target = folder;
  std::string path = folder;
  std::string parent;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != geteuid() && st.st_uid != 0)
    fail(folder + " is a symbolic link of another user's; nothing was written");
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) fail(folder + " is not a folder");
    stage->parent_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stage->parent_fd < 0) fail("cannot read " + folder + ": " + std::strerror(errno));
    warn_open_folder(path);
    std::vector<std::string> found = entries_where(stage->parent_fd, holds_data);
    if (!found.empty())
      fail(folder + " already holds a disk's data (" + listed(found) +
           "); nothing was written. Make the disk in an empty folder, or remove those files first.");
    stage->inside = true;
  } else {
    if (errno != ENOENT && errno != ENOTDIR) fail("cannot make " + folder + ": " + std::strerror(errno));
    size_t slash = path.find_last_of('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    stage->base = slash == std::string::npos ? path : path.substr(slash + 1);
    make_folders(parent);
    warn_open_folder(parent);
    stage->parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stage->parent_fd < 0) fail("cannot make " + folder + ": " + std::strerror(errno));
  }
  // A fresh name, made as mkdtemp makes it, in the folder the stage goes to.
  std::string made = stage->inside ? path + "/.sciscore-mkdisk-XXXXXX"
                                   : parent + "/." + stage->base + ".sciscore-mkdisk-XXXXXX";
  if (mkdtemp(made.data()) == nullptr) fail("cannot make " + folder + ": " + std::strerror(errno));
  stage->name = made.substr(made.find_last_of('/') + 1);
  current_stage = stage;
  stage->fd = openat(stage->parent_fd, stage->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (stage->fd < 0) fail_made("cannot make " + folder + ": " + std::strerror(errno));
}

void write_pieces(int dir_fd, const std::string& where, const std::vector<Piece>& pieces, const DiskRights& rights) {
  for (const Piece& piece : pieces) {
    std::string path = where + "/" + piece.name;
    int fd = openat(dir_fd, piece.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail_made("cannot write " + path + ": " + std::strerror(errno));
    size_t at = 0;
    while (at < piece.bytes.size()) {
      ssize_t n = write(fd, piece.bytes.data() + at, piece.bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int error = n < 0 ? errno : ENOSPC;
        close(fd);
        fail_made("cannot write " + path + ": " + std::strerror(error));
      }
      at += static_cast<size_t>(n);
    }
    if (!give_rights(fd, rights, piece.mode)) {
      int error = errno;
      close(fd);
      fail_made("cannot set the mode of " + path + ": " + std::strerror(error));
    }
    if (fsync(fd) != 0 || close(fd) != 0) fail_made("cannot write " + path + ": " + std::strerror(errno));
  }
}

void commit_stage(Stage* stage, const std::vector<Piece>& entries, const DiskRights& rights) {
  if (fsync(stage->fd) != 0) fail_made("cannot write " + stage->target + ": " + std::strerror(errno));
  if (stage->inside) {
    for (const Piece& entry : entries) {
      if (renameat2(stage->fd, entry.name.c_str(), stage->parent_fd, entry.name.c_str(),
                    entry.data ? RENAME_NOREPLACE : 0) != 0) {
        int error = errno;
        if (error == EEXIST) fail_made(stage->target + "/" + entry.name + " was made by another program meanwhile");
        fail_made("cannot write " + stage->target + "/" + entry.name + ": " + std::strerror(error));
      }
      stage->moved.push_back(entry.name);
    }
    stage->moved.clear();
    close(stage->fd);
    stage->fd = -1;
    unlinkat(stage->parent_fd, stage->name.c_str(), AT_REMOVEDIR);
  } else {
    if (!give_rights(stage->fd, rights, rights.folder))
      fail_made("cannot set the mode of " + stage->target + ": " + std::strerror(errno));
    // The staging folder is renamed only while its name is still the folder
    // made here (nobody has put anything in its place).
    struct stat held, named;
    if (fstat(stage->fd, &held) != 0 || fstatat(stage->parent_fd, stage->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
      fail_made(stage->target + ": the folder being made was moved by another program");
    if (renameat2(stage->parent_fd, stage->name.c_str(), stage->parent_fd, stage->base.c_str(), RENAME_NOREPLACE) != 0) {
      int error = errno;
      if (error == EEXIST) fail_made(stage->target + " was made by another program meanwhile");
      fail_made("cannot make " + stage->target + ": " + std::strerror(error));
    }
    close(stage->fd);
    stage->fd = -1;
  }
  stage->name.clear();
  current_stage = nullptr;
  if (fsync(stage->parent_fd) != 0 && errno != EINVAL) fail("cannot write " + stage->target + ": " + std::strerror(errno));
  close(stage->parent_fd);
  stage->parent_fd = -1;
}

}  // namespace mkdisk
