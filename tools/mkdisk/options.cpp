// The disk maker's options and their parsing, and the usage that --help
// shows.
#include "tools/mkdisk/options.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef PROGRAM_VERSION
// Shown by --version when the build defines no version.
#define PROGRAM_VERSION "unknown"
#endif

namespace mkdisk {

void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  std::exit(1);
}

namespace {

// The text is a printf format whose one argument is the tool's name, so a percent sign added to it
// must be doubled.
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

// Status 2 marks a command line that cannot be taken, against status 1 from fail.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  usage(stderr);
  std::exit(2);
}

int station_count(const std::string& option, const std::string& text) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  // Text such as "12x" leaves end at the x, and empty text leaves it at the terminator, hence the
  // separate test for empty. A number too big for long comes back as the largest or smallest long,
  // so the range test refuses it too.
  if (text.empty() || *end != 0 || n < 0 || n > kMaxStations)
    usage_error(option + " takes a number of disks from 0 to " + std::to_string(kMaxStations) + ", not '" + text + "'");
  return static_cast<int>(n);
}

}  // namespace

// Options and operands may come in any order, so the checks that depend on the kind wait until the
// loop is over. An option given twice keeps its last value.
Options parse_arguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> operands;
  // Tells "--test1 0" from no count at all, which the default of 0 in stations cannot.
  bool counted = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next word and moves i past it, so the loop does not see it again. The word is
    // taken even if it starts with a dash: "--key1 --key2" names a key file "--key2".
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs " + what);
      return argv[++i];
    };
    // Acts as soon as it is reached: words after it are not looked at, but a mistake before it
    // ends the tool first.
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
      // The group is looked up here, so a bad one is reported before a missing operand or an
      // unknown kind.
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
  // A class takes keys too, since its management disk holds them.
  bool has_keys = options.kind == Kind::kManagement || options.kind == Kind::kClass;
  if (!has_keys && (!options.key_file[0].empty() || !options.key_file[1].empty())) {
    std::fprintf(stderr, "%s: answer keys go on a management disk only\n", kTool);
    std::exit(2);
  }
  // A class without counts passes, and gets its management disk alone.
  if (counted && options.kind != Kind::kClass) {
    std::fprintf(stderr, "%s: --test1 and --test2 count the disks of a class\n", kTool);
    std::exit(2);
  }
  // Kept as typed, for messages; open_stage trims trailing slashes from its own copy.
  options.folder = operands[1];
  return options;
}

}  // namespace mkdisk
