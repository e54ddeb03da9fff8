// A class folder: the disks of one class kept side by side as the
// subfolders of one folder, as `sciscore-mkdisk class` makes them:
//
//   CLASS/management    the teacher's disk
//   CLASS/test1-01 ..   the stations' Test 1 disks
//   CLASS/test2-01 ..   the stations' Test 2 disks
//
// Any set of disk folders put in one folder is a class too: a subfolder is
// a disk when it holds a disk's label file (smang.txt, science1.txt or
// science2.txt, in any case of letters, as DOS names are found). A class
// has exactly one management disk. Hidden subfolders (a name beginning
// with a dot) and folders without a label are not disks.
//
// Used by the companions outside the two programs: the disk maker, the
// `sciscore` command and the web server. Ordinary Linux code, no part of
// the emulated PC.
#pragma once

#include <string>
#include <vector>

enum class DiskKind { kManagement, kTest1, kTest2 };

struct ClassDisk {
  std::string path;  // the disk's folder: the class folder's path, "/", its name
  std::string name;  // the subfolder's name
  DiskKind kind;
};

// The label file that makes a folder a disk of the kind.
const char* disk_label(DiskKind kind);

// The kind of disk the folder holds, by its label file found in any case;
// false when it holds none. A folder with several labels is the first kind
// of management, Test 1, Test 2.
bool disk_kind_of(const std::string& folder, DiskKind* kind);

// The class's disks: the management disk first, then the others in byte
// order of their names. False, with a sentence for the user in *error, when
// the folder cannot be read or does not hold exactly one management disk.
bool class_disks(const std::string& folder, std::vector<ClassDisk>* disks, std::string* error);

// The disks' folders joined with ":", as SCISCORE_DISKS takes them.
std::string disk_list(const std::vector<ClassDisk>& disks);
