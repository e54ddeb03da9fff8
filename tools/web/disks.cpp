#include "tools/web/disks.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace web {

namespace {

struct Label {
  const char* file;
  DiskKind kind;
  const char* program;
};
constexpr Label kLabels[] = {
    {"smang.txt", DiskKind::kManagement, "manage.exe"},
    {"science1.txt", DiskKind::kTest1, "as_mn1.exe"},
    {"science2.txt", DiskKind::kTest2, "as_mn2.exe"},
};

bool is_folder(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool make_disk(const std::string& folder, Disk* disk) {
  DiskKind kind;
  if (!disk_kind(folder, &kind)) return false;
  disk->path = real_path(folder);
  disk->name = base_name(disk->path);
  disk->kind = kind;
  for (const Label& label : kLabels)
    if (label.kind == kind) {
      std::string found = find_in_folder(folder, label.program);
      disk->program = found.empty() ? label.program : found;
    }
  return !disk->path.empty();
}

}  // namespace

std::string find_in_folder(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (dirent* entry = readdir(dir)) {
    // The exact name first; else the first in byte order of those that match.
    if (std::strcmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
    if (strcasecmp(entry->d_name, name.c_str()) == 0 && (found.empty() || found > entry->d_name)) found = entry->d_name;
  }
  closedir(dir);
  return found;
}

bool disk_kind(const std::string& folder, DiskKind* kind) {
  if (!is_folder(folder)) return false;
  for (const Label& label : kLabels) {
    std::string found = find_in_folder(folder, label.file);
    struct stat s;
    if (!found.empty() && stat((folder + "/" + found).c_str(), &s) == 0 && S_ISREG(s.st_mode)) {
      *kind = label.kind;
      return true;
    }
  }
  return false;
}

bool find_class_disks(const std::vector<std::string>& folders, ClassDisks* out, std::string* error) {
  std::vector<Disk> disks;
  DiskKind kind;
  if (folders.size() == 1 && is_folder(folders[0]) && !disk_kind(folders[0], &kind)) {
    DIR* dir = opendir(folders[0].c_str());
    if (dir == nullptr) {
      *error = folders[0] + ": cannot be read";
      return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      Disk disk;
      if (make_disk(folders[0] + "/" + name, &disk)) disks.push_back(disk);
    }
    if (disks.empty()) {
      *error = folders[0] + " holds no disks: no subfolder of it has a label file (smang.txt, science1.txt, science2.txt)";
      return false;
    }
  } else {
    for (const std::string& folder : folders) {
      Disk disk;
      if (!make_disk(folder, &disk)) {
        *error = folder + " is not a disk: it has no label file (smang.txt, science1.txt, science2.txt)";
        return false;
      }
      for (const Disk& other : disks)
        if (other.path == disk.path || other.name == disk.name) {
          *error = folder + ": a disk of this name is named twice";
          return false;
        }
      disks.push_back(disk);
    }
  }
  auto management = std::stable_partition(disks.begin(), disks.end(),
                                          [](const Disk& d) { return d.kind == DiskKind::kManagement; });
  long count = management - disks.begin();
  if (count != 1) {
    *error = count == 0 ? "no management disk among the disks (a folder with smang.txt)"
                        : "more than one management disk among the disks";
    return false;
  }
  std::sort(management, disks.end(), [](const Disk& a, const Disk& b) { return a.name < b.name; });
  out->disks = disks;
  out->home = parent_of(disks[0].path);
  return true;
}

}  // namespace web
