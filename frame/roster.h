// The class rosters, the per-test file names, and the disks' label files.
#pragma once

#include <cstdint>

struct ScoreRecord;
struct AnswerKey;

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
  char rows[33][40];     // rows 1..32 by slot, each at most 39 characters with its line end
  int16_t presence[32];  // by slot index 0..31: 1 when the slot holds a student
};

extern const char* const status_labels[9];

// Fatal "READ_FILE" when the roster cannot be opened or read. Sets the flag
// of every registered slot (never clears one: callers clear them first).
void read_file(Roster* roster, const char* name);
// listdel form: frees the slot (row "*\n", flag 0) and writes all 32 rows.
void write_file(Roster* roster, const char* name, int16_t slot);
// saveload form: row slot becomes the record's roster line, then all 32 rows are written.
void write_file(Roster* roster, const char* name, const ScoreRecord* record, const AnswerKey* key,
                int16_t slot);
// 0 when the label file can be opened for reading, -99 when not.
int16_t read_label(const char* name);

// Sets all 32 presence flags to 0.
void clear_presence(Roster* roster);
// True when any presence flag is set.
bool any_present(const Roster* roster);
