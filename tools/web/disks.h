// The disks a class's server serves: the management disk and the station
// disks, from a class folder (tools/class) or from disk folders named one
// by one.
#pragma once

#include <string>
#include <vector>

#include "tools/class/class_folder.h"

namespace web {

struct Disk {
  std::string name;     // the folder's own name: a station's name in its address
  std::string path;     // the folder's real path
  DiskKind kind;
  std::string program;  // the program the disk's role starts, as the disk has it named
};

struct ClassDisks {
  std::string home;         // the folder that holds the management disk: the server's files go there
  std::vector<Disk> disks;  // the management disk first, then the stations in byte order of their names
};

// Finds the disks: one folder that is no disk itself is a class folder;
// otherwise every folder named must be a disk, of distinct names, exactly
// one of them the management disk. False with a sentence for the user
// otherwise.
bool find_class_disks(const std::vector<std::string>& folders, ClassDisks* out, std::string* error);

// The name of the file in the folder that matches name whatever the case of
// its letters, "" when there is none.
std::string find_in_folder(const std::string& folder, const std::string& name);

}  // namespace web
