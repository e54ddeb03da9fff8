// sciscore-mkdisk: makes the disks of the science score system in folders.
//
// A management disk holds the label file, both class rosters (32 free lines
// each), both answer keys, the help files and the programs the teacher runs
// (manage.exe, listdel.exe, saveload.exe). A test disk holds its label file
// and its test program (as_mn1.exe or as_mn2.exe). A class folder holds a
// management disk and the stations' test disks, made together.
//
// An ordinary Linux command-line tool, not a program of the emulated PC: it
// reads its command line (options.h), reads and checks every file of a disk
// (disk_pieces.h), and only then writes the disk, whole or not at all
// (stage.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/class/class_folder.h"
#include "tools/mkdisk/disk_pieces.h"
#include "tools/mkdisk/disk_rights.h"
#include "tools/mkdisk/options.h"
#include "tools/mkdisk/stage.h"

namespace mkdisk {
namespace {

void make_disk(const Options& options) {
  // Everything is read and checked before the first file is written.
  std::string keys[2];
  if (options.kind == Kind::kManagement) read_keys(options, keys);
  std::vector<Piece> pieces = disk_pieces(options.kind, options, keys);
  Stage stage;
  open_stage(options.folder, &stage);
  DiskRights rights = rights_of(options.kind, options);
  write_pieces(stage.fd, options.folder, pieces, rights);
  commit_stage(&stage, pieces, rights);
}

// The names of a class's disks: management, test1-01.., test2-01.., with
// three digits for a test of more than 99 (test1-001..), so that the names
// sort in the order of their numbers.
std::string station_name(int test, int n, int count) {
  char name[32];
  std::snprintf(name, sizeof name, "test%d-%0*d", test, count > 99 ? 3 : 2, n);
  return name;
}

void make_class(const Options& options) {
  std::string keys[2];
  read_keys(options, keys);
  struct Disk {
    std::string name;
    Kind kind;
  };
  std::vector<Disk> disks{{"management", Kind::kManagement}};
  for (int test = 1; test <= 2; ++test)
    for (int n = 1; n <= options.stations[test - 1]; ++n)
      disks.push_back({station_name(test, n, options.stations[test - 1]), test == 1 ? Kind::kTest1 : Kind::kTest2});
  std::vector<Piece> of_kind[3];
  for (Kind kind : {Kind::kManagement, Kind::kTest1, Kind::kTest2})
    of_kind[static_cast<int>(kind)] = disk_pieces(kind, options, keys);

  Stage stage;
  open_stage(options.folder, &stage);
  if (stage.inside) {
    // An existing class folder takes a class only where none is yet.
    std::vector<std::string> taken = entries_where(stage.parent_fd, [&](const std::string& name) {
      if (name == stage.name) return false;
      for (const Disk& disk : disks)
        if (name == disk.name) return true;
      std::string sub = options.folder + "/" + name;
      DiskKind kind;
      struct stat st;
      return name[0] != '.' && stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && disk_kind_of(sub, &kind);
    });
    if (!taken.empty())
      fail_made(options.folder + " already holds disks or folders of a class (" + listed(taken) + ")");
  }
  std::vector<Piece> entries;
  for (const Disk& disk : disks) {
    std::string where = options.folder + "/" + disk.name;
    if (mkdirat(stage.fd, disk.name.c_str(), 0700) != 0) fail_made("cannot make " + where + ": " + std::strerror(errno));
    int fd = openat(stage.fd, disk.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail_made("cannot make " + where + ": " + std::strerror(errno));
    DiskRights rights = rights_of(disk.kind, options);
    write_pieces(fd, where, of_kind[static_cast<int>(disk.kind)], rights);
    bool ok = give_rights(fd, rights, rights.folder) && fsync(fd) == 0;
    close(fd);
    if (!ok) fail_made("cannot write " + where + ": " + std::strerror(errno));
    entries.push_back(Piece{disk.name, "", 0, true});
  }
  commit_stage(&stage, entries, rights_of(Kind::kClass, options));
}

}  // namespace
}  // namespace mkdisk

int main(int argc, char** argv) {
  using namespace mkdisk;
  Options options = parse_arguments(argc, argv);
  if (options.kind == Kind::kClass) {
    make_class(options);
    std::printf("%s: made a class in %s: its management disk and %d Test 1 and %d Test 2 disks\n", kTool,
                options.folder.c_str(), options.stations[0], options.stations[1]);
    return 0;
  }
  make_disk(options);
  const char* what = options.kind == Kind::kManagement ? "management disk"
                     : options.kind == Kind::kTest1   ? "Test 1 disk"
                                                      : "Test 2 disk";
  std::printf("%s: made a %s in %s\n", kTool, what, options.folder.c_str());
  return 0;
}
