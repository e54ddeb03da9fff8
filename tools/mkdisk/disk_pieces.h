// The disk's pieces: which files a disk of each kind holds, where each one
// comes from (a program, a help file or sample key, a text of this tool's
// own, the teacher's answer keys), and the bytes and mode each is written
// with. Everything is read and checked here, before the first file of a
// disk is written.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/mkdisk/disk_rights.h"
#include "tools/mkdisk/options.h"

namespace mkdisk {

// A file of a disk as it will be written.
struct Piece {
  std::string name;
  std::string bytes;
  mode_t mode;
  bool data;  // a class's data file: never put in place over an existing name
};

// Whether name (in any case, as DOS names go) is that of a file holding a
// class's data on any kind of disk: a folder holding one is never written to.
bool holds_data(const std::string& name);

// Who may read and write a disk of the kind.
DiskRights rights_of(Kind kind, const Options& options);

// The management disk's answer keys as written: the teacher's (--key1,
// --key2) or the sample, checked; a key that cannot be read or breaks the
// rules of a key file ends the tool.
void read_keys(const Options& options, std::string keys[2]);

// The files of a disk of the kind (management, test1 or test2), read and
// checked, the label file last, each with its mode. keys: the management
// disk's answer keys, as read_keys gives them. A file that cannot be found
// or read ends the tool.
std::vector<Piece> disk_pieces(Kind kind, const Options& options, const std::string keys[2]);

}  // namespace mkdisk
