#include "platform/disk_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/disk_safety.h"

namespace platform {

namespace {

constexpr int kOpenRead = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string lower(const std::string& name) {
  std::string low = name;
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return low;
}

// Whether the user's state folder holds undo copies (of files anywhere):
// then every file is read through open_disk_file, which knows them. Looked
// at once a run.
bool state_undo_copies() {
  static const bool any = !state_undo_records().empty();
  return any;
}

// The entry a DOS name finds, "" for none.
const std::string* found_name(const DiskFolder& folder, const char* name) {
  auto exact = folder.careful.find(name);
  if (exact != folder.careful.end()) return &exact->first;
  auto other = folder.by_case.find(lower(name));
  return other == folder.by_case.end() ? nullptr : &other->second;
}

}  // namespace

int open_disk_folder(const std::string& path, DiskFolder* folder) {
  close_disk_folder(folder);
  folder->path = path;
  folder->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  struct stat info;
  if (folder->fd < 0 || fstat(folder->fd, &info) != 0) {
    int error = errno;
    close_disk_folder(folder);
    return error;
  }
  folder->device = info.st_dev;
  folder->inode = info.st_ino;
  int listing = dup(folder->fd);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    int error = errno;
    if (listing >= 0) close(listing);
    close_disk_folder(folder);
    return error;
  }
  bool every = state_undo_copies() || lock_holds_undo(folder->fd);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A link's owner, and what a file system that gives no type holds, are
    // for open_disk_file to judge.
    folder->careful[name] = every || entry->d_type != DT_REG;
    auto [at, added] = folder->by_case.emplace(lower(name), name);
    if (!added && name < at->second) at->second = name;
  }
  closedir(dir);
  // A file with an undo copy beside it is read as open_disk_file reads it.
  for (auto& [name, careful] : folder->careful) {
    if (careful) continue;
    std::string undo = base_of(undo_name(name));
    careful = folder->careful.count(undo) != 0;
  }
  return 0;
}

void close_disk_folder(DiskFolder* folder) {
  if (folder->fd >= 0) close(folder->fd);
  folder->fd = -1;
  folder->careful.clear();
  folder->by_case.clear();
}

bool folder_holds(const DiskFolder& folder, const char* name) { return found_name(folder, name) != nullptr; }

std::string folder_file_path(const DiskFolder& folder, const char* name) { return join(folder.path, name); }

DiskOpen read_folder_file(const DiskFolder& folder, const char* name, std::string* bytes) {
  clear_disk_error();
  bytes->clear();
  const std::string* found = found_name(folder, name);
  if (found == nullptr) {
    set_disk_error(name, ENOENT);
    return DiskOpen::kMissing;
  }
  int fd = folder.careful.at(*found) ? -1 : openat(folder.fd, found->c_str(), kOpenRead);
  if (fd < 0) {
    // A link, an undo copy, or a file that is other than it was listed.
    return read_disk_file(join(folder.path, *found).c_str(), bytes);
  }
  DiskOpen read = read_whole(fd, name, bytes);
  close(fd);
  return read;
}

}  // namespace platform
