// Helpers of the data-file tests: a scratch disk as the current directory,
// files as bytes, and a child process that runs one operation to its end
// (fatal included) and reports its exit status and standard output.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace data_support {

// Each test runs in a fresh empty folder: the disk in the drive.
class ScratchDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    char pattern[] = "/tmp/sciscore_disk_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path old_;
  std::filesystem::path folder_;
};

inline void put_bytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string get_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The names in a folder (the current one by default).
inline std::set<std::string> folder_names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

inline std::set<std::string> folder_names() { return folder_names_in("."); }

// The fatal report: 23 lines, then the line that names the file and the
// reason, where there is one.
inline std::string fatal_report(const char* message, const char* context, const std::string& reason = "") {
  std::string all;
  for (int i = 0; i < 23; ++i) all += std::string("ERROR : ") + message + " " + context + "\n";
  return reason.empty() ? all : all + reason + "\n";
}

struct ChildEnd {
  int status;          // exit status, or -1 when the child did not exit
  std::string output;  // all it wrote to standard output
};

// Runs body in a child process whose standard output is a pipe (a pipe is
// not limited by RLIMIT_FSIZE, so the fatal report always gets through).
// With file_limit >= 0 every file the child writes is limited to that many
// bytes, and SIGXFSZ is ignored so that the write fails with EFBIG.
inline ChildEnd run_child(const std::function<void()>& body, long file_limit = -1) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "pipe failed"};
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    if (file_limit >= 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {};
      limit.rlim_cur = static_cast<rlim_t>(file_limit);
      limit.rlim_max = static_cast<rlim_t>(file_limit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    body();
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

}  // namespace data_support
