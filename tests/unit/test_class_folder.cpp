// A class folder's disks: found by their label files in any case, the
// management disk first and the rest in name order; a class with no
// management disk, or two, or a name the list of disks cannot hold, is
// refused with a sentence that says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/data_support.h"
#include "tools/class/class_folder.h"

namespace {

class ClassFolder : public data_support::ScratchDisk {
 protected:
  // A subfolder of the class holding the given files (empty ones).
  static void folder(const std::string& name, std::vector<std::string> files) {
    std::filesystem::create_directories("class/" + name);
    for (const std::string& file : files) data_support::put_bytes("class/" + name + "/" + file, "");
  }
  static std::vector<std::string> names(const std::vector<ClassDisk>& disks) {
    std::vector<std::string> out;
    for (const ClassDisk& disk : disks) out.push_back(disk.name);
    return out;
  }
};

TEST_F(ClassFolder, DisksByTheirLabelsManagementFirst) {
  folder("test2-01", {"science2.txt", "as_mn2.exe"});
  folder("a-stick", {"SCIENCE1.TXT"});  // a FAT stick's capitals
  folder("test1-01", {"science1.txt", "ss_act.dat"});
  folder("zz-management", {"Smang.Txt"});
  folder("notes", {"readme.txt"});  // no label: not a disk
  folder(".sciscore-mkdisk-x", {"science1.txt"});  // hidden: not a disk
  data_support::put_bytes("class/science1.txt", "");  // a file, not a folder
  std::vector<ClassDisk> disks;
  std::string error;
  ASSERT_TRUE(class_disks("class", &disks, &error)) << error;
  EXPECT_EQ(names(disks), (std::vector<std::string>{"zz-management", "a-stick", "test1-01", "test2-01"}));
  EXPECT_EQ(disks[0].kind, DiskKind::kManagement);
  EXPECT_EQ(disks[1].kind, DiskKind::kTest1);
  EXPECT_EQ(disks[3].kind, DiskKind::kTest2);
  EXPECT_EQ(disks[1].path, "class/a-stick");
  EXPECT_EQ(disk_list(disks), "class/zz-management:class/a-stick:class/test1-01:class/test2-01");
}

TEST_F(ClassFolder, RefusedClasses) {
  std::vector<ClassDisk> disks;
  std::string error;
  EXPECT_FALSE(class_disks("nowhere", &disks, &error));
  EXPECT_EQ(error, "cannot read the class folder nowhere");

  folder("test1-01", {"science1.txt"});
  EXPECT_FALSE(class_disks("class", &disks, &error));
  EXPECT_EQ(error, "class holds no management disk (a folder with smang.txt)");

  folder("m1", {"smang.txt"});
  folder("m2", {"SMANG.TXT"});
  EXPECT_FALSE(class_disks("class", &disks, &error));
  EXPECT_EQ(error, "class holds 2 management disks (m1, m2); a class has one");

  std::filesystem::remove_all("class/m2");
  folder("a:b", {"science2.txt"});
  EXPECT_FALSE(class_disks("class", &disks, &error));
  EXPECT_EQ(error, "the disk class/a:b has a \":\" in its name, which a list of disks cannot hold");
  EXPECT_TRUE(disks.empty());
}

}  // namespace
