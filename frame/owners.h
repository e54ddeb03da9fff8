// Which test disk each registered slot belongs to.
//
// A roster row names its student only by name, and two students of a class
// may share one. So that a save never takes one student's test disk for
// another's, each registered slot keeps the token of the test disk saved
// into it, and the test disk keeps the same token beside its record:
//   - on the management disk, per test, a table of 32 lines beside the
//     roster (".sci1.dat.own", ".sci2.dat.own"): the token of each slot's
//     disk, or "*" where none is known;
//   - on a test disk, the file ".ss_act.dat.own" beside the record: the
//     token of the slot the record was saved into.
// A disk whose record carries a slot is that slot's student only when the
// tokens agree, or when one of them is not known (disks and management
// disks from before tokens were kept, which go by the name alone).
// The tokens are written with the record and the roster they go with, under
// the disk's lock, and are never more open than they: the table takes the
// rights of the roster, the disk's token those of the record, and a table
// of another user's is never kept (platform::DataFile). Neither file is a
// file of the test program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/roster.h"

constexpr size_t kTokenSize = 33;  // 32 hex digits and the zero

struct SlotOwners {
  char token[kSlotCount + 1][kTokenSize];  // by slot 1..kSlotCount; "" where not known
};

// The name of the management disk's table for the test.
std::string owners_table(const TestFiles& files);

// Reads the management disk's table for the test; a table that is missing
// or cannot be read leaves every slot not known.
void read_owners(SlotOwners* owners, const TestFiles& files);
// The same reading from an open reader.
struct TextReader;
void read_owners_text(TextReader* reader, SlotOwners* owners);
// Replaces the table. Tokens are kept where they can be: a table or disk
// token that cannot be written leaves that slot or disk to be told by its
// name alone (and a disk token that cannot be replaced is removed), so no
// failure here stops a save.
void write_owners(const SlotOwners* owners, const TestFiles& files);

// The token kept beside the test disk's record ("" when none).
void read_disk_owner(const TestFiles& files, char token[kTokenSize]);
// Keeps the token beside the test disk's record ("" removes it).
void write_disk_owner(const TestFiles& files, const char* token);

// Whether the disk token may be the slot's student's: either not known, or
// both the same.
bool owner_matches(const SlotOwners* owners, int16_t slot, const char* disk_token);

// A token for a disk saved into a slot for the first time.
void new_owner_token(char token[kTokenSize]);
