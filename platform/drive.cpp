// The one disk drive of the PC. The disk in the drive is the current
// directory.
//
// With SCISCORE_DISKS (folders separated by ":") those folders are the disks
// the user can put in: F12 puts the next one of the list into the drive,
// Shift-F12 the previous one, both wrapping round. A program whose current
// directory is not one of them starts with the first one that is there.
// Since the disk in the drive is the current directory, it survives exec:
// the program started finds the same directory and so the same disk.
//
// Every folder of the list stays a disk, there or not (a stick plugged in
// later). While its folder is missing, that disk in the drive is an empty
// drive: the current directory is then a folder made for it and removed at
// once, where no file can be found and none can be made, whoever the user
// is (the kernel refuses new entries in a removed folder), so label checks
// fail and every read and write fails. At every key the drive looks again:
// a missing folder that has come is put in, one that has gone leaves the
// drive empty.
//
// Relative folders of the list are taken from the folder where the first
// program of the system started, across exec too (start_folder).
//
// Without SCISCORE_DISKS the drive is the current directory as it is (a
// mounted medium): F12 does nothing and the disk has no name. A key script
// may still put any folder into the drive (a DISK line); that never makes a
// list of disks for F12 to go through.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/backend.h"

namespace platform {

namespace {

// The disks of the list and the one in the drive.
struct Drive {
  // The folders of SCISCORE_DISKS, in order: real paths where they were
  // there at start, else absolute paths as listed.
  std::vector<std::string> disks;
  int current = -1;      // index in disks of the disk in the drive, -1 for none of them
  bool missing = false;  // the disk in the drive is not there: the drive is empty
  std::string name;      // shown on the status line and in screen dumps
};

Drive drive;

std::string real_path(const char* folder) {
  char buffer[PATH_MAX];
  if (realpath(folder, buffer) == nullptr) return "";
  return buffer;
}

bool is_folder(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// The path with "." and ".." worked out and no doubled "/", from `from`
// when it is relative. Used for folders that are not there to resolve.
std::string absolute(const std::string& path, const std::string& from) {
  std::string whole = path[0] == '/' ? path : from + "/" + path;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The folder's real path where it is there, else its absolute path.
std::string resolved(const std::string& path, const std::string& from) {
  std::string whole = path[0] == '/' ? path : from + "/" + path;
  std::string real = real_path(whole.c_str());
  return real.empty() ? absolute(path, from) : real;
}

int index_of(const std::string& path) {
  for (size_t i = 0; i < drive.disks.size(); ++i)
    if (drive.disks[i] == path || real_path(drive.disks[i].c_str()) == path) return static_cast<int>(i);
  return -1;
}

// The last component of the folder's path names the disk.
void name_disk(const std::string& path) {
  size_t slash = path.find_last_of('/');
  drive.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (drive.name.empty()) drive.name = path;
}

// ---- the empty drive --------------------------------------------------------
// Makes the current directory a folder that is gone. False (and the current
// directory kept) when no such folder can be made.
bool empty_the_drive() {
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char* tmpdir = std::getenv("TMPDIR");
  for (const char* base : {tmpdir, "/tmp", "/dev/shm"}) {
    if (base == nullptr || base[0] == 0) continue;
    std::string pattern = std::string(base) + "/sciscore-empty-drive-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) continue;
    bool entered = chdir(pattern.c_str()) == 0;
    bool removed = rmdir(pattern.c_str()) == 0;
    if (entered && removed) {
      if (here >= 0) close(here);
      return true;
    }
    if (entered && here >= 0 && fchdir(here) != 0) {
      // Nowhere to go back to: stay in the folder made, which is empty.
    }
    if (!removed) rmdir(pattern.c_str());
  }
  if (here >= 0) close(here);
  return false;
}

// Puts disk i of the list into the drive: its folder, or the empty drive
// while the folder is not there. False (and the drive as it was) when
// neither can be.
bool put_in(int i) {
  const std::string& folder = drive.disks[static_cast<size_t>(i)];
  if (is_folder(folder) && chdir(folder.c_str()) == 0) {
    drive.missing = false;
  } else if (empty_the_drive()) {
    drive.missing = true;
  } else {
    return false;
  }
  drive.current = i;
  name_disk(folder);
  return true;
}

}  // namespace

void drive_power_on() {
  drive = Drive{};
  const char* list = std::getenv("SCISCORE_DISKS");
  if (list == nullptr || list[0] == 0) return;
  std::string all = list;
  std::string from = start_folder();
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string folder = all.substr(start, end - start);
    if (!folder.empty()) {
      // The same folder twice is one disk.
      std::string path = resolved(folder, from);
      bool known = false;
      for (const std::string& disk : drive.disks) known = known || disk == path;
      if (!known) drive.disks.push_back(path);
    }
    start = end + 1;
  }
  if (drive.disks.empty()) return;
  std::string here = real_path(".");
  int found = here.empty() ? -1 : index_of(here);
  if (found >= 0) {
    drive.current = found;
    name_disk(drive.disks[static_cast<size_t>(found)]);
    return;
  }
  for (size_t i = 0; i < drive.disks.size(); ++i)
    if (is_folder(drive.disks[i]) && put_in(static_cast<int>(i))) return;
  put_in(0);  // none is there: the first, an empty drive
}

bool insert_disk(const char* folder) {
  std::string path = real_path(folder);
  if (!path.empty() && chdir(path.c_str()) == 0) {
    drive.current = index_of(path);
    drive.missing = false;
    if (drive.disks.empty())
      drive.name.clear();
    else
      name_disk(path);
    return true;
  }
  // A folder of the list that is not there goes in as an empty drive.
  if (folder[0] == 0) return false;
  char here[PATH_MAX];
  std::string from = getcwd(here, sizeof here) != nullptr ? here : "/";
  for (size_t i = 0; i < drive.disks.size(); ++i)
    if (drive.disks[i] == absolute(folder, from)) return put_in(static_cast<int>(i));
  return false;
}

void change_disk(int step) {
  if (drive.disks.empty()) return;
  int n = static_cast<int>(drive.disks.size());
  int next;
  if (drive.current < 0)
    next = step > 0 ? 0 : n - 1;  // from a disk outside the list to its first or last
  else
    next = ((drive.current + step) % n + n) % n;
  put_in(next);
}

void drive_check() {
  if (drive.current < 0) return;
  const std::string& folder = drive.disks[static_cast<size_t>(drive.current)];
  struct stat there, here;
  bool present = stat(folder.c_str(), &there) == 0 && S_ISDIR(there.st_mode);
  if (drive.missing) {
    if (present) put_in(drive.current);
    return;
  }
  // Gone, or another folder in its place (a stick mounted again): the drive
  // follows the folder.
  if (!present || stat(".", &here) != 0 || here.st_dev != there.st_dev || here.st_ino != there.st_ino)
    put_in(drive.current);
}

bool disk_missing() { return drive.missing; }

const char* disk_name() { return drive.name.c_str(); }

}  // namespace platform
