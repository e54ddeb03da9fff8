// The class rosters, the per-test file names, and the disks' label files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct ScoreRecord;
struct AnswerKey;
struct TextReader;

// A roster has this many slots, 1..kSlotCount (slot indexes 0..kSlotCount - 1).
constexpr int16_t kSlotCount = 32;

struct TestFiles {
  const char* roster_file;
  const char* score_prefix;
  const char* key_file;
  const char* list_title;
  const char* test_label;
  const char* test_score_file;
  const char* test_program;
  const char* disk_title;
};
// Row 0: Test 1 (menu items A and C); row 1: Test 2 (B and D).
extern const TestFiles test_files[2];
extern const char* const management_label;  // "smang.txt"

struct Roster {
  char rows[kSlotCount + 1][40];  // rows 1..32 by slot, each at most 39 characters with its line end
  int16_t presence[kSlotCount];   // by slot index 0..31: 1 when the slot holds a student
};

extern const char* const status_labels[9];

// Fatal "READ_FILE" when the roster cannot be opened or read, or is not
// whole while score files of its test stand beside it. Sets the flag of
// every registered slot (never clears one: callers clear them first).
void read_file(Roster* roster, const char* name);

// What reading a roster's rows found: damage is why the roster is not whole
// (nullptr when it is: its 32 lines, no zero byte), lines the lines read;
// failed for a read error.
struct RosterRead {
  const char* damage;
  int lines;
  bool failed;
};
// read_file's reading of the rows from an open reader, ending nothing:
// every row the file does not give is a free line, and the flags are set as
// read_file sets them. The caller decides what a roster not whole means.
RosterRead read_rows(TextReader* reader, Roster* roster);
// The reason read_file gives for a roster not whole beside score files.
void roster_not_whole(char* out, size_t size, const char* name, const RosterRead& read);
// listdel form: frees the slot (row "*\n", flag 0) and writes all 32 rows.
void write_file(Roster* roster, const char* name, int16_t slot);
// saveload form: row slot becomes the record's roster line, then all 32 rows are written.
void write_file(Roster* roster, const char* name, const ScoreRecord* record, const AnswerKey* key,
                int16_t slot);
// The saveload form with the result returned (text_replace), for a save
// that takes back what it wrote when the roster cannot be written.
platform::DiskWrite save_roster_line(Roster* roster, const char* name, const ScoreRecord* record,
                                     const AnswerKey* key, int16_t slot);
// Writes the 32 rows as they are, the result returned: a roster put back.
platform::DiskWrite save_rows(const Roster* roster, const char* name);
// A roster is the management disk's data: another user's file is never
// kept under its name (platform::DataFile).
// 0 when the label file can be opened for reading, -99 when not.
int16_t read_label(const char* name);

// Sets all 32 presence flags to 0.
void clear_presence(Roster* roster);
// True when any presence flag is set.
bool any_present(const Roster* roster);

// ---- Changing a roster that others may change too ----------------------------
// A command that rewrites a roster reads it again under the disk's lock
// (platform::lock_disk) and changes only its own row, so that every other
// row goes back as it is on the disk then: another terminal on the same
// folder, or another class's management disk put in meanwhile, keeps its
// students. The lock is held from that read to the end of the writes that
// go with it (score file included), never across a prompt.

// Whether two names are the same student's: the first 23 characters of
// each, up to its line end, trailing blanks ignored. A roster row compares
// by its name field.
bool same_name(const char* a, const char* b);
// Whether the slot's row is a free line.
bool row_is_free(const Roster* roster, int16_t slot);
// The lowest slot 1..32 whose row is a free line, 0 when none. Reads the
// rows, not the presence flags.
int16_t free_slot(const Roster* roster);
// Whether the slot's row may take the student of that name: free, or
// registered under the same name.
bool row_takes(const Roster* roster, int16_t slot, const char* name);
