// The drive's files: names found whatever their case, replacements that
// never take a planted temporary name, the temporary files of writers that
// are gone removed, a full disk that leaves the old file whole, files read
// up to their largest size, and a writer killed in the middle of a rewrite
// in place put right by the next program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "tests/unit/data_support.h"

namespace {

using data_support::folder_names;
using data_support::get_bytes;
using data_support::put_bytes;

class DiskFiles : public data_support::ScratchDisk {};

std::string read_all(const char* name) {
  FILE* f = nullptr;
  if (platform::open_disk_file(name, &f) != platform::DiskOpen::kOpened) return "<none>";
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

// Runs body in a child that the kernel kills (SIGXFSZ) at its first write
// past file_limit bytes, as a kill or a power cut would stop a writer;
// as_uid >= 0 runs it as that user. True when the child was killed so.
bool killed_at_limit(const std::function<void()>& body, long file_limit, int as_uid = -1) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (as_uid >= 0 && (setgid(static_cast<gid_t>(as_uid)) != 0 || setuid(static_cast<uid_t>(as_uid)) != 0)) _exit(3);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(file_limit);
    setrlimit(RLIMIT_FSIZE, &limit);
    body();
    _exit(0);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFSIGNALED(raw) && WTERMSIG(raw) == SIGXFSZ;
}

// Takes the disk's lock and lets it go again, as the next program does.
void lock_and_unlock() {
  platform::DiskLock lock;
  ASSERT_EQ(platform::lock_disk(&lock, 1000), platform::DiskLockResult::kLocked) << platform::disk_error();
  platform::unlock_disk(&lock);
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
  // Of two other spellings the first in byte order is taken, by readers
  // and writers alike, whatever order the folder lists them in.
  put_bytes("Sci2.Dat", "second");
  put_bytes("SCI2.DAT", "first");
  EXPECT_EQ(read_all("sci2.dat"), "first");
  ASSERT_EQ(replace("sci2.dat", "new"), platform::DiskWrite::kDone);
  EXPECT_EQ(get_bytes("SCI2.DAT"), "new");
  EXPECT_EQ(get_bytes("Sci2.Dat"), "second");
}

TEST_F(DiskFiles, AFileIsReadUpToOneMebibyte) {
  constexpr size_t kLargest = 1 << 20;
  put_bytes("ss_act.dat", std::string(kLargest, '7'));
  EXPECT_EQ(read_all("ss_act.dat").size(), kLargest);
  FILE* file = nullptr;
  put_bytes("ss_act.dat", std::string(kLargest + 1, '7'));
  EXPECT_EQ(platform::open_disk_file("ss_act.dat", &file), platform::DiskOpen::kRefused);
  EXPECT_EQ(file, nullptr);
  EXPECT_STREQ(platform::disk_error(), "ss_act.dat: larger than any file of a disk");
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

// Replaced through a new file, or rewritten in place (a file with a second
// name): the old contents stand in the file itself, and nothing is left
// beside it.
TEST_F(DiskFiles, AFullDiskLeavesTheOldFileWhole) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "rewritten in place" : "replaced");
    put_bytes("sci1.dat", "old roster");
    if (linked) {
      ASSERT_EQ(link("sci1.dat", "backup"), 0);
    }
    auto end = data_support::run_child(
        [] { std::printf("%d", static_cast<int>(replace("sci1.dat", std::string(4096, 'x')))); }, 100);
    EXPECT_EQ(end.output, std::to_string(static_cast<int>(platform::DiskWrite::kIoError)));
    EXPECT_EQ(get_bytes("sci1.dat"), "old roster");
    std::set<std::string> names{"sci1.dat"};
    if (linked) names.insert("backup");
    EXPECT_EQ(folder_names(), names);
    std::remove("backup");
  }
}

