// sciscore-mkdisk: makes the disks of the science score system in folders.
//
// A management disk holds the label file, both class rosters (32 free lines
// each), both answer keys, the help files and the programs the teacher runs
// (manage.exe, listdel.exe, saveload.exe). A test disk holds its label file
// and its test program (as_mn1.exe or as_mn2.exe). The programs are copied,
// not linked, so that a disk stays whole when it is moved to another machine
// or the installed system is upgraded or removed.
//
// An ordinary Linux command-line tool, not a program of the emulated PC: it
// reads its command line and writes DOS text files (CR LF, no Ctrl-Z) itself.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tools/class/class_folder.h"
#include "tools/keys/key_check.h"
#include "tools/mkdisk/disk_rights.h"

#ifndef PROGRAM_VERSION
#define PROGRAM_VERSION "unknown"
#endif
// Where the PC-side programs and the shared data lie, relative to the folder
// of this executable once installed.
#ifndef REL_LIBDIR
#define REL_LIBDIR "../lib/sciscore"
#endif
#ifndef REL_DATADIR
#define REL_DATADIR "../share/sciscore"
#endif

namespace {

const char* const kTool = "sciscore-mkdisk";

enum class Kind { kManagement, kTest1, kTest2, kClass };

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

struct Options {
  Kind kind = Kind::kManagement;
  std::string folder;
  std::string key_file[2];  // empty: the sample key
  std::string programs;     // empty: beside this tool, then its lib folder
  std::string data;         // empty: the shared data folder
  int stations[2] = {0, 0};  // a class's Test 1 and Test 2 disks
  gid_t group = kOwnGroup;   // --group: the teachers' group the disks are given to
};

// A class holds at most this many disks of each test (two-digit names).
constexpr int kMaxStations = 999;  // a school's lab of 1 000 stations

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  std::exit(1);
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: %s [options] KIND FOLDER\n"
               "Makes a disk of the science score system in FOLDER (made, with the folders\n"
               "above it, if missing), or a whole class of disks.\n"
               "\n"
               "KIND is one of:\n"
               "  management  the teacher's disk: label smang.txt, rosters sci1.dat and sci2.dat\n"
               "              (32 free lines each), answer keys as_act.dat and as_ac2.dat, help\n"
               "              files, and the programs manage.exe, listdel.exe and saveload.exe\n"
               "  test1       a disk for Test 1: label science1.txt and test program as_mn1.exe\n"
               "  test2       a disk for Test 2: label science2.txt and test program as_mn2.exe\n"
               "  class       a class folder: FOLDER/management, and the stations' test disks\n"
               "              FOLDER/test1-01.. and FOLDER/test2-01.. (--test1, --test2)\n"
               "\n"
               "Options:\n"
               "  --key1 FILE      answer key of Test 1 (management disk; default: the sample key)\n"
               "  --key2 FILE      answer key of Test 2 (management disk; default: the sample key)\n"
               "  --test1 N        a class's Test 1 disks, 0 to 999 (default 0)\n"
               "  --test2 N        a class's Test 2 disks, 0 to 999 (default 0)\n"
               "  --group GROUP    give the disks to a group of teachers (see below)\n"
               "  --programs DIR   take the programs from DIR\n"
               "  --data DIR       take the help files and sample keys from DIR\n"
               "  -h, --help       show this help\n"
               "  --version        show the version\n"
               "\n"
               "A key file: a title line of at most 22 characters, the 40 answers (1 to 4) and\n"
               "the 40 topics (1 to 3). A folder holding a class's data is never written to.\n"
               "Only you may read a management disk (0700, files 0600), with --group its\n"
               "teachers too (2770, 0660). Everyone may read a test disk and run its program;\n"
               "you write it (0755, 0644), with --group its teachers too (2775, 0664).\n",
               kTool);
}

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  usage(stderr);
  std::exit(2);
}

int station_count(const std::string& option, const std::string& text) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || n < 0 || n > kMaxStations)
    usage_error(option + " takes a number of disks from 0 to " + std::to_string(kMaxStations) + ", not '" + text + "'");
  return static_cast<int>(n);
}

