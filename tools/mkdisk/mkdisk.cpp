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
#include <limits.h>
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

#include "tools/keys/key_check.h"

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

enum class Kind { kManagement, kTest1, kTest2 };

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

const char* const kRosterFiles[] = {"sci1.dat", "sci2.dat"};
const char* const kKeyFiles[] = {"as_act.dat", "as_ac2.dat"};
constexpr int kRosterLines = 32;

struct Options {
  Kind kind = Kind::kManagement;
  std::string folder;
  std::string key_file[2];  // empty: the sample key
  std::string programs;     // empty: beside this tool, then its lib folder
  std::string data;         // empty: the shared data folder
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  std::exit(1);
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: %s [options] KIND FOLDER\n"
               "Makes a disk of the science score system in FOLDER (made, with the folders\n"
               "above it, if missing).\n"
               "\n"
               "KIND is one of:\n"
               "  management  the teacher's disk: label smang.txt, rosters sci1.dat and sci2.dat\n"
               "              (32 free lines each), answer keys as_act.dat and as_ac2.dat, help\n"
               "              files, and the programs manage.exe, listdel.exe and saveload.exe\n"
               "  test1       a disk for Test 1: label science1.txt and test program as_mn1.exe\n"
               "  test2       a disk for Test 2: label science2.txt and test program as_mn2.exe\n"
               "\n"
               "Options:\n"
               "  --key1 FILE      answer key of Test 1 (management disk; default: the sample key)\n"
               "  --key2 FILE      answer key of Test 2 (management disk; default: the sample key)\n"
               "  --programs DIR   take the programs from DIR\n"
               "  --data DIR       take the help files and sample keys from DIR\n"
               "  -h, --help       show this help\n"
               "  --version        show the version\n"
               "\n"
               "A key file holds a title line of at most 22 characters, then the 40 correct\n"
               "answers (digits 1 to 4) and the 40 topics (digits 1 to 3); blanks and line ends\n"
               "between the digits are allowed. A folder that already holds a class's data\n"
               "(label files, rosters, keys or score files) is left as it is.\n",
               kTool);
}

Options parse_arguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs %s\n", kTool, arg.c_str(), what);
        usage(stderr);
        std::exit(2);
      }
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
    } else if (arg == "--programs") {
      options.programs = value("a folder");
    } else if (arg == "--data") {
      options.data = value("a folder");
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "%s: unknown option %s\n", kTool, arg.c_str());
      usage(stderr);
      std::exit(2);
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
  else {
    std::fprintf(stderr, "%s: unknown kind of disk '%s' (management, test1 or test2)\n", kTool,
                 operands[0].c_str());
    std::exit(2);
  }
  if (options.kind != Kind::kManagement && (!options.key_file[0].empty() || !options.key_file[1].empty())) {
    std::fprintf(stderr, "%s: answer keys go on a management disk only\n", kTool);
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

void write_whole(const std::string& path, const std::string& bytes, mode_t mode) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) fail("cannot write " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = std::fflush(out) == 0 && ok;
  int saved = errno;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) fail("cannot write " + path + ": " + std::strerror(saved != 0 ? saved : errno));
  if (chmod(path.c_str(), mode) != 0) fail("cannot set the mode of " + path + ": " + std::strerror(errno));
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

bool holds_data(const std::string& name) {
  for (const char* data : kDataFiles)
    if (name == data) return true;
  for (const char* prefix : kScorePrefixes)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Makes a folder and the folders above it that are missing, as mkdir -p.
void make_folders(const std::string& folder) {
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string part = folder.substr(0, end);
    // "a/" of "a//b" or of a trailing slash is the folder made just before.
    bool ends_in_slash = !part.empty() && part.back() == '/';
    if (!ends_in_slash && mkdir(part.c_str(), 0755) != 0) {
      if (errno != EEXIST) fail("cannot make " + part + ": " + std::strerror(errno));
      struct stat st;
      if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(part + " is not a folder");
    }
    if (end == std::string::npos) return;
  }
}

// Makes the folder (and its missing parents), or refuses it when it
// already holds a class's data.
void prepare_folder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    make_folders(folder);
    return;
  }
  if (!S_ISDIR(st.st_mode)) fail(folder + " is not a folder");
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) fail("cannot read " + folder + ": " + std::strerror(errno));
  std::vector<std::string> found;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (holds_data(name)) found.push_back(name);
  }
  closedir(dir);
  if (found.empty()) return;
  std::sort(found.begin(), found.end());
  std::string list;
  for (const std::string& name : found) list += (list.empty() ? "" : ", ") + name;
  fail(folder + " already holds a disk's data (" + list +
       "); nothing was written. Make the disk in an empty folder, or remove those files first.");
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

void put_file(const Options& options, const DiskFile& file) {
  std::string target = options.folder + "/" + file.name;
  std::string bytes;
  switch (file.source) {
    case Source::kText:
      write_whole(target, dos_text(file.from), 0644);
      return;
    case Source::kData: {
      std::string path = find_data(options, file.from);
      if (!read_whole(path, &bytes)) fail("cannot read " + path + ": " + std::strerror(errno));
      write_whole(target, bytes, 0644);
      return;
    }
    case Source::kProgram: {
      std::string path = find_program(options, file.from);
      if (!read_whole(path, &bytes)) fail("cannot read " + path + ": " + std::strerror(errno));
      write_whole(target, bytes, 0755);
      return;
    }
  }
}

void make_disk(const Options& options) {
  // Everything is read and checked before the first file is written, so a
  // bad key or a missing program leaves no half-made disk behind.
  std::string keys[2];
  if (options.kind == Kind::kManagement) {
    for (int t = 0; t < 2; ++t) {
      std::string path = options.key_file[t].empty() ? find_data(options, kKeyFiles[t]) : options.key_file[t];
      keys[t] = make_key(path, t + 1);
    }
  }
  const DiskFile* files;
  size_t count;
  switch (options.kind) {
    case Kind::kManagement:
      files = kManagementFiles;
      count = std::size(kManagementFiles);
      break;
    case Kind::kTest1:
      files = kTest1Files;
      count = std::size(kTest1Files);
      break;
    default:
      files = kTest2Files;
      count = std::size(kTest2Files);
      break;
  }
  for (size_t i = 0; i < count; ++i)
    if (files[i].source == Source::kProgram)
      find_program(options, files[i].from);
    else if (files[i].source == Source::kData)
      find_data(options, files[i].from);

  prepare_folder(options.folder);
  for (size_t i = 0; i < count; ++i) put_file(options, files[i]);
  if (options.kind == Kind::kManagement) {
    std::string roster;
    for (int n = 0; n < kRosterLines; ++n) roster += "*\n";
    for (int t = 0; t < 2; ++t) {
      write_whole(options.folder + "/" + kRosterFiles[t], dos_text(roster), 0644);
      write_whole(options.folder + "/" + kKeyFiles[t], keys[t], 0644);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_arguments(argc, argv);
  make_disk(options);
  const char* what = options.kind == Kind::kManagement ? "management disk"
                     : options.kind == Kind::kTest1   ? "Test 1 disk"
                                                      : "Test 2 disk";
  std::printf("%s: made a %s in %s\n", kTool, what, options.folder.c_str());
  return 0;
}