// A writer killed while it rewrites a file in place leaves the file torn
// and its undo copy beside it (readers read the copy). The next program
// that locks the disk puts the old contents back and removes the copy, and
// with it the temporary files of writers that are gone; a write of the
// file itself puts it back first, so that the copy never stands for the
// file written then.
TEST_F(DiskFiles, AWriterKilledInTheMiddleOfARewriteInPlaceIsPutRight) {
  for (bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "the next lock" : "the next write, the second name gone meanwhile");
    put_bytes("sci1.dat", "old roster");
    ASSERT_EQ(link("sci1.dat", "backup"), 0);
    ASSERT_TRUE(killed_at_limit([] { replace("sci1.dat", std::string(4096, 'x')); }, 100));
    ASSERT_EQ(get_bytes("sci1.dat"), std::string(100, 'x'));
    ASSERT_EQ(get_bytes(".sci1.dat.sciscore-undo"), "old roster");
    EXPECT_EQ(read_all("sci1.dat"), "old roster");
    std::string gone = ".ss_act.x05.sciscore-" + std::to_string(gone_pid()) + "-0.tmp";
    put_bytes(gone, "half");
    if (lock) {
      lock_and_unlock();
      EXPECT_EQ(get_bytes("sci1.dat"), "old roster");
      EXPECT_EQ(get_bytes("backup"), "old roster");
      EXPECT_EQ(folder_names(), (std::set<std::string>{".sciscore-lock", "backup", "sci1.dat"}));
    } else {
      ASSERT_EQ(std::remove("backup"), 0);
      ASSERT_EQ(replace("sci1.dat", "new roster"), platform::DiskWrite::kDone);
      EXPECT_EQ(read_all("sci1.dat"), "new roster");
      EXPECT_EQ(folder_names(), (std::set<std::string>{"sci1.dat"}));
    }
    for (const std::string& name : folder_names()) std::remove(name.c_str());
  }
}

// Where the folder takes no new file (the disk's owner lets this user write
// the file but not the folder), the undo copy goes to the user's state
// folder; the user's readers read it meanwhile (another user's do not see
// it), and the next lock puts it back from there, and removes it.
TEST_F(DiskFiles, AKilledRewriteWhoseUndoCopyIsInTheStateFolderIsPutBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the writer is another user";
  constexpr int kNobody = 65534;
  ASSERT_EQ(chmod(".", 0755), 0);
  put_bytes("sci1.dat", "old roster");
  ASSERT_EQ(chown("sci1.dat", kNobody, kNobody), 0);
  ASSERT_EQ(mkdir("state", 0700), 0);
  ASSERT_EQ(chown("state", kNobody, kNobody), 0);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  std::string state = std::string(here) + "/state";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  ASSERT_TRUE(killed_at_limit([] { replace("sci1.dat", std::string(4096, 'x')); }, 200, kNobody));
  ASSERT_EQ(get_bytes("sci1.dat"), std::string(200, 'x'));
  ASSERT_EQ(data_support::folder_names_in(state + "/sciscore").size(), 1u);
  auto seen = data_support::run_child([] {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return;
    std::printf("%s", read_all("sci1.dat").c_str());
  });
  EXPECT_EQ(seen.output, "old roster");
  auto end = data_support::run_child([] {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return;
    lock_and_unlock();
    std::printf("locked");
  });
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(end.output, "locked");
  EXPECT_EQ(get_bytes("sci1.dat"), "old roster");
  EXPECT_EQ(data_support::folder_names_in(state + "/sciscore"), std::set<std::string>{});
  EXPECT_EQ(folder_names(), (std::set<std::string>{"sci1.dat", "state"}));
}

TEST_F(DiskFiles, WhatTakesNoWritingIsRefused) {
  ASSERT_EQ(mkdir("sci1.dat", 0755), 0);
  EXPECT_EQ(replace("sci1.dat", "x"), platform::DiskWrite::kCannotOpen);
  EXPECT_EQ(replace("nofolder/ss_act.x01", "x"), platform::DiskWrite::kCannotOpen);
}

}  // namespace
