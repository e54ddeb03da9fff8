// The one disk drive of the PC. The disk in the drive is the current
// directory; SCISCORE_DISKS lists the folders that are the disks a user can
// put in (F12 next, Shift-F12 previous). Since the disk in the drive is the
// current directory, it survives exec.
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

std::vector<std::string> disks;  // real paths of the folders of SCISCORE_DISKS
int current = -1;                // index of the disk in the drive, -1 for none of them
std::string current_name;

std::string real_path(const char* folder) {
  char buffer[PATH_MAX];
  if (realpath(folder, buffer) == nullptr) return "";
  return buffer;
}

void name_current() {
  current_name.clear();
  if (current < 0) return;
  const std::string& path = disks[static_cast<size_t>(current)];
  size_t slash = path.find_last_of('/');
  current_name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (current_name.empty()) current_name = path;
}

}  // namespace

void drive_power_on() {
  disks.clear();
  current = -1;
  const char* list = std::getenv("SCISCORE_DISKS");
  if (list == nullptr || list[0] == 0) return;
  std::string all = list;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string folder = all.substr(start, end - start);
    if (!folder.empty()) {
      std::string path = real_path(folder.c_str());
      if (!path.empty()) disks.push_back(path);
    }
    start = end + 1;
  }
  if (disks.empty()) return;
  std::string here = real_path(".");
  for (size_t i = 0; i < disks.size(); ++i)
    if (disks[i] == here) current = static_cast<int>(i);
  if (current < 0) {
    if (chdir(disks[0].c_str()) == 0) current = 0;
  }
  name_current();
}

bool insert_disk(const char* folder) {
  std::string path = real_path(folder);
  if (path.empty() || chdir(path.c_str()) != 0) return false;
  current = -1;
  for (size_t i = 0; i < disks.size(); ++i)
    if (disks[i] == path) current = static_cast<int>(i);
  if (current < 0) {
    disks.push_back(path);
    current = static_cast<int>(disks.size()) - 1;
  }
  name_current();
  return true;
}

void change_disk(int step) {
  if (disks.empty()) return;
  int n = static_cast<int>(disks.size());
  int next = current < 0 ? 0 : ((current + step) % n + n) % n;
  insert_disk(disks[static_cast<size_t>(next)].c_str());
}

const char* disk_name() { return current_name.c_str(); }

}  // namespace platform
