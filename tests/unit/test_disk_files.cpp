// The drive's files: names found whatever their case, replacements that
// never take a planted temporary name, the temporary files of writers that
// are gone removed, a full disk that leaves the old file whole, files read
// up to their largest size, and a writer killed in the middle of a rewrite
// in place put right by the next program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/disk_safety.h"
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

// Machines whose names begin alike (a school's long station names) tag
// their temporary files apart: a young one of another machine is left to
// it, even when a process of its number is gone here. This machine's, under
// its tag or the tag earlier versions gave it, are removed.
TEST_F(DiskFiles, MachinesOfNamesAlikeKeepTheirTemporariesApart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the machine's name is set in a namespace of its own";
  const std::string here = "science-lab-workstation-number-01", there = "science-lab-workstation-number-02";
  EXPECT_NE(platform::host_tag(here), platform::host_tag(there));
  EXPECT_EQ(platform::host_tag(here), platform::host_tag(here));
  for (const std::string& name : {here, std::string(""), std::string("a-b.c_d")})
    EXPECT_EQ(platform::host_tag(name).find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos)
        << name;
  std::string pid = std::to_string(gone_pid());
  std::string theirs = ".sci1.dat.sciscore-" + platform::host_tag(there) + "-" + pid + "-k3v9qa.tmp";
  std::string ours = ".sci1.dat.sciscore-" + platform::host_tag(here) + "-" + pid + "-p0q1r2.tmp";
  std::string ours_before = ".sci2.dat.sciscore-" + platform::old_host_tag(here) + "-" + pid + "-a1b2c3.tmp";
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(here.data(), here.size()) != 0) _exit(2);
    for (const std::string& name : {theirs, ours, ours_before}) put_bytes(name, "half");
    bool done = replace("ss_act.x05", "record") == platform::DiskWrite::kDone;
    _exit(done && folder_names() == std::set<std::string>{theirs, "ss_act.x05"} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Another machine's temporary file is taken for a dead writer's only once
// it is a quarter of an hour old: younger, its writer may still be at it.
TEST_F(DiskFiles, AnotherMachinesTemporaryIsStaleOnlyAfterAQuarterOfAnHour) {
  const struct {
    long age;  // seconds since it was last written
    bool stays;
  } kCases[] = {{0, true}, {16, true}, {14 * 60, true}, {16 * 60, false}, {3600, false}};
  std::set<std::string> staying;
  for (const auto& c : kCases) {
    std::string name = ".sci1.dat.sciscore-otherhost-" + std::to_string(gone_pid()) + "-age" +
                       std::to_string(c.age) + ".tmp";
    put_bytes(name, "another machine's");
    struct timespec then[2] = {{time(nullptr) - c.age, 0}, {time(nullptr) - c.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), then, 0), 0);
    if (c.stays) staying.insert(name);
  }
  platform::remove_stale_temporaries(".");
  EXPECT_EQ(folder_names(), staying);
}