Options parse_arguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> operands;
  bool counted = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs " + what);
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::printf("%s %s\n", kTool, PROGRAM_VERSION);
      std::exit(0);
    } else if (arg == "--key1") {
      options.key_file[0] = value("a file");
    } else if (arg == "--key2") {
      options.key_file[1] = value("a file");
    } else if (arg == "--test1" || arg == "--test2") {
      options.stations[arg == "--test1" ? 0 : 1] = station_count(arg, value("a number"));
      counted = true;
    } else if (arg == "--group") {
      std::string name = value("a group");
      std::string error;
      if (!find_group(name, &options.group, &error)) usage_error(error);
    } else if (arg == "--programs") {
      options.programs = value("a folder");
    } else if (arg == "--data") {
      options.data = value("a folder");
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option " + arg);
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) {
    usage(stderr);
    std::exit(2);
  }
  if (operands[0] == "management")
    options.kind = Kind::kManagement;
  else if (operands[0] == "test1")
    options.kind = Kind::kTest1;
  else if (operands[0] == "test2")
    options.kind = Kind::kTest2;
  else if (operands[0] == "class")
    options.kind = Kind::kClass;
  else {
    std::fprintf(stderr, "%s: unknown kind of disk '%s' (management, test1, test2 or class)\n", kTool,
                 operands[0].c_str());
    std::exit(2);
  }
  bool has_keys = options.kind == Kind::kManagement || options.kind == Kind::kClass;
  if (!has_keys && (!options.key_file[0].empty() || !options.key_file[1].empty())) {
    std::fprintf(stderr, "%s: answer keys go on a management disk only\n", kTool);
    std::exit(2);
  }
  if (counted && options.kind != Kind::kClass) {
    std::fprintf(stderr, "%s: --test1 and --test2 count the disks of a class\n", kTool);
    std::exit(2);
  }
  options.folder = operands[1];
  return options;
}

// ---- Files ------------------------------------------------------------------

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

// ---- The disk ---------------------------------------------------------------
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

// A file of a disk as it will be written.
struct Piece {
  std::string name;
  std::string bytes;
  mode_t mode;
  bool data;  // a class's data file: never put in place over an existing name
};

bool holds_data(const std::string& name) {
  for (const char* data : kDataFiles)
    if (strcasecmp(name.c_str(), data) == 0) return true;
  for (const char* prefix : kScorePrefixes)
    if (strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

// Removes the folder name of dir_fd and everything below it (a staging
// folder of this tool's own: no link in it is followed).
void remove_tree(int dir_fd, const std::string& name) {
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* dir = fdopendir(fd)) {
      while (dirent* entry = readdir(dir)) {
        std::string inner = entry->d_name;
        if (inner == "." || inner == "..") continue;
        if (unlinkat(fd, inner.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) remove_tree(fd, inner);
      }
      closedir(dir);
    } else {
      close(fd);
    }
  }
  unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
}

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

Stage* current_stage = nullptr;

// Takes back what the stage has done: the entries renamed into an existing
// folder, and the staging folder.
void undo_stage(Stage* stage) {
  for (const std::string& name : stage->moved)
    if (unlinkat(stage->parent_fd, name.c_str(), 0) != 0) remove_tree(stage->parent_fd, name);
  stage->moved.clear();
  if (stage->fd >= 0) close(stage->fd);
  stage->fd = -1;
  if (!stage->name.empty()) remove_tree(stage->parent_fd, stage->name);
  stage->name.clear();
}

[[noreturn]] void fail_made(const std::string& message) {
  if (current_stage != nullptr) {
    undo_stage(current_stage);
    current_stage = nullptr;
    fail(message + "; nothing was written");
  }
  fail(message);
}

// Makes a folder and the folders above it that are missing, as mkdir -p.
void make_folders(const std::string& folder) {
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string part = folder.substr(0, end);
    // "a/" of "a//b" or of a trailing slash is the folder made just before.
    bool ends_in_slash = !part.empty() && part.back() == '/';
    if (!ends_in_slash && !part.empty() && mkdir(part.c_str(), 0755) != 0) {
      if (errno != EEXIST) fail("cannot make " + part + ": " + std::strerror(errno));
      struct stat st;
      if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(part + " is not a folder");
    }
    if (end == std::string::npos) return;
  }
}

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

std::string listed(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// Opens the stage of a disk or class to be made in folder: refuses a folder
// that already holds a class's data, makes the missing folders above a new
// one. The stage is made current, so that a failure from here on takes it
// back.
// Warns when the folder the disk's names go into (the target, or the
// folder above a new one) lets every user remove or replace any file of it:
// writable by all, and not sticky.
void warn_open_folder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0) return;
  std::fprintf(stderr,
               "%s: warning: %s is writable by every user and not sticky: anyone may remove or replace the "
               "disk's files and its lock (chmod +t it, or use a folder of a group of teachers; see sciscore(7))\n",
               kTool, folder.c_str());
}

void open_stage(const std::string& folder, Stage* stage) {
  stage->target = folder;
  std::string path = folder;
  std::string parent;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != geteuid() && st.st_uid != 0)
    fail(folder + " is a symbolic link of another user's; nothing was written");
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) fail(folder + " is not a folder");
    stage->parent_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stage->parent_fd < 0) fail("cannot read " + folder + ": " + std::strerror(errno));
    warn_open_folder(path);
    std::vector<std::string> found = entries_where(stage->parent_fd, holds_data);
    if (!found.empty())
      fail(folder + " already holds a disk's data (" + listed(found) +
           "); nothing was written. Make the disk in an empty folder, or remove those files first.");
    stage->inside = true;
  } else {
    if (errno != ENOENT && errno != ENOTDIR) fail("cannot make " + folder + ": " + std::strerror(errno));
    size_t slash = path.find_last_of('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    stage->base = slash == std::string::npos ? path : path.substr(slash + 1);
    make_folders(parent);
    warn_open_folder(parent);
    stage->parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stage->parent_fd < 0) fail("cannot make " + folder + ": " + std::strerror(errno));
  }
  // A fresh name, made as mkdtemp makes it, in the folder the stage goes to.
  std::string made = stage->inside ? path + "/.sciscore-mkdisk-XXXXXX"
                                   : parent + "/." + stage->base + ".sciscore-mkdisk-XXXXXX";
  if (mkdtemp(made.data()) == nullptr) fail("cannot make " + folder + ": " + std::strerror(errno));
  stage->name = made.substr(made.find_last_of('/') + 1);
  current_stage = stage;
  stage->fd = openat(stage->parent_fd, stage->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (stage->fd < 0) fail_made("cannot make " + folder + ": " + std::strerror(errno));
}

