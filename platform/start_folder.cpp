// The folder where the first program of the system started. The settings
// that name places by relative paths (the folders of SCISCORE_DISKS, a file
// printer in SCISCORE_PRINTER) are taken from it, in every program that
// exec starts after it too: changing disks, or manage.exe starting listdel
// from the management disk, moves none of them.
//
// The folder is handed on without touching the environment (exec passes it
// unchanged): in an anonymous file on descriptor 62, kept open across exec,
// that holds a mark, the folder and the settings it was taken for. A
// program takes it only when the mark is there and the settings are its
// own; it is handed on only when a setting has a relative path.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/backend.h"

namespace platform {

namespace {

constexpr int kStartFd = 62;
constexpr char kStartMark[] = "sciscore start folder";

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The settings the folder is taken for, each ended by a zero byte.
std::string settings() {
  std::string disks = setting("SCISCORE_DISKS");
  std::string printer = setting("SCISCORE_PRINTER");
  return disks + '\0' + printer + '\0';
}

// Whether a folder of the list, or the file printer, is named relatively.
bool has_relative() {
  std::string list = setting("SCISCORE_DISKS");
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    if (end > at && list[at] != '/') return true;
    at = end + 1;
  }
  std::string printer = setting("SCISCORE_PRINTER");
  return !printer.empty() && printer[0] != '/' && printer[0] != '|';
}

// The start folder handed on by the program that started this one, when
// it was handed on for these settings; "" otherwise.
std::string inherited(const std::string& wanted) {
  struct stat s;
  if (fstat(kStartFd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_size <= 0 || s.st_size > 4 * PATH_MAX + 131072)
    return "";
  std::string record(static_cast<size_t>(s.st_size), '\0');
  if (pread(kStartFd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) return "";
  // mark NUL folder NUL settings
  size_t mark_end = record.find('\0');
  if (mark_end == std::string::npos || record.compare(0, mark_end, kStartMark) != 0) return "";
  size_t folder_end = record.find('\0', mark_end + 1);
  if (folder_end == std::string::npos) return "";
  std::string folder = record.substr(mark_end + 1, folder_end - mark_end - 1);
  if (record.compare(folder_end + 1, std::string::npos, wanted) != 0 || folder.empty() || folder[0] != '/')
    return "";
  return folder;
}

// Hands the start folder on to the programs that exec starts.
void hand_on(const std::string& folder, const std::string& taken_for) {
  int fd = memfd_create("sciscore-start-folder", 0);  // no close-on-exec
  if (fd < 0) return;
  std::string record = std::string(kStartMark) + '\0' + folder + '\0' + taken_for;
  if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
    close(fd);
    return;
  }
  if (fd != kStartFd) {
    dup2(fd, kStartFd);
    close(fd);
  }
}

}  // namespace

std::string start_folder() {
  std::string taken_for = settings();
  std::string folder = inherited(taken_for);
  if (!folder.empty()) return folder;
  char here[PATH_MAX];
  if (realpath(".", here) == nullptr) return std::string(1, '/');
  if (has_relative()) hand_on(here, taken_for);
  return here;
}

}  // namespace platform
