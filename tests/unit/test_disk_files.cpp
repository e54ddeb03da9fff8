// The drive's files: names found whatever their case, replacements that
// never take a planted temporary name, the temporary files of writers that
// are gone removed, a full disk that leaves the old file whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tests/unit/data_support.h"

namespace {

using data_support::folder_names;
using data_support::get_bytes;
using data_support::put_bytes;

class DiskFiles : public data_support::ScratchDisk {};

std::string read_all(const char* name) {
  FILE* f = platform::open_disk_file(name);
  if (f == nullptr) return "<none>";
  std::string text;
  int ch;
  while ((ch = std::fgetc(f)) != EOF) text += static_cast<char>(ch);
  std::fclose(f);
  return text;
}

platform::DiskWrite replace(const char* name, const std::string& bytes) {
  return platform::replace_disk_file(name, bytes.data(), bytes.size());
}

// A process that has ended, whose pid names nobody now.
long gone_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(DiskFiles, NamesAreFoundWhateverTheirCase) {
  put_bytes("SMANG.TXT", "label");
  put_bytes("Sci1.Dat", "roster");
  EXPECT_EQ(read_all("smang.txt"), "label");
  EXPECT_EQ(read_all("sci1.dat"), "roster");
  EXPECT_EQ(read_all("missing.txt"), "<none>");
  // A writer replaces the file under its own name; a new file gets the
  // name as the program spells it.
  ASSERT_EQ(replace("sci1.dat", "new roster"), platform::DiskWrite::kDone);
  ASSERT_EQ(replace("ss_act.x01", "record"), platform::DiskWrite::kDone);
  EXPECT_EQ(folder_names(), (std::set<std::string>{"SMANG.TXT", "Sci1.Dat", "ss_act.x01"}));
  EXPECT_EQ(get_bytes("Sci1.Dat"), "new roster");
  // The exact spelling wins over another case of it, even as a link that
  // leads nowhere.
  put_bytes("sci1.dat", "exact");
  EXPECT_EQ(read_all("sci1.dat"), "exact");
  ASSERT_EQ(symlink("nowhere", "smang.txt"), 0);
  EXPECT_EQ(read_all("smang.txt"), "<none>");
  EXPECT_TRUE(platform::remove_disk_file("SS_ACT.X01"));
  EXPECT_FALSE(platform::remove_disk_file("ss_act.x01"));
}

TEST_F(DiskFiles, APlantedTemporaryNameNeverTakesTheWrite) {
  put_bytes("sci1.dat", "old");
  put_bytes("victim", "victim");
  // Every name the writer could pick for its temporary file, planted as a
  // link to another file and as a file of its own.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string name = ".sci1.dat.sciscore-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    if (attempt == 1)
      put_bytes(name, "planted");
    else
      ASSERT_EQ(symlink("victim", name.c_str()), 0);
  }
  ASSERT_EQ(replace("sci1.dat", "new"), platform::DiskWrite::kDone);
  EXPECT_EQ(get_bytes("sci1.dat"), "new");
  EXPECT_EQ(get_bytes("victim"), "victim");
  EXPECT_EQ(get_bytes(".sci1.dat.sciscore-" + std::to_string(getpid()) + "-1.tmp"), "planted");
}

// The temporary files of writers that are gone are removed: this machine's
// by their process (the names of earlier versions, without the machine,
// count as this machine's), another machine's only when old enough that no
// writer can still be writing it.
TEST_F(DiskFiles, TemporaryFilesOfGoneWritersAreRemovedAtTheNextWrite) {
  std::string gone = ".sci1.dat.sciscore-" + std::to_string(gone_pid()) + "-0.tmp";
  std::string alive = ".sci1.dat.sciscore-" + std::to_string(getppid()) + "-0.tmp";
  std::string far_live = ".sci1.dat.sciscore-otherhost-" + std::to_string(gone_pid()) + "-k3v9qa.tmp";
  std::string far_old = ".sci2.dat.sciscore-otherhost-" + std::to_string(getppid()) + "-z0p1ab.tmp";
  put_bytes(gone, "half");
  put_bytes(alive, "busy");
  put_bytes(far_live, "another machine's, being written");
  put_bytes(far_old, "another machine's, left an hour ago");
  struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, far_old.c_str(), hour_ago, 0), 0);
  put_bytes(".notes.sciscore-1-x.tmp", "not ours");
  ASSERT_EQ(replace("ss_act.x05", "record"), platform::DiskWrite::kDone);
  EXPECT_EQ(folder_names(), (std::set<std::string>{alive, far_live, ".notes.sciscore-1-x.tmp", "ss_act.x05"}));
}

TEST_F(DiskFiles, AFullDiskLeavesTheOldFileWhole) {
  put_bytes("sci1.dat", "old roster");
  auto end = data_support::run_child(
      [] { std::printf("%d", static_cast<int>(replace("sci1.dat", std::string(4096, 'x')))); }, 100);
  EXPECT_EQ(end.output, std::to_string(static_cast<int>(platform::DiskWrite::kIoError)));
  EXPECT_EQ(get_bytes("sci1.dat"), "old roster");
  EXPECT_EQ(folder_names(), (std::set<std::string>{"sci1.dat"}));
}

TEST_F(DiskFiles, WhatTakesNoWritingIsRefused) {
  ASSERT_EQ(mkdir("sci1.dat", 0755), 0);
  EXPECT_EQ(replace("sci1.dat", "x"), platform::DiskWrite::kCannotOpen);
  EXPECT_EQ(replace("nofolder/ss_act.x01", "x"), platform::DiskWrite::kCannotOpen);
}

}  // namespace
