// The drive's list of disks when a folder of it is not there (a stick not
// plugged in yet): that disk is an empty drive until its folder comes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/backend.h"
#include "platform/platform.h"

namespace {

namespace key = platform::key;

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sciscore-drive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    make("a");
    make("elsewhere");
    write("a/smang.txt", "MANAGEMENT\r\n");
    ASSERT_EQ(chdir((root + "/elsewhere").c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir("/"), 0);
    unsetenv("SCISCORE_DISKS");
    std::filesystem::remove_all(root);
  }
  void make(const std::string& folder) { std::filesystem::create_directories(root + "/" + folder); }
  void write(const std::string& name, const std::string& text) { std::ofstream(root + "/" + name) << text; }
  void disks(const std::string& list) { setenv("SCISCORE_DISKS", list.c_str(), 1); }

  // Neither a file of another disk can be read nor any file made.
  void expect_empty_drive() {
    EXPECT_TRUE(platform::disk_missing());
    FILE* file = nullptr;
    EXPECT_NE(platform::open_disk_file("smang.txt", &file), platform::DiskOpen::kOpened);
    EXPECT_EQ(file, nullptr);
    EXPECT_NE(platform::replace_disk_file("new.txt", "x", 1), platform::DiskWrite::kDone);
    EXPECT_EQ(std::fopen("new.txt", "w"), nullptr);
    EXPECT_NE(mkdir("folder", 0755), 0);
  }

  std::string root;
};

TEST_F(DriveTest, AMissingFolderIsAnEmptyDriveUntilItComes) {
  disks(root + "/a:" + root + "/stick");
  platform::power_on_with_script("F12 SPACE SPACE SPACE");
  EXPECT_STREQ(platform::disk_name(), "a");
  EXPECT_FALSE(platform::disk_missing());

  EXPECT_EQ(platform::read_key(), key::kSpace);  // F12 put the stick in
  EXPECT_STREQ(platform::disk_name(), "stick");
  expect_empty_drive();

  make("stick");
  write("stick/science1.txt", "ACT SCIENCE\r\n");
  EXPECT_EQ(platform::read_key(), key::kSpace);  // the key finds it there
  EXPECT_FALSE(platform::disk_missing());
  FILE* label = nullptr;
  EXPECT_EQ(platform::open_disk_file("science1.txt", &label), platform::DiskOpen::kOpened);
  if (label != nullptr) std::fclose(label);
  EXPECT_EQ(platform::replace_disk_file("new.txt", "x", 1), platform::DiskWrite::kDone);
  EXPECT_TRUE(std::filesystem::exists(root + "/stick/new.txt"));

  // Pulled out while in the drive: empty again at the next key.
  std::filesystem::remove_all(root + "/stick");
  EXPECT_EQ(platform::read_key(), key::kSpace);
  EXPECT_STREQ(platform::disk_name(), "stick");
  expect_empty_drive();
}

// A program started outside the list starts with the first disk that is
// there; with none there, with the first as an empty drive.
TEST_F(DriveTest, StartsWithTheFirstDiskThatIsThere) {
  disks(root + "/stick:" + root + "/a");
  platform::power_on_with_script("");
  EXPECT_STREQ(platform::disk_name(), "a");
  EXPECT_FALSE(platform::disk_missing());

  ASSERT_EQ(chdir((root + "/elsewhere").c_str()), 0);
  disks(root + "/stick:" + root + "/gone");
  platform::power_on_with_script("");
  EXPECT_STREQ(platform::disk_name(), "stick");
  expect_empty_drive();
}

}  // namespace
