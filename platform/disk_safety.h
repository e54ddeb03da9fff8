// Inside the platform: what the disk's files and the disk's lock share.
//
// Everything another user can put into a shared folder is outside input:
//   - a symbolic link is followed only when the user running the program,
//     or root, owns it (so a student's link never makes the teacher, or
//     root, write or read a file of the link's choosing); the user's own
//     links keep working wherever they lead;
//   - only regular files are read or written: a FIFO, a device or a folder
//     under a data file's name is refused, and is never opened in a way
//     that could wait;
//   - a file is read whole into memory, up to kMaxDiskFile bytes; a larger
//     one is refused.
//
// Rewriting in place (where the file cannot be replaced by a rename: it has
// other hard links, it stands in a sticky folder, its owner cannot be kept)
// is made recoverable by an undo copy: the old contents are put, synced and
// whole, under the undo name beside the file before the file is touched,
// and removed once the new contents are synced. While an undo copy is
// there, readers read it instead of the file; the next program that takes
// the disk's lock puts it back (its writer is gone, since it held the
// lock). An undo copy counts only when it could have come from a user who
// may write the file anyway. Where the folder takes no new file, the undo
// copy goes inside the disk's lock file, where every writer of the disk
// finds it (the next program that locks the disk puts it back); only a disk
// without a lock file of its own (locked by its folder) has it kept in the
// user's own state folder instead: the user's programs read it while it is
// there, and the next one that locks the disk puts it back (unless the file
// has been written again since, by another program).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Data files of this system are a few kilobytes; help files the largest.
constexpr size_t kMaxDiskFile = 1 << 20;

// Reads the regular file open on fd, whole (a FIFO, a device, a folder or
// a file larger than kMaxDiskFile refused). name is the program's name for
// it, for the error.
DiskOpen read_whole(int fd, const char* name, std::string* bytes);

// The reason of the last failed disk call, for disk_error(): the file's
// name and a sentence. errno_value 0 takes the sentence as given.
void set_disk_error(const std::string& name, int errno_value, const char* sentence = nullptr);
void clear_disk_error();

std::string folder_of(const std::string& path);
std::string base_of(const std::string& path);
std::string join(const std::string& folder, const std::string& name);

// The name a DOS name finds in its folder: itself when such an entry exists
// (a dangling link included), else an entry differing only in case, else
// the name as given.
std::string find_name(const char* name);

// What a path names once the symbolic links that may be followed are
// followed: path itself, or the end of the chain (there or not).
enum class Resolved { kDone, kRefused, kFailed };
Resolved resolve_links(std::string* path);

// Reads the whole regular file open on fd (from its start), of at most
// kMaxDiskFile bytes.
bool read_small_open(int fd, std::string* bytes);
// Puts the old contents back into the file at path, in place, synced.
bool put_back(const std::string& path, const std::string& bytes);
// A 64-bit FNV-1a hash of the bytes.
unsigned long long fnv1a(const std::string& bytes);

// Whether the user may write a file of that owner, group and mode; whether
// the user is a member of the group (as their login makes them).
bool user_may_write(uid_t uid, const struct stat& file);
bool user_in_group(uid_t uid, gid_t gid);

// Whether a file of the disk's data with that owner (described by file) is
// foreign on the disk whose folder is described by disk: its owner is
// neither the user, root, the folder's owner, nor a member of the folder's
// group where that group may write the folder. Whether the user may put a
// file of their own in place of another user's in that folder.
bool foreign_owner(const struct stat& file, const struct stat& disk);
bool may_replace_in(const std::string& folder, const struct stat& disk);
// The reason of a write refused for a foreign file, for disk_error().
void set_foreign_error(const std::string& name, const struct stat& file);
// The user's login name, or the number where the user has none.
std::string user_name(uid_t uid);

// Writes the bytes over the open file's contents, whole (cut to their
// length), and syncs it.
bool overwrite(int fd, const std::string& bytes);

