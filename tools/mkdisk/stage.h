// Staging and committing: how the disk maker puts a disk's files in place.
//
// A disk is made whole or not at all: its files are written into a staging
// folder of this tool's own (made new, mode 0700, so nobody else can put
// anything into it), each created new and never through a link, synced,
// and then put into place by renaming:
//   - a folder that is not there yet is the staging folder itself, renamed
//     to the folder's name (never over a folder that has appeared since);
//   - a folder that is there (a stick, a folder with other files) gets the
//     files renamed into it one by one, the label file last, so that a
//     half-made disk is never taken for a disk; a failure takes the files
//     renamed so far out again.
// A failure leaves nothing behind but what was there before. A link the
// folder holds under one of the disk's names is replaced by the file, never
// written through; the folder itself may be a symbolic link only of the
// user's own (or root's).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/mkdisk/disk_pieces.h"
#include "tools/mkdisk/disk_rights.h"

namespace mkdisk {

// The staging folder of the disk or class being made, and the place it goes.
struct Stage {
  std::string target;  // the folder as the user named it
  int parent_fd = -1;  // the folder the staging folder was made in
  std::string name;    // the staging folder's name there
  int fd = -1;         // the staging folder
  bool inside = false;  // staged inside the existing target: its entries are renamed out
  std::string base;     // the target's name in parent_fd, for a new target
  std::vector<std::string> moved;  // entries renamed into an existing target so far
};

// Opens the stage of a disk or class to be made in folder: refuses a folder
// that already holds a class's data, makes the missing folders above a new
// one. The stage is made current, so that a failure from here on takes it
// back.
void open_stage(const std::string& folder, Stage* stage);

// Writes the disk's files into the folder dir_fd of the stage, with the
// disk's rights; where names the folder in messages.
void write_pieces(int dir_fd, const std::string& where, const std::vector<Piece>& pieces, const DiskRights& rights);

// Puts what the stage holds in place. Entries are renamed into an existing
// folder in the order given (so the label files come last); data names
// never over a name that exists. A new folder gets the rights given.
void commit_stage(Stage* stage, const std::vector<Piece>& entries, const DiskRights& rights);

// Ends the tool as fail does, having first taken back what the current
// stage has done, so that nothing is left behind but what was there before.
[[noreturn]] void fail_made(const std::string& message);

// The names of the folder's entries for which the test holds, sorted.
template <typename Test>
std::vector<std::string> entries_where(int dir_fd, Test test) {
  std::vector<std::string> found;
  int fd = dup(dir_fd);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    return found;
  }
  rewinddir(dir);  // the copy shares the folder's read position
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && test(name)) found.push_back(name);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// The names, in the order given, joined by commas, for a message.
std::string listed(const std::vector<std::string>& names);

}  // namespace mkdisk
