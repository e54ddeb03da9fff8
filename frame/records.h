// Score records and answer keys on disk, and the one current ScoreRecord
// and AnswerKey each program holds.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The slot of a record that no save has given a slot yet: a new student.
constexpr int16_t kNewStudentSlot = 99;

struct ScoreRecord {
  char name[24];        // first line as read, at most 23 characters, line end included when it fits
  int16_t number1;      // carried unchanged
  int16_t number2;      // carried unchanged
  int16_t status;       // 4 and 8: the test is complete
  int16_t slot;         // roster slot 1..32; 99: not registered yet
  int16_t answers[40];  // 0..9
};

// Whether the record's test is complete (status 4 or 8).
inline bool record_complete(const ScoreRecord& record) { return record.status == 4 || record.status == 8; }

// Whether two records hold the same fields (the name to its end).
bool same_record(const ScoreRecord& a, const ScoreRecord& b);
// The questions the record gives an answer to: every answer but 0.
int16_t answers_given(const ScoreRecord& record);
// Whether incoming holds less of the test than kept: kept is complete and
// incoming is not, or incoming gives fewer answers.
bool less_of_test(const ScoreRecord& incoming, const ScoreRecord& kept);

struct AnswerKey {
  int16_t entries[80];  // 0..39 correct answers, 40..79 topics
};
inline int16_t key_correct(const AnswerKey& key, int i) { return key.entries[i]; }
inline int16_t key_topic(const AnswerKey& key, int i) { return key.entries[40 + i]; }

// The one current record and answer key of a program: each read
// overwrites them, and the writers write the record.
extern ScoreRecord score_record;
extern AnswerKey answer_key;

// The printed names of topics 0..3, each padded to 43 characters (0 is one blank).
extern const char* const topic_names[4];

// 0 when read; -99 when the file cannot be opened or its four numbers cannot
// all be read (the record is then unchanged).
int16_t read_x(const char* prefix, int16_t slot, ScoreRecord* record);
int16_t read_test_score(const char* name, ScoreRecord* record);

// What reading a record file found, for a reader that must tell a missing
// record (a new student) from one that is there but cannot be taken.
enum class RecordRead {
  kRead,
  kMissing,     // no such file
  kDamaged,     // read, but its four numbers are not all there
  kUnreadable,  // there, but not to be read (platform::disk_error() says why)
};
// As read_test_score; the record is changed only for kRead.
RecordRead read_record_file(const char* name, ScoreRecord* record);
// The same reading from an open reader (kRead or kDamaged).
struct TextReader;
RecordRead read_record_text(TextReader* reader, ScoreRecord* record);

// Writers replace the file as a whole; any failure ends the program through
// fatal with the writer's context and leaves the old file as it was. A
// score file is the management disk's data: made new, it takes the rights
// of its test's roster, and another user's file is never kept under its
// name (platform::DataFile).
void write_score(const char* prefix, const ScoreRecord* record, int16_t slot);  // "WRITE_SCORE"
// As write_score, the result returned instead (text_replace).
platform::DiskWrite save_score(const char* prefix, const ScoreRecord* record, int16_t slot);
void rewrite_score(const char* name, const ScoreRecord* record, int16_t slot);  // "REWRITE_SCORE"
void write_x(const char* name, const ScoreRecord* record);                      // "WRITE_X"
// The same for a copy whose loss stops nothing: false, with the old file
// as it was, where it cannot be written.
bool keep_record_copy(const char* name, const ScoreRecord* record, int16_t slot);

// Fatal "READ_SCORES" when the key cannot be opened or is empty.
void read_scores(const char* name, AnswerKey* key);
// The same reading from an open reader, ending nothing: false for an empty
// key (the key is then unchanged).
bool read_key_text(TextReader* reader, AnswerKey* key);

// Removes prefix + "%02d" slot; a missing file is passed over.
void delete_x(const char* prefix, int16_t slot);

// prefix followed by the slot as "%02d".
void score_file_name(char* out, int size, const char* prefix, int16_t slot);
