#include "frame/records.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "frame/roster.h"
#include "frame/textfile.h"
#include "platform/platform.h"

namespace {

// Each printed topic name: a blank, the name, blanks to 43 characters.
constexpr char kTopic0[] = " ";
constexpr char kTopic1[] = " Data Representation                       ";
constexpr char kTopic2[] = " Research Summaries                        ";
constexpr char kTopic3[] = " Conflicting Viewpoints                    ";
static_assert(sizeof kTopic1 == 44 && sizeof kTopic2 == 44 && sizeof kTopic3 == 44);

int16_t digit_value(int ch) { return static_cast<int16_t>(ch >= '0' && ch <= '9' ? ch - '0' : 0); }

}  // namespace

RecordRead read_record_file(const char* name, ScoreRecord* record) {
  TextReader reader;
  if (!text_open(&reader, name))
    return reader.opened == platform::DiskOpen::kMissing ? RecordRead::kMissing : RecordRead::kUnreadable;
  RecordRead read = read_record_text(&reader, record);
  text_close(&reader);
  return read;
}

RecordRead read_record_text(TextReader* reader, ScoreRecord* record) {
  // Every answer past the end of a short file reads as 0 (not answered):
  // no answer of the record read before may stand in for a missing one.
  ScoreRecord scratch = *record;
  for (int16_t& answer : scratch.answers) answer = 0;
  // A zero byte ends the name's text: the name is cut there and keeps its
  // line end, so that writing it back keeps every field on its own line.
  int count = text_getline(reader, scratch.name, sizeof scratch.name);
  size_t length = std::strlen(scratch.name);
  if (static_cast<int>(length) < count) {
    scratch.name[length] = '\n';
    scratch.name[length + 1] = 0;
  }
  bool numbers = text_scan_int(reader, &scratch.number1) && text_scan_int(reader, &scratch.number2) &&
                 text_scan_int(reader, &scratch.status) && text_scan_int(reader, &scratch.slot);
  if (!numbers) return RecordRead::kDamaged;
  // The character after the slot digits (the line end) is dropped; then one
  // entry per character up to and including the end of the file.
  if (text_getc(reader) != EOF) {
    int i = 0;
    for (;;) {
      int ch = text_getc(reader);
      if (i < 40) scratch.answers[i++] = digit_value(ch);
      if (ch == EOF) break;
    }
  }
  *record = scratch;
  return RecordRead::kRead;
}

namespace {

// Reads a record file into record. A record whose four numbers cannot all
// be read is refused like a missing one: -99, and record is unchanged.
int16_t read_record(const char* name, ScoreRecord* record) {
  return read_record_file(name, record) == RecordRead::kRead ? 0 : -99;
}

// The record's file contents with the given slot on line 5.
platform::DiskWrite put_record(const char* name, const ScoreRecord* record, int16_t slot, const char* context,
                               const platform::DataFile& data) {
  TextWriter writer;
  text_create(&writer, name, context, data);
  char text[160];
  int n = std::snprintf(text, sizeof text, "%.23s%04d\n%04d\n%d\n%02d\n", record->name, record->number1,
                        record->number2, record->status, slot);
  for (int i = 0; i < 40 && n < static_cast<int>(sizeof text) - 1; ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%d", record->answers[i]);
    text[n++] = digits[0];
  }
  text[n] = 0;
  text_write(&writer, text);
  return text_replace(&writer);
}

void write_record(const char* name, const ScoreRecord* record, int16_t slot, const char* context,
                  const platform::DataFile& data = {}) {
  text_done(put_record(name, record, slot, context, data), context);
}

// A score file of the test whose files use the prefix: the management
// disk's data, as rights go like the test's roster.
platform::DataFile score_file_data(const char* prefix) {
  for (const TestFiles& files : test_files)
    if (std::strcmp(files.score_prefix, prefix) == 0) return {files.roster_file, true};
  return {nullptr, true};
}

}  // namespace

ScoreRecord score_record;
AnswerKey answer_key;

const char* const topic_names[4] = {kTopic0, kTopic1, kTopic2, kTopic3};

void score_file_name(char* out, int size, const char* prefix, int16_t slot) {
  std::snprintf(out, static_cast<size_t>(size), "%s%02d", prefix, slot);
}

int16_t read_x(const char* prefix, int16_t slot, ScoreRecord* record) {
  char name[64];
  score_file_name(name, sizeof name, prefix, slot);
  return read_record(name, record);
}

int16_t read_test_score(const char* name, ScoreRecord* record) { return read_record(name, record); }

void write_score(const char* prefix, const ScoreRecord* record, int16_t slot) {
  char name[64];
  score_file_name(name, sizeof name, prefix, slot);
  write_record(name, record, slot, "WRITE_SCORE", score_file_data(prefix));
}

platform::DiskWrite save_score(const char* prefix, const ScoreRecord* record, int16_t slot) {
  char name[64];
  score_file_name(name, sizeof name, prefix, slot);
  return put_record(name, record, slot, "WRITE_SCORE", score_file_data(prefix));
}

void rewrite_score(const char* name, const ScoreRecord* record, int16_t slot) {
  write_record(name, record, slot, "REWRITE_SCORE");
}

void write_x(const char* name, const ScoreRecord* record) { write_record(name, record, record->slot, "WRITE_X"); }

bool keep_record_copy(const char* name, const ScoreRecord* record, int16_t slot) {
  return put_record(name, record, slot, "WRITE_X", {}) == platform::DiskWrite::kDone;
}

bool same_record(const ScoreRecord& a, const ScoreRecord& b) {
  return std::strncmp(a.name, b.name, sizeof a.name) == 0 && a.number1 == b.number1 && a.number2 == b.number2 &&
         a.status == b.status && a.slot == b.slot && std::memcmp(a.answers, b.answers, sizeof a.answers) == 0;
}

int16_t answers_given(const ScoreRecord& record) {
  int16_t given = 0;
  for (int16_t answer : record.answers) given = static_cast<int16_t>(given + (answer != 0));
  return given;
}

bool less_of_test(const ScoreRecord& incoming, const ScoreRecord& kept) {
  if (record_complete(kept) && !record_complete(incoming)) return true;
  return answers_given(incoming) < answers_given(kept);
}

void read_scores(const char* name, AnswerKey* key) {
  TextReader reader;
  if (!text_open(&reader, name)) text_open_fatal(&reader, "READ_SCORES");
  bool read = read_key_text(&reader, key);
  text_close(&reader);
  if (!read) fatal_about(8, "READ_SCORES", (std::string(name) + ": the answer key is empty").c_str());
}

bool read_key_text(TextReader* reader, AnswerKey* key) {
  char title[24];
  if (!text_gets(reader, title, sizeof title)) return false;
  // Every character after the title line counts, line ends included; every
  // entry past the end of a short key reads as 0 (no answer, no topic).
  for (int16_t& entry : key->entries) entry = 0;
  int i = 0;
  for (;;) {
    int ch = text_getc(reader);
    if (ch == EOF) break;
    if (i < 80) key->entries[i++] = digit_value(ch);
  }
  return true;
}

void delete_x(const char* prefix, int16_t slot) {
  char name[64];
  score_file_name(name, sizeof name, prefix, slot);
  platform::remove_disk_file(name);
}
