/*
 * Turns a teachers' group, or the lack of one, into the group and modes of a disk, and applies
 * them to open files. A group is resolved and checked for membership first; kOwnGroup stands for
 * none, and give_rights then leaves the group as it is.
 */
#include "tools/mkdisk/disk_rights.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

bool user_in(gid_t group) {
  if (geteuid() == 0 || getegid() == group) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

// The mode mkdir gives a folder of 0755: less the user's umask.
mode_t open_folder_mode() {
  // The umask can be read only by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  return 0755 & ~mask;
}

}  // namespace

bool find_group(const std::string& name, gid_t* group, std::string* error) {
  if (name.empty()) {
    *error = "--group needs the name of a group";
    return false;
  }
  errno = 0;
  struct group* found = getgrnam(name.c_str());
  if (found != nullptr) {
    *group = found->gr_gid;
  } else {
    char* end = nullptr;
    unsigned long number = std::strtoul(name.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the number, so a leading one is refused; the highest
    // gid_t is refused because it is kOwnGroup.
    if (*end != 0 || name[0] == '-' || number >= static_cast<gid_t>(-1)) {
      *error = "there is no group '" + name + "'";
      return false;
    }
    *group = static_cast<gid_t>(number);
  }
  if (!user_in(*group)) {
    *error = "you are not a member of the group '" + name + "', so its teachers could not be given the disk";
    return false;
  }
  return true;
}

DiskRights management_rights(gid_t group) {
  if (group == kOwnGroup) return {0700, 0600, 0700, kOwnGroup};
  return {02770, 0660, 0770, group};
}

DiskRights test_disk_rights(gid_t group) {
  if (group == kOwnGroup) return {open_folder_mode(), 0644, 0755, kOwnGroup};
  return {02775, 0664, 0775, group};
}

DiskRights class_folder_rights(gid_t group) { return test_disk_rights(group); }

bool give_rights(int fd, const DiskRights& rights, mode_t mode) {
  // The group goes first, since changing it can clear the setgid bit that fchmod sets for 2770.
  if (rights.group != kOwnGroup && fchown(fd, static_cast<uid_t>(-1), rights.group) != 0) return false;
  return fchmod(fd, mode) == 0;
}
