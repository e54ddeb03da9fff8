// sciscore [CLASS]: the one command that starts the system. It starts the
// management menu (manage.exe) on the class's management disk, with the
// class's disks as the drive's list (SCISCORE_DISKS), so that F12 puts each
// of them into the drive.
//
// Without CLASS: in a class folder, that class; in a management disk, that
// disk, with its class's disks where its folder stands in a class (else the
// list the environment already has, or none). Anywhere else it says in one
// paragraph what to do. An ordinary Linux command, no program of the
// emulated PC: it only finds the disks and replaces itself by the menu.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/class/class_folder.h"

#ifndef PROGRAM_VERSION
#define PROGRAM_VERSION "0"
#endif

namespace {

const char* const kTool = "sciscore";
const char* const kMenu = "manage.exe";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  std::exit(1);
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: %s [CLASS]\n"
               "Starts the science score system: the management menu on the management disk\n"
               "of the class folder CLASS, with the class's disks in the drive's list (F12 puts\n"
               "the next one in). Without CLASS: the class in this folder, or this management\n"
               "disk. A class folder is made with sciscore-mkdisk class.\n"
               "\n"
               "  -h, --help   show this help\n"
               "  --version    show the version\n",
               kTool);
}

// What to do, for a newcomer who starts sciscore where there is no disk.
const char* const kNothingHere =
    "sciscore: this folder is no class folder and no management disk, so there is\n"
    "nothing to start here. Make a class with the disk maker, for example\n"
    "\"sciscore-mkdisk class ~/science/class-a --test1 4 --test2 4\" (a management\n"
    "disk and four test disks of each test), then start it with\n"
    "\"sciscore ~/science/class-a\"; or start sciscore in a class folder or a\n"
    "management disk (see sciscore(1)).\n";

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return "";
  return buffer;
}

bool is_management_disk(const std::string& folder) {
  DiskKind kind;
  return disk_kind_of(folder, &kind) && kind == DiskKind::kManagement;
}

// The class the folder is the management disk of: its parent, when that is
// a class whose management disk it is. False otherwise.
bool class_of_management(const std::string& disk, std::vector<ClassDisk>* disks) {
  size_t slash = disk.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  std::string error;
  std::vector<ClassDisk> found;
  if (!class_disks(disk.substr(0, slash), &found, &error)) return false;
  if (real_path(found[0].path) != disk) return false;
  *disks = found;
  return true;
}

// The menu program on the disk, whatever the case of its name (MANAGE.EXE
// on a FAT stick); "" when there is none.
std::string find_menu(const std::string& disk) {
  DIR* dir = opendir(disk.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, kMenu) == 0) {
      found = entry->d_name;
      if (found == kMenu) break;
    }
  }
  closedir(dir);
  return found;
}

// Replaces this process by the menu on the disk, with the list of disks
// when there is one.
[[noreturn]] void start_menu(const std::string& disk, const std::vector<ClassDisk>* disks) {
  std::string menu = find_menu(disk);
  if (menu.empty())
    fail(disk + " holds no " + kMenu + ": make the management disk again with sciscore-mkdisk, or copy it there");
  if (chdir(disk.c_str()) != 0) fail("cannot go to " + disk + ": " + std::strerror(errno));
  if (disks != nullptr && setenv("SCISCORE_DISKS", disk_list(*disks).c_str(), 1) != 0)
    fail(std::string("cannot set SCISCORE_DISKS: ") + std::strerror(errno));
  std::string path = "./" + menu;
  char* argv[] = {const_cast<char*>(kMenu), nullptr};
  execv(path.c_str(), argv);
  fail("cannot start " + disk + "/" + menu + ": " + std::strerror(errno));
}

// Starts the class in the folder, or the management disk the folder is.
[[noreturn]] void start_in(const std::string& folder) {
  std::string where = real_path(folder);
  if (where.empty()) fail("cannot find " + folder + ": " + std::strerror(errno));
  std::vector<ClassDisk> disks;
  if (is_management_disk(where)) {
    if (class_of_management(where, &disks)) start_menu(where, &disks);
    start_menu(where, nullptr);  // a disk on its own: the list the environment has, if any
  }
  std::string error;
  if (!class_disks(where, &disks, &error)) fail(error);
  start_menu(real_path(disks[0].path), &disks);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", kTool, PROGRAM_VERSION);
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "%s: unknown option %s\n", kTool, arg.c_str());
      usage(stderr);
      return 2;
    }
    folders.push_back(arg);
  }
  if (folders.size() > 1) {
    std::fprintf(stderr, "%s: one class at a time\n", kTool);
    usage(stderr);
    return 2;
  }
  if (!folders.empty()) start_in(folders[0]);
  std::string here = real_path(".");
  std::vector<ClassDisk> disks;
  std::string error;
  if (!here.empty() && (is_management_disk(here) || class_disks(here, &disks, &error))) start_in(here);
  std::fputs(kNothingHere, stderr);
  return 1;
}
