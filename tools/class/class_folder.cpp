/*
 * Finds the disks among the subfolders of one folder and turns them into an ordered,
 * colon-separated list. class_disks asks disk_kind_of about each visible subfolder, and accepts
 * the result only when exactly one management disk turns up and no path holds a colon.
 * disk_kind_of in turn looks for the names that disk_label gives. disk_list joins without
 * checking, so it relies on disks that class_disks has passed.
 */
#include "tools/class/class_folder.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// The order is the precedence when a folder holds several labels; found[] in disk_kind_of uses the
// same indexes.
constexpr DiskKind kKinds[] = {DiskKind::kManagement, DiskKind::kTest1, DiskKind::kTest2};

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

const char* disk_label(DiskKind kind) {
  switch (kind) {
    case DiskKind::kManagement: return "smang.txt";
    case DiskKind::kTest1: return "science1.txt";
    case DiskKind::kTest2: return "science2.txt";
  }
  return "";
}

bool disk_kind_of(const std::string& folder, DiskKind* kind) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found[3] = {false, false, false};
  // readdir gives names in no fixed order, so all are noted before a kind is chosen.
  while (dirent* entry = readdir(dir)) {
    for (int k = 0; k < 3; ++k)
      if (strcasecmp(entry->d_name, disk_label(kKinds[k])) == 0) found[k] = true;
  }
  closedir(dir);
  for (int k = 0; k < 3; ++k) {
    if (found[k]) {
      *kind = kKinds[k];
      return true;
    }
  }
  return false;
}

bool class_disks(const std::string& folder, std::vector<ClassDisk>* disks, std::string* error) {
  disks->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = "cannot read the class folder " + folder;
    return false;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  closedir(dir);
  // Both lists below are filled in this order and so stay sorted.
  std::sort(names.begin(), names.end());

  std::vector<ClassDisk> management, others;
  for (const std::string& name : names) {
    std::string path = join(folder, name);
    struct stat info;
    DiskKind kind;
    // stat follows links, so a linked folder counts as a disk. An entry that fails a test is
    // skipped without an error, and kind is read only after disk_kind_of has set it.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !disk_kind_of(path, &kind)) continue;
    (kind == DiskKind::kManagement ? management : others).push_back(ClassDisk{path, name, kind});
  }
  if (management.size() != 1) {
    if (management.empty()) {
      *error = folder + " holds no management disk (a folder with smang.txt)";
    } else {
      *error = folder + " holds " + std::to_string(management.size()) + " management disks (";
      for (size_t i = 0; i < management.size(); ++i) *error += (i > 0 ? ", " : "") + management[i].name;
      *error += "); a class has one";
    }
    return false;
  }
  // The drive's list of disks is separated by ":", which no folder of it
  // can therefore hold.
  if (folder.find(':') != std::string::npos) {
    *error = "the class folder " + folder + " has a \":\" in its path, which a list of disks cannot hold";
    return false;
  }
  // *disks stays empty until the last check has passed, so a failure never leaves a partial list.
  std::vector<ClassDisk> all = management;
  all.insert(all.end(), others.begin(), others.end());
  for (const ClassDisk& disk : all)
    if (disk.name.find(':') != std::string::npos) {
      *error = "the disk " + disk.path + " has a \":\" in its name, which a list of disks cannot hold";
      return false;
    }
  *disks = all;
  return true;
}

std::string disk_list(const std::vector<ClassDisk>& disks) {
  std::string list;
  // Paths c/a and c/b give "c/a:c/b"; no disks give an empty string.
  for (const ClassDisk& disk : disks) list += (list.empty() ? "" : ":") + disk.path;
  return list;
}
