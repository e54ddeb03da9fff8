/*
 * Starts a program by fork and exec, with its argument and environment arrays built beforehand.
 * The child then sets up its group, signals, folder and descriptors in that order, and the parent
 * gets the pid.
 */
#include "tools/web/child.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/web_link.h"

extern char** environ;

namespace web {

namespace {

// The pointers lead into the strings, which must outlive them unchanged; the closing null is what
// execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t start_child(const ChildSetup& setup) {
  std::vector<std::string> args = setup.args;
  std::vector<char*> argv = pointers(args);
  std::vector<std::string> entries = setup.environment != nullptr ? *setup.environment : std::vector<std::string>{};
  std::vector<char*> env = pointers(entries);
  char** envp = setup.environment != nullptr ? env.data() : environ;
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = fork();
  if (pid == 0) {
    if (setup.own_group) setpgid(0, 0);
    // Blocked and ignored signals stay so across exec, hence the reset.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0) _exit(127);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(setup.output, 1) < 0 || dup2(setup.errors, 2) < 0) _exit(127);
    if (setup.link >= 0) {
      // The link on its descriptor, kept across exec (dup2 onto itself
      // would leave it closed at exec).
      if (setup.link == platform::kWebLinkFd) {
        if (fcntl(setup.link, F_SETFD, 0) != 0) _exit(127);
      } else if (dup2(setup.link, platform::kWebLinkFd) < 0) {
        _exit(127);
      }
    }
    // Runs after the dup2 calls, since it closes the descriptors they copy from.
    for (int fd = 3; fd < 1024; ++fd)
      if (setup.link < 0 || fd != platform::kWebLinkFd) close(fd);
    execve(setup.path.c_str(), argv.data(), envp);
    _exit(127);
  }
  int saved = errno;
  if (null_fd >= 0) close(null_fd);
  // Both sides set the group, so it exists whichever runs first; errno is put back for the caller.
  if (pid > 0 && setup.own_group) setpgid(pid, pid);  // before the parent signals the group
  errno = saved;
  return pid;
}

}  // namespace web
