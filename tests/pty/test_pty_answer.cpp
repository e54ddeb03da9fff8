// An answer typed on a real terminal, and a signal that ends the test
// program while the answer's record is written (the terminal closed, a
// service stopped): the record is written whole first, then the program
// ends by the signal with the terminal put back.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "pty_session.h"

namespace {

using pty::Options;
using pty::ScratchDir;
using pty::Session;
using pty::screen_shows;

const std::string kTestProgram = AS_MN1_PATH;
const std::string kStrace = "/usr/bin/strace";

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Ten answers given in two sittings; the third sitting's start writes the
// record (its first two syncs), then the answer's write syncs its new file.
const char kStored[] = "Carla Diaz\r\n0010\r\n0002\r\n1\r\n07\r\n1234123412000000000000000000000000000000";
const char kWritten[] = "Carla Diaz\r\n0011\r\n0003\r\n1\r\n07\r\n1234123412300000000000000000000000000000";
constexpr int kAnswersSync = 3;

TEST(PtyAnswer, ASignalWhileTheAnswerIsWrittenWaitsForTheRecord) {
  if (access(kStrace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir disk;
    disk.write("science1.txt", "ACT SCIENCE\r\n");
    disk.write("ss_act.dat", kStored);
    Options options;
    options.dir = disk.path();
    // LeakSanitizer (in the sanitizer build) cannot run under a tracer.
    const char* asan = getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    // The signal comes at the sync of the answer's new file, before it is
    // renamed over the record.
    std::string inject = "inject=fsync:signal=" + std::to_string(sig) + ":when=" + std::to_string(kAnswersSync);
    Session s;
    s.start({kStrace, "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", inject, kTestProgram}, options);
    ASSERT_TRUE(s.wait_until([&] { return screen_shows(s, "QUESTION 11 OF 40"); })) << s.output();
    s.send("3");
    EXPECT_EQ(s.wait_exit(), 128 + sig);
    EXPECT_EQ(file_bytes(disk.file("ss_act.dat")), kWritten);
    EXPECT_FALSE(s.alternate_screen());
    EXPECT_TRUE(s.cursor_visible());
  }
}

}  // namespace
