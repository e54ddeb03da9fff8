// The one disk drive of the PC. The disk in the drive is the current
// directory.
//
// With SCISCORE_DISKS (folders separated by ":") those folders are the drive.disks
// the user can put in: F12 puts the next one of the list into the drive,
// Shift-F12 the previous one, both wrapping round. A program whose current
// directory is not one of them starts with the first. Since the disk in the
// drive is the drive.current directory, it survives exec: the program started
// finds the same directory and so the same disk of the list.
//
// Without SCISCORE_DISKS the drive is the drive.current directory as it is (a
// mounted medium): F12 does nothing and the disk has no name. A key script
// may still put any folder into the drive (a DISK line); that never makes a
// list of drive.disks for F12 to go through.
#include <limits.h>
#include <stdlib.h>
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
  std::vector<std::string> disks;  // real paths of the folders of SCISCORE_DISKS, in order
  int current = -1;                // index in disks of the disk in the drive, -1 for none of them
  std::string name;                // shown on the status line and in screen dumps
};

Drive drive;

std::string real_path(const char* folder) {
  char buffer[PATH_MAX];
  if (realpath(folder, buffer) == nullptr) return "";
  return buffer;
}

int index_of(const std::string& path) {
  for (size_t i = 0; i < drive.disks.size(); ++i)
    if (drive.disks[i] == path) return static_cast<int>(i);
  return -1;
}

// The last component of the folder's path names the disk.
void name_disk(const std::string& path) {
  size_t slash = path.find_last_of('/');
  drive.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (drive.name.empty()) drive.name = path;
}

}  // namespace

void drive_power_on() {
  drive = Drive{};
  const char* list = std::getenv("SCISCORE_DISKS");
  if (list == nullptr || list[0] == 0) return;
  std::string all = list;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string folder = all.substr(start, end - start);
    if (!folder.empty()) {
      // A folder that does not exist is no disk; the same folder twice is one disk.
      std::string path = real_path(folder.c_str());
      if (!path.empty() && index_of(path) < 0) drive.disks.push_back(path);
    }
    start = end + 1;
  }
  if (drive.disks.empty()) return;
  drive.current = index_of(real_path("."));
  if (drive.current < 0) {
    if (chdir(drive.disks[0].c_str()) != 0) return;
    drive.current = 0;
  }
  name_disk(drive.disks[static_cast<size_t>(drive.current)]);
}

bool insert_disk(const char* folder) {
  std::string path = real_path(folder);
  if (path.empty() || chdir(path.c_str()) != 0) return false;
  drive.current = index_of(path);
  if (drive.disks.empty())
    drive.name.clear();
  else
    name_disk(path);
  return true;
}

void change_disk(int step) {
  if (drive.disks.empty()) return;
  int n = static_cast<int>(drive.disks.size());
  int next;
  if (drive.current < 0)
    next = step > 0 ? 0 : n - 1;  // from a disk outside the list to its first or last
  else
    next = ((drive.current + step) % n + n) % n;
  // A folder that has gone since start-up stays out of the drive; the disk
  // in the drive is kept.
  insert_disk(drive.disks[static_cast<size_t>(next)].c_str());
}

const char* disk_name() { return drive.name.c_str(); }

}  // namespace platform
