// How the server starts a program of its own: a PC's first program and the
// report alike. The child gets the signals a program expects (none blocked,
// SIGPIPE and SIGCHLD as they are by default), /dev/null for its input,
// the descriptors it is given for its output and errors, the PC's link when
// it has one, and no other descriptor of the server's.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace web {

struct ChildSetup {
  std::string path;               // what to run
  std::vector<std::string> args;  // its arguments, the first its name
  // "NAME=value" entries; none given: the server's own environment.
  const std::vector<std::string>* environment = nullptr;
  std::string folder;      // where it starts; "": the server's
  bool own_group = false;  // a process group of its own, so that it and what it starts end together
  int output = -1, errors = -1;  // its standard output and error (a start with -1 fails)
  int link = -1;                 // kept as platform::kWebLinkFd when not -1
};

// Forks and runs the program; the child's pid, or -1 with errno as fork
// left it. A child that cannot be set up or run exits with status 127.
// Everything the child needs is made before fork: between fork and exec it
// calls only async-signal-safe functions, so the server may have threads.
pid_t start_child(const ChildSetup& setup);

}  // namespace web
