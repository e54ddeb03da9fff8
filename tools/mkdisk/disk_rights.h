// Who may read and write the disks the disk maker makes.
//
//   - A management disk holds every student's name and answers: it is its
//     owner's alone (folder 0700, files 0600, programs 0700), or, made with
//     a group of teachers (--group), the group's (folder 2770, so that the
//     files made in it later get the group too; files 0660, programs 0770).
//   - A test disk is used by the student at its station through the test
//     program, which runs as the disk's owner (the teacher's terminal, the
//     web server's user): every user may read it and run its program, its
//     owner writes it (folder 0755 less the umask, files 0644, programs
//     0755), as disks have always been made. Made with a group, the group's
//     teachers write it too, so that each of them can save and load it
//     (folder 2775, files 0664, programs 0775).
//   - A class folder holding them is as a test disk's folder: every user may
//     reach the stations' disks through it; the management disk inside keeps
//     everyone else out.
// A folder that exists already (a stick, a folder of the user's) keeps its
// own mode; the files put into it get theirs.
#pragma once

#include <sys/types.h>

#include <string>

struct DiskRights {
  mode_t folder;
  mode_t file;     // data, help and label files
  mode_t program;  // the programs copied onto the disk
  gid_t group;     // the group given to the folder and the files; -1: the user's own
};

constexpr gid_t kOwnGroup = static_cast<gid_t>(-1);

// The group that --group names (a name, or a number), checked to be one
// the user may give files to (a member of it, or root). False with the
// sentence for the user in *error.
bool find_group(const std::string& name, gid_t* group, std::string* error);

// The rights of a management disk, of a test disk and of a class folder,
// for a disk of the user's own (group kOwnGroup) or of the group.
DiskRights management_rights(gid_t group);
DiskRights test_disk_rights(gid_t group);
DiskRights class_folder_rights(gid_t group);

// Gives the open file or folder the rights' group (where it has one) and
// the mode. False with errno set when either cannot be given.
bool give_rights(int fd, const DiskRights& rights, mode_t mode);