// A writer of this machine that runs as another user cannot be signalled
// (EPERM), yet it is alive: its temporary file stays. A gone one's goes.
TEST_F(DiskFiles, ALiveWriterOfAnotherUserKeepsItsTemporary) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the writer and the cleaner run as two other users";
  constexpr uid_t kWriter = 2101, kCleaner = 2102;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(stdout);
  pid_t writer = fork();
  if (writer == 0) {
    if (setgid(kWriter) != 0 || setuid(kWriter) != 0) _exit(3);
    (void)!write(ready[1], "u", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer could not become another user";
  close(ready[0]);
  char host[256] = {0};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string tag = platform::host_tag(host);
  std::string alive = ".sci1.dat.sciscore-" + tag + "-" + std::to_string(writer) + "-a1b2c3.tmp";
  std::string gone = ".sci2.dat.sciscore-" + tag + "-" + std::to_string(gone_pid()) + "-d4e5f6.tmp";
  put_bytes(alive, "being written");
  put_bytes(gone, "half");
  ASSERT_EQ(chmod(".", 0777), 0);
  auto end = data_support::run_child([&] {
    if (setgid(kCleaner) != 0 || setuid(kCleaner) != 0) _exit(3);
    platform::remove_stale_temporaries(".");
  });
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(folder_names(), std::set<std::string>{alive});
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

// Two teachers of one disk in a folder that takes no new file from them:
// the first, killed while rewriting the roster in place, leaves its old
// contents inside the disk's lock file. The other teacher's programs read
// them there meanwhile, and the other teacher's next lock puts them back
// and empties the lock file; nothing goes to either teacher's home.
TEST_F(DiskFiles, AKilledRewriteWhoseUndoCopyIsInTheLockFileIsPutBackByAnyWriter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the writers are other users";
  constexpr int kFirst = 2001, kSecond = 2002;
  ASSERT_EQ(chmod(".", 0755), 0);
  put_bytes("sci1.dat", "old roster");
  put_bytes(".sciscore-lock", "");
  for (const char* name : {"sci1.dat", ".sciscore-lock"}) ASSERT_EQ(chmod(name, 0666), 0);
  ASSERT_EQ(chown("sci1.dat", kFirst, kFirst), 0);
  setenv("XDG_STATE_HOME", "/nonexistent", 1);
  ASSERT_TRUE(killed_at_limit([] {
    platform::DiskLock lock;
    if (platform::lock_disk(&lock, 1000) == platform::DiskLockResult::kLocked)
      replace("sci1.dat", std::string(4096, 'x'));
  }, 200, kFirst));
  ASSERT_EQ(get_bytes("sci1.dat"), std::string(200, 'x'));
  ASSERT_NE(get_bytes(".sciscore-lock").find("old roster"), std::string::npos);
  auto seen = data_support::run_child([] {
    if (setgid(kSecond) != 0 || setuid(kSecond) != 0) return;
    std::printf("%s", read_all("sci1.dat").c_str());
    lock_and_unlock();
  });
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(seen.output, "old roster");
  EXPECT_EQ(get_bytes("sci1.dat"), "old roster");
  EXPECT_EQ(get_bytes(".sciscore-lock"), "");
  EXPECT_EQ(folder_names(), (std::set<std::string>{".sciscore-lock", "sci1.dat"}));
}

// Only a whole record counts, and only one that none but a user who may
// write the file could have put in the lock file: a record cut short, or
// one in a lock file that anyone may write for a file that only its owner
// may, is neither read nor put back, and the next lock empties it.
TEST_F(DiskFiles, AnUndoCopyInTheLockFileThatCannotBeTrustedIsNoCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the writers are other users";
  constexpr int kTeacher = 2001;
  ASSERT_EQ(chmod(".", 0755), 0);
  struct Case {
    const char* what;
    mode_t roster_mode;
    bool cut_short;
  };
  for (const Case& c : {Case{"forged by a user who may not write the roster", 0644, false},
                        Case{"cut short", 0666, true}}) {
    SCOPED_TRACE(c.what);
    put_bytes("sci1.dat", "the roster");
    ASSERT_EQ(chown("sci1.dat", kTeacher, kTeacher), 0);
    ASSERT_EQ(chmod("sci1.dat", c.roster_mode), 0);
    struct stat roster;
    ASSERT_EQ(stat("sci1.dat", &roster), 0);
    std::string old = "FORGED ROSTER";
    char ids[96];
    std::snprintf(ids, sizeof ids, "%llx %llx %llx %llx\n", static_cast<unsigned long long>(roster.st_dev),
                  static_cast<unsigned long long>(roster.st_ino), static_cast<unsigned long long>(old.size()),
                  platform::fnv1a(old));
    std::string record = std::string("sciscore undo\nsci1.dat") + '\0' + ids + old;
    put_bytes(".sciscore-lock", c.cut_short ? record.substr(0, record.size() - 3) : record);
    ASSERT_EQ(chmod(".sciscore-lock", 0666), 0);
    auto run = data_support::run_child([] {
      if (setgid(kTeacher) != 0 || setuid(kTeacher) != 0) return;
      std::printf("%s", read_all("sci1.dat").c_str());
      lock_and_unlock();
    });
    EXPECT_EQ(run.output, "the roster");
    EXPECT_EQ(get_bytes("sci1.dat"), "the roster");
    EXPECT_EQ(get_bytes(".sciscore-lock"), "");
    for (const std::string& name : folder_names()) std::remove(name.c_str());
  }
}

TEST_F(DiskFiles, WhatTakesNoWritingIsRefused) {
  ASSERT_EQ(mkdir("sci1.dat", 0755), 0);
  EXPECT_EQ(replace("sci1.dat", "x"), platform::DiskWrite::kCannotOpen);
  EXPECT_EQ(replace("nofolder/ss_act.x01", "x"), platform::DiskWrite::kCannotOpen);
}

}  // namespace
