// A reader checks a data file's name for links and then opens it: another
// user who swaps a link in between the two never makes it read the link's
// target. The swap is made from inside the reader's own open(), which this
// test defines in place of the C library's (the platform's calls of open
// come here), so the window is hit every time, with no timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "tests/unit/data_support.h"

namespace {

// Run once, at the next open of this name, just before the file is opened.
std::string swap_at;
std::function<void()> swap;

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  if (swap && swap_at == path) {
    auto now = std::move(swap);
    swap = nullptr;
    now();
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

using data_support::put_bytes;

class DiskLinks : public data_support::ScratchDisk {};

TEST_F(DiskLinks, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  put_bytes("secret", "another user's secret");
  put_bytes("sci1.dat", "roster");
  bool swapped = false;
  swap_at = "sci1.dat";
  swap = [&] {
    swapped = unlink("sci1.dat") == 0 && symlink("secret", "sci1.dat") == 0;
    // The link is another user's where the test may make it so.
    if (geteuid() == 0) swapped = swapped && lchown("sci1.dat", 2103, 2103) == 0;
  };
  FILE* file = nullptr;
  platform::DiskOpen opened = platform::open_disk_file("sci1.dat", &file);
  ASSERT_TRUE(swapped) << "the reader never opened the file by its name";
  std::string read;
  if (file != nullptr) {
    int c;
    while ((c = std::fgetc(file)) != EOF) read += static_cast<char>(c);
    std::fclose(file);
  }
  EXPECT_EQ(opened, platform::DiskOpen::kRefused) << read;
  EXPECT_EQ(read, "");
  EXPECT_STREQ(platform::disk_error(), "sci1.dat: a symbolic link of another user's, not followed");
}

}  // namespace