// Writes the disk's files into the folder dir_fd of the stage, with the
// disk's rights; where names the folder in messages.
void write_pieces(int dir_fd, const std::string& where, const std::vector<Piece>& pieces, const DiskRights& rights) {
  for (const Piece& piece : pieces) {
    std::string path = where + "/" + piece.name;
    int fd = openat(dir_fd, piece.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail_made("cannot write " + path + ": " + std::strerror(errno));
    size_t at = 0;
    while (at < piece.bytes.size()) {
      ssize_t n = write(fd, piece.bytes.data() + at, piece.bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int error = n < 0 ? errno : ENOSPC;
        close(fd);
        fail_made("cannot write " + path + ": " + std::strerror(error));
      }
      at += static_cast<size_t>(n);
    }
    if (!give_rights(fd, rights, piece.mode)) {
      int error = errno;
      close(fd);
      fail_made("cannot set the mode of " + path + ": " + std::strerror(error));
    }
    if (fsync(fd) != 0 || close(fd) != 0) fail_made("cannot write " + path + ": " + std::strerror(errno));
  }
}

// Puts what the stage holds in place. Entries are renamed into an existing
// folder in the order given (so the label files come last); data names
// never over a name that exists. A new folder gets the rights given.
void commit_stage(Stage* stage, const std::vector<Piece>& entries, const DiskRights& rights) {
  if (fsync(stage->fd) != 0) fail_made("cannot write " + stage->target + ": " + std::strerror(errno));
  if (stage->inside) {
    for (const Piece& entry : entries) {
      if (renameat2(stage->fd, entry.name.c_str(), stage->parent_fd, entry.name.c_str(),
                    entry.data ? RENAME_NOREPLACE : 0) != 0) {
        int error = errno;
        if (error == EEXIST) fail_made(stage->target + "/" + entry.name + " was made by another program meanwhile");
        fail_made("cannot write " + stage->target + "/" + entry.name + ": " + std::strerror(error));
      }
      stage->moved.push_back(entry.name);
    }
    stage->moved.clear();
    close(stage->fd);
    stage->fd = -1;
    unlinkat(stage->parent_fd, stage->name.c_str(), AT_REMOVEDIR);
  } else {
    if (!give_rights(stage->fd, rights, rights.folder))
      fail_made("cannot set the mode of " + stage->target + ": " + std::strerror(errno));
    // The staging folder is renamed only while its name is still the folder
    // made here (nobody has put anything in its place).
    struct stat held, named;
    if (fstat(stage->fd, &held) != 0 || fstatat(stage->parent_fd, stage->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
      fail_made(stage->target + ": the folder being made was moved by another program");
    if (renameat2(stage->parent_fd, stage->name.c_str(), stage->parent_fd, stage->base.c_str(), RENAME_NOREPLACE) != 0) {
      int error = errno;
      if (error == EEXIST) fail_made(stage->target + " was made by another program meanwhile");
      fail_made("cannot make " + stage->target + ": " + std::strerror(error));
    }
    close(stage->fd);
    stage->fd = -1;
  }
  stage->name.clear();
  current_stage = nullptr;
  if (fsync(stage->parent_fd) != 0 && errno != EINVAL) fail("cannot write " + stage->target + ": " + std::strerror(errno));
  close(stage->parent_fd);
  stage->parent_fd = -1;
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

// Who may read and write a disk of the kind.
DiskRights rights_of(Kind kind, const Options& options) {
  switch (kind) {
    case Kind::kTest1:
    case Kind::kTest2: return test_disk_rights(options.group);
    case Kind::kClass: return class_folder_rights(options.group);
    default: return management_rights(options.group);
  }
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

// The files of a disk of the kind, read and checked, the label file last,
// each with its mode. keys: the management disk's answer keys, as written.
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

// The management disk's answer keys as written: the teacher's or the sample.
void read_keys(const Options& options, std::string keys[2]) {
  for (int t = 0; t < 2; ++t) {
    std::string path = options.key_file[t].empty() ? find_data(options, kKeyFiles[t]) : options.key_file[t];
    keys[t] = make_key(path, t + 1);
  }
}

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

int main(int argc, char** argv) {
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