// The head of an undo copy, in the user's state folder and inside a disk's
// lock file alike: the mark, the file's path (inside a lock file its name),
// a zero byte; the old contents follow (in a lock file after a line that
// describes them). take_undo_head takes the head off the bytes as read,
// the path into path: false when the bytes are no such copy.
inline constexpr char kUndoMark[] = "sciscore undo\n";
bool take_undo_head(std::string* bytes, std::string* path);

// The undo copy's name for a file, and whether the one that stands there
// (described by info) may be taken for it (described by target).
std::string undo_name(const std::string& target);
bool undo_trusted(const struct stat& info, const struct stat& target);
// Removes the undo copy of a file that is gone, when the copy is a regular
// file of the user's own (another user's is left alone).
void remove_own_undo(const std::string& target);

// Puts the file back from the undo copy that a writer killed while
// rewriting it in place left (beside it, or in the user's state folder),
// and removes the copy. True when there is none or it is put back. Only
// under the disk's lock.
bool restore_file(const std::string& target);
// The same for every file of the folder that has an undo copy.
void restore_undone(const std::string& folder);
// The undo copies of the user's state folder (paths), for files anywhere.
std::vector<std::string> state_undo_records();

// The undo copy in the user's state folder for the file (its old
// contents), when there is one; writing one for the file at path, synced;
// removing it.
bool state_undo_open(const struct stat& target, std::string* bytes);
bool state_undo_write(const std::string& path, const struct stat& target, const std::string& old);
void state_undo_remove(const struct stat& target);

// Removes the temporary files of writers that are gone: this machine's
// whose process has ended, and any old enough that no writer can still hold
// it (another machine sharing the folder).
void remove_stale_temporaries(const std::string& folder);

// A machine's tag in temporary names: the first letters and digits of its
// name (at most 12), "x", and 16 hex digits of a hash of the whole name, so
// that names alike in their start still get tags of their own. The tag
// earlier versions made (the first 24 letters and digits, "host" for none)
// is still taken for this machine's.
std::string host_tag(const std::string& host);
std::string old_host_tag(const std::string& host);

// A fresh temporary name beside the target: hidden, naming this machine and
// process, with random letters no other writer can guess.
std::string temporary_name(const std::string& target);

// Syncs the folder, so that a rename or a new name reaches the disk with
// it. A file system that cannot sync a folder (EINVAL) has nothing to do.
bool sync_folder(const std::string& folder);

// The undo copy inside the disk's lock file, for a rewrite in place where
// the folder takes no new file: every writer of the disk finds it there,
// and puts it back under the lock (disk_lock.cpp says how it is kept).
// Writing one for the file at path needs the lock of its folder, held
// through a lock file this user may read and write; false when there is no
// such lock (the state folder is then the place). lock_undo_open gives a
// reader the old contents while a whole, trusted copy for the file stands
// there; restore_lock_undo, under the lock, puts the file back and empties
// the lock file.
bool lock_undo_write(const std::string& path, const struct stat& target, const std::string& old);
void lock_undo_remove(const std::string& folder);
bool lock_undo_open(const std::string& path, const struct stat& target, std::string* bytes);
void restore_lock_undo(const std::string& folder);
// Whether the lock file of the open folder holds something (an undo copy,
// whole or not): a reader that lists the folder reads every file of it
// through open_disk_file, which judges the copy.
bool lock_holds_undo(int folder_fd);

// Whether the disk's lock this program holds, where it holds the lock of
// folder, is still the disk's lock (the lock file under its name); checked
// just before each file of the folder is renamed into place, rewritten or
// removed. False, with the reason set for the file name, when another user
// has removed or replaced it meanwhile: from then on, until the lock is let
// go, nothing more is written in the folder.
bool lock_still_ours(const std::string& folder, const char* name);
// The descriptor of the lock file held for folder, open for reading and
// writing where the user may write it; -1 when no lock file of the folder is
// held.
int held_lock_file(const std::string& folder);

// The user's own folder for undo copies that cannot stand beside their
// files ("" when the user has no home).
std::string state_folder();

}  // namespace platform
