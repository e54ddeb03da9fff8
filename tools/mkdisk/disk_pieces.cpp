// The disk's pieces: the files of each kind of disk, as data, and their
// reading. The programs are copied, not linked, so that a disk stays whole
// when it is moved to another machine or the installed system is upgraded
// or removed; text files are written as DOS keeps them (CR LF, no Ctrl-Z).
#include "tools/mkdisk/disk_pieces.h"

#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tools/keys/key_check.h"

// Where the PC-side programs and the shared data lie, relative to the folder
// of this executable once installed.
#ifndef REL_LIBDIR
#define REL_LIBDIR "../lib/sciscore"
#endif
#ifndef REL_DATADIR
#define REL_DATADIR "../share/sciscore"
#endif

namespace mkdisk {
namespace {

// A file put on a disk: its name on the disk, where it comes from, and what
// it is.
enum class Source { kProgram, kData, kText };
struct DiskFile {
  const char* name;
  Source source;
  const char* from;  // program or data file name; the text itself for kText
};

// Label files: only their presence counts, so one line of text is enough.
const char* const kManagementLabel = "SCIENCE MANAGEMENT DISK\n";
const char* const kTest1Label = "ACT SCIENCE TEST #1 DISK\n";
const char* const kTest2Label = "ACT SCIENCE TEST #2 DISK\n";

// The files of each kind of disk, in the order they are written. The rosters
// and answer keys of a management disk are written separately.
const DiskFile kManagementFiles[] = {
    {"smang.txt", Source::kText, kManagementLabel},
    {"mang1.hlp", Source::kData, "mang1.hlp"},
    {"mang2.hlp", Source::kData, "mang2.hlp"},
    {"manage.hlp", Source::kData, "manage.hlp"},
    {"manage.exe", Source::kProgram, "manage.exe"},
    {"listdel.exe", Source::kProgram, "listdel"},
    {"saveload.exe", Source::kProgram, "saveload"},
};
const DiskFile kTest1Files[] = {
    {"science1.txt", Source::kText, kTest1Label},
    {"as_mn1.exe", Source::kProgram, "as_mn1.exe"},
};
const DiskFile kTest2Files[] = {
    {"science2.txt", Source::kText, kTest2Label},
    {"as_mn2.exe", Source::kProgram, "as_mn2.exe"},
};

// Files that hold a class's data on any kind of disk. A folder holding one of
// them is never written to. Score files (ss_act.xNN, ss_ac2.xNN) are matched
// by their prefixes.
const char* const kDataFiles[] = {"smang.txt", "science1.txt", "science2.txt", "sci1.dat", "sci2.dat",
                                  "as_act.dat", "as_ac2.dat", "ss_act.dat"};
const char* const kScorePrefixes[] = {"ss_act.x", "ss_ac2.x"};

constexpr char kLockFile[] = ".sciscore-lock";
const char* const kRosterFiles[] = {"sci1.dat", "sci2.dat"};
const char* const kKeyFiles[] = {"as_act.dat", "as_ac2.dat"};
constexpr int kRosterLines = 32;

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string tool_folder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s = path;
  size_t slash = s.find_last_of('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

bool read_whole(const std::string& path, std::string* out) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  out->clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) out->append(buffer, n);
  bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

// Text as DOS keeps it: every line feed becomes CR LF.
std::string dos_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// ---- Answer keys ------------------------------------------------------------

// Reads a teacher's key file (or a sample key) and gives the key file as the
// programs read it: the title line, CR LF, the 80 digits without a line end.
// Line ends may be LF or CR LF; a Ctrl-Z ends the file.
std::string make_key(const std::string& path, int test) {
  std::string raw;
  if (!read_whole(path, &raw)) fail("cannot read answer key " + path + ": " + std::strerror(errno));
  std::string title, digits;
  std::string problem = key_check::problem(raw, key_check::Form::kTeacher, test, &title, &digits);
  if (!problem.empty()) fail(path + ": " + problem);
  return dos_text(title + "\n") + digits;
}

std::string find_program(const Options& options, const char* name) {
  std::vector<std::string> places;
  if (!options.programs.empty()) {
    places.push_back(options.programs);
  } else {
    std::string here = tool_folder();
    places.push_back(here);
    places.push_back(here + "/" REL_LIBDIR);
  }
  for (const std::string& place : places) {
    std::string path = place + "/" + name;
    if (is_file(path)) return path;
  }
  fail(std::string("cannot find the program ") + name + " (looked in " + places[0] +
       (places.size() > 1 ? " and " + places[1] : "") + "; --programs names another folder)");
}

std::string data_folder(const Options& options) {
  return options.data.empty() ? tool_folder() + "/" REL_DATADIR : options.data;
}

std::string find_data(const Options& options, const char* name) {
  std::string path = data_folder(options) + "/" + name;
  if (!is_file(path)) fail("cannot find " + path + " (--data names another folder)");
  return path;
}

Piece read_piece(const DiskFile& file, const Options& options, const DiskRights& rights) {
  Piece piece{file.name, "", rights.file, holds_data(file.name)};
  switch (file.source) {
    case Source::kText:
      piece.bytes = dos_text(file.from);
      break;
    case Source::kData: {
      std::string path = find_data(options, file.from);
      if (!read_whole(path, &piece.bytes)) fail("cannot read " + path + ": " + std::strerror(errno));
      break;
    }
    case Source::kProgram: {
      std::string path = find_program(options, file.from);
      if (!read_whole(path, &piece.bytes)) fail("cannot read " + path + ": " + std::strerror(errno));
      piece.mode = rights.program;
      break;
    }
  }
  return piece;
}

// The disk's lock file, made with the disk so that it is the disk's owner's
// (the programs take another user's lock file for no lock). It has the
// rights of the disk's data files, readable only by those who may write
// them: a user who may not write the data may not open the lock, and so
// cannot hold it.
Piece lock_piece(const DiskRights& rights) {
  mode_t mode = rights.file & 0666;
  if ((mode & S_IWGRP) == 0) mode &= ~S_IRGRP;
  if ((mode & S_IWOTH) == 0) mode &= ~S_IROTH;
  return Piece{kLockFile, "", mode | S_IRUSR | S_IWUSR, false};
}

}  // namespace

bool holds_data(const std::string& name) {
  for (const char* data : kDataFiles)
    if (strcasecmp(name.c_str(), data) == 0) return true;
  for (const char* prefix : kScorePrefixes)
    if (strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

DiskRights rights_of(Kind kind, const Options& options) {
  switch (kind) {
    case Kind::kTest1:
    case Kind::kTest2: return test_disk_rights(options.group);
    case Kind::kClass: return class_folder_rights(options.group);
    default: return management_rights(options.group);
  }
}

void read_keys(const Options& options, std::string keys[2]) {
  for (int t = 0; t < 2; ++t) {
    std::string path = options.key_file[t].empty() ? find_data(options, kKeyFiles[t]) : options.key_file[t];
    keys[t] = make_key(path, t + 1);
  }
}

std::vector<Piece> disk_pieces(Kind kind, const Options& options, const std::string keys[2]) {
  DiskRights rights = rights_of(kind, options);
  const DiskFile* files;
  size_t count;
  switch (kind) {
    case Kind::kTest1:
      files = kTest1Files;
      count = std::size(kTest1Files);
      break;
    case Kind::kTest2:
      files = kTest2Files;
      count = std::size(kTest2Files);
      break;
    default:
      files = kManagementFiles;
      count = std::size(kManagementFiles);
      break;
  }
  std::vector<Piece> pieces;
  for (size_t i = 1; i < count; ++i) pieces.push_back(read_piece(files[i], options, rights));
  if (kind == Kind::kManagement) {
    std::string roster;
    for (int n = 0; n < kRosterLines; ++n) roster += "*\n";
    for (int t = 0; t < 2; ++t) {
      pieces.push_back(Piece{kRosterFiles[t], dos_text(roster), rights.file, true});
      pieces.push_back(Piece{kKeyFiles[t], keys[t], rights.file, true});
    }
  }
  pieces.push_back(lock_piece(rights));
  pieces.push_back(read_piece(files[0], options, rights));  // the label
  return pieces;
}

}  // namespace mkdisk
