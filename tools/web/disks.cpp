/*
 * Turns the folders the user named into a checked list of disks and the folder that holds the
 * management disk. A single folder that is no disk is expanded by class_disks; otherwise each
 * folder is tested, compared with those before it and sorted. Both ways build their entries with
 * make_disk, which resolves the path and looks up the program's real file name.
 */
#include "tools/web/disks.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

namespace web {

namespace {

const char* program_of(DiskKind kind) {
  switch (kind) {
    case DiskKind::kManagement: return "manage.exe";
    case DiskKind::kTest1: return "as_mn1.exe";
    case DiskKind::kTest2: return "as_mn2.exe";
  }
  return "";
}

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

bool make_disk(const std::string& folder, DiskKind kind, Disk* disk) {
  // The name is taken from the resolved path, so "st1/", "." or a link all give the real folder's
  // own name: /srv/class/st1 becomes st1.
  disk->path = real_path(folder);
  if (disk->path.empty()) return false;
  disk->name = disk->path.substr(disk->path.find_last_of('/') + 1);
  disk->kind = kind;
  std::string found = find_in_folder(folder, program_of(kind));
  // A missing program is no error here; the usual name is kept instead.
  disk->program = found.empty() ? program_of(kind) : found;
  return true;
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
    // readdir returns entries in no fixed order, so the smallest match is kept to give the same
    // answer each time: AS_MN1.EXE wins over As_mn1.exe.
    if (strcasecmp(entry->d_name, name.c_str()) == 0 && (found.empty() || found > entry->d_name)) found = entry->d_name;
  }
  closedir(dir);
  return found;
}

bool find_class_disks(const std::vector<std::string>& folders, ClassDisks* out, std::string* error) {
  std::vector<Disk> disks;
  DiskKind kind;
  if (folders.size() == 1 && !disk_kind_of(folders[0], &kind)) {
    std::vector<ClassDisk> found;
    if (!class_disks(folders[0], &found, error)) return false;
    for (const ClassDisk& d : found) {
      Disk disk;
      if (!make_disk(d.path, d.kind, &disk)) {
        *error = d.path + ": cannot be found";
        return false;
      }
      disks.push_back(disk);
    }
  } else {
    int managements = 0;
    for (const std::string& folder : folders) {
      Disk disk;
      if (!disk_kind_of(folder, &kind) || !make_disk(folder, kind, &disk)) {
        *error = folder + " is not a disk: it has no label file (smang.txt, science1.txt or science2.txt)";
        return false;
      }
      // The same path means one folder given twice, perhaps through a link. The same name in two
      // different folders is refused as well, since a station is addressed by its name.
      for (const Disk& other : disks)
        if (other.path == disk.path || other.name == disk.name) {
          *error = folder + ": a disk of this name is named twice";
          return false;
        }
      managements += kind == DiskKind::kManagement;
      disks.push_back(disk);
    }
    if (managements != 1) {
      *error = managements == 0 ? "no management disk among the disks named (a folder with smang.txt)"
                                : "more than one management disk among the disks named";
      return false;
    }
    // Exactly one management disk is present by now, so it ends up as disks[0], which the home
    // folder below is taken from.
    std::stable_sort(disks.begin(), disks.end(), [](const Disk& a, const Disk& b) {
      bool am = a.kind == DiskKind::kManagement, bm = b.kind == DiskKind::kManagement;
      return am != bm ? am : a.name < b.name;
    });
  }
  out->disks = disks;
  // /srv/class/manage gives /srv/class. A disk directly under the root, such as /manage, leaves an
  // empty string, which becomes "/".
  out->home = disks[0].path.substr(0, disks[0].path.find_last_of('/'));
  if (out->home.empty()) out->home = "/";
  return true;
}

}  // namespace web
