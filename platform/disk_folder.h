// A disk's folder read many files at a time: a reader of a whole school's
// management disks (a thousand folders of 32 score files) lists each folder
// once and then reads each file with one open, where open_disk_file looks
// every name up on its own.
//
// The rules are open_disk_file's: a name finds its file whatever the case
// of its letters; only regular files are read, whole, up to the size of a
// disk's file; a symbolic link is followed only when it is the user's own or
// root's; an undo copy left by a writer killed in a rewrite stands for its
// file. Files under any of these last two go through open_disk_file itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <unordered_map>

#include "platform/platform.h"

namespace platform {

struct DiskFolder {
  std::string path;  // as given
  int fd = -1;
  dev_t device = 0;  // the folder itself, so that one folder given twice is known
  ino_t inode = 0;
  // Each name listed, and whether to read it through open_disk_file (a
  // link, an undo copy beside it); by each name in lower case, the first
  // in byte order, which a name of other letters finds.
  std::unordered_map<std::string, bool> careful;
  std::unordered_map<std::string, std::string> by_case;
};

// Opens and lists the folder: 0, else the errno of why it cannot (not
// there, ENOTDIR for no folder, no right to list it).
int open_disk_folder(const std::string& path, DiskFolder* folder);
void close_disk_folder(DiskFolder* folder);

// Whether a file of the name (a DOS name, any case) was listed.
bool folder_holds(const DiskFolder& folder, const char* name);
// One file read whole by open_disk_file's rules, its contents into *bytes
// (empty unless kOpened), for a reader that keeps the bytes.
DiskOpen read_disk_file(const char* name, std::string* bytes);

// Reads the file of that name whole, as open_disk_file would: kOpened with
// its bytes, else what stopped it, with disk_error() saying why.
DiskOpen read_folder_file(const DiskFolder& folder, const char* name, std::string* bytes);
// The file's path as the folder was given, for messages.
std::string folder_file_path(const DiskFolder& folder, const char* name);

}  // namespace platform
