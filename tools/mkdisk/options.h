// The disk maker's command line: what the user asks it to make, and how the
// tool ends when it cannot.
#pragma once

#include <sys/types.h>

#include <string>

#include "tools/mkdisk/disk_rights.h"

namespace mkdisk {

inline constexpr char kTool[] = "sciscore-mkdisk";

enum class Kind { kManagement, kTest1, kTest2, kClass };

// A class holds at most this many disks of each test (two-digit names, three
// beyond 99).
constexpr int kMaxStations = 999;  // a school's lab of 1 000 stations

struct Options {
  Kind kind = Kind::kManagement;
  std::string folder;
  std::string key_file[2];  // empty: the sample key
  std::string programs;     // empty: beside this tool, then its lib folder
  std::string data;         // empty: the shared data folder
  int stations[2] = {0, 0};  // a class's Test 1 and Test 2 disks
  gid_t group = kOwnGroup;   // --group: the teachers' group the disks are given to
};

// Ends the tool with status 1, the message on standard error after the
// tool's name. Nothing is taken back: a failure once a disk is being staged
// goes through fail_made instead.
[[noreturn]] void fail(const std::string& message);

// Reads the command line. Ends the tool with status 0 after --help or
// --version, and with status 2 and the reason (and the usage, where it
// helps) on a command line it cannot take; nothing has been written then.
Options parse_arguments(int argc, char** argv);

}  // namespace mkdisk
