// Reading management disks for the report, with the programs' own readers.
#pragma once

#include <string>
#include <vector>

#include "tools/report/report.h"

namespace report {

// Reads test 1 or 2 of the disks into data: each folder once (the same
// folder named twice, or through a link, counts once), its students in slot
// order, each disk labelled by the shortest tail of its path that is its
// own. data->scoring comes with the teacher's changes (dropped and accepted
// answers, a corrected key file); the key is read from that file, else from
// the disks. Opens everything for reading only.
//
// On a folder that is not a management disk, a roster or key that cannot
// be opened or read, a key that is not whole (40 answers 1 to 4 and their
// topics), or keys that differ between disks, sets *error to a message
// naming the file and returns false. Every registered student whose score
// file cannot be read is kept, marked missing or unreadable, and named in
// *notes; so is a record that an earlier disk holds too (a copy of a disk),
// which counts only there.
bool read_disks(const std::vector<std::string>& folders, int test, ClassData* data, std::string* error,
                std::vector<std::string>* notes);

}  // namespace report
