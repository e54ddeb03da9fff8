#include "frame/roster.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "frame/records.h"
#include "frame/scores.h"
#include "frame/textfile.h"
#include "platform/platform.h"

// roster_file, score_prefix, key_file, list_title, test_label,
// test_score_file, test_program, disk_title.
const TestFiles test_files[2] = {
    {"sci1.dat", "ss_act.x", "as_act.dat", " - SCIENCE #1 ", "science1.txt", "ss_act.dat", "as_mn1.exe",
     " SCIENCE TEST #1 "},
    {"sci2.dat", "ss_ac2.x", "as_ac2.dat", " - SCIENCE #2 ", "science2.txt", "ss_act.dat", "as_mn2.exe",
     " SCIENCE TEST #2 "},
};

const char* const management_label = "smang.txt";

// By status 0..8; 4 and 8 are a complete test.
const char* const status_labels[9] = {
    "     ", "*****", "     ", "     ", "comp.", "*****", "     ", "     ", "comp.",
};

namespace {

constexpr int kRowSize = 40;         // 39 characters and the terminating zero
constexpr char kFreeLine[] = "*\n";  // a free line as this system writes it
constexpr char kNoLabel[] = "     ";  // a status without a label
constexpr platform::DataFile kRosterData{nullptr, true};

// Every row a free line, so that rows a short file does not reach never
// keep another roster's students.
void empty_rows(Roster* roster) {
  roster->rows[0][0] = 0;
  for (int n = 1; n <= kSlotCount; ++n) std::snprintf(roster->rows[n], kRowSize, "%s", kFreeLine);
}

// Makes the row read (count characters) a whole line of its own, so that
// the write that follows keeps every later line in its slot:
// - a zero byte ends the row's text: the row is cut there and gets a line
//   end (what stood after it was never shown, and would be lost on writing);
// - a line longer than the row keeps its first 38 characters and the line
//   end, and the rest of the line is dropped;
// - the last line of a file that ends without a line end gets one when rows
//   follow it, so that the free lines completing the roster stay lines of
//   their own; as line 32 it stays as it is.
void end_row(TextReader* reader, char* row, int count, int n) {
  bool complete = row[count - 1] == '\n';
  bool longer = false;
  if (!complete && count == kRowSize - 1) {
    int ch = text_getc(reader);
    longer = ch != EOF;
    while (ch != EOF && ch != '\n') ch = text_getc(reader);
  }
  size_t length = std::strlen(row);
  bool cut = static_cast<int>(length) < count;
  if (!cut && (complete || (!longer && (n == kSlotCount || reader->failed)))) return;
  if (length > kRowSize - 2) length = kRowSize - 2;
  row[length] = '\n';
  row[length + 1] = 0;
}

void write_rows(TextWriter* writer, const Roster* roster) {
  for (int n = 1; n <= kSlotCount; ++n) {
    char row[kRowSize];
    std::snprintf(row, sizeof row, "%.39s", roster->rows[n]);
    text_write(writer, row);
  }
}

// Whether any score file of the test whose roster this is stands on the
// disk: a class that a roster not whole must not be taken for empty.
bool class_has_score_files(const char* roster_name) {
  for (const TestFiles& files : test_files) {
    if (strcasecmp(files.roster_file, roster_name) != 0) continue;
    for (int16_t slot = 1; slot <= kSlotCount; ++slot) {
      char name[64];
      score_file_name(name, sizeof name, files.score_prefix, slot);
      FILE* file = nullptr;
      if (platform::open_disk_file(name, &file) != platform::DiskOpen::kMissing) {
        if (file != nullptr) std::fclose(file);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

RosterRead read_rows(TextReader* reader, Roster* roster) {
  empty_rows(roster);
  // A roster is whole when it has its 32 lines and no zero byte (what a
  // file system leaves of a file cut short by a crash).
  RosterRead read{nullptr, 0, false};
  for (int n = 1; n <= kSlotCount; ++n) {
    char* row = roster->rows[n];
    int count = text_getline(reader, row, kRowSize);
    if (count == 0) {
      if (reader->failed) {
        read.failed = true;
        return read;
      }
      std::snprintf(row, kRowSize, "%s", kFreeLine);
      if (read.damage == nullptr) read.damage = "fewer lines than the 32 of a roster";
      break;
    }
    ++read.lines;
    // A byte-order mark that an editor put before the first line is no part
    // of it, nor are the marks of editors after it: a mark left would be
    // taken off at the next reading, and the row would change under a
    // student's name.
    if (n == 1 && count >= 3 && std::memcmp(row, "\xEF\xBB\xBF", 3) == 0) {
      while (count >= 3 && std::memcmp(row, "\xEF\xBB\xBF", 3) == 0) {
        std::memmove(row, row + 3, static_cast<size_t>(count - 3 + 1));
        count -= 3;
      }
      if (count == 0) {
        --n;
        --read.lines;
        continue;
      }
    }
    if (read.damage == nullptr && std::memchr(row, 0, static_cast<size_t>(count)) != nullptr)
      read.damage = "a zero byte in its lines";
    end_row(reader, row, count, n);
    // A line of zero bytes holds no student: no phantom of one is listed.
    if (row[0] == '\n' && count > 1 && std::strlen(row) < static_cast<size_t>(count)) std::snprintf(row, kRowSize, "%s", kFreeLine);
    if (row[0] != '*') roster->presence[n - 1] = 1;
  }
  if (read.damage == nullptr && text_getc(reader) != EOF) read.damage = "more lines than the 32 of a roster";
  return read;
}

void roster_not_whole(char* out, size_t size, const char* name, const RosterRead& read) {
  std::snprintf(out, size, "%s: the roster is not whole (%s, %d read) while score files stand beside it", name,
                read.damage, read.lines);
}

void read_file(Roster* roster, const char* name) {
  TextReader reader;
  if (!text_open(&reader, name)) text_open_fatal(&reader, "READ_FILE");
  RosterRead read = read_rows(&reader, roster);
  text_close(&reader);
  if (read.failed) fatal(8, "READ_FILE");
  // While the class has score files, a roster not whole is refused rather
  // than taken for free slots.
  if (read.damage != nullptr && class_has_score_files(name)) {
    char reason[160];
    roster_not_whole(reason, sizeof reason, name, read);
    fatal_about(8, "READ_FILE", reason);
  }
}

void write_file(Roster* roster, const char* name, int16_t slot) {
  if (slot >= 1 && slot <= kSlotCount) {
    std::snprintf(roster->rows[slot], kRowSize, "%s", kFreeLine);
    roster->presence[slot - 1] = 0;
  }
  text_done(save_rows(roster, name), "WRITE_FILE");
}

platform::DiskWrite save_rows(const Roster* roster, const char* name) {
  TextWriter writer;
  text_create(&writer, name, "WRITE_FILE", kRosterData);
  write_rows(&writer, roster);
  return text_replace(&writer);
}

void write_file(Roster* roster, const char* name, const ScoreRecord* record, const AnswerKey* key,
                int16_t slot) {
  text_done(save_roster_line(roster, name, record, key, slot), "WRITE_FILE");
}

platform::DiskWrite save_roster_line(Roster* roster, const char* name, const ScoreRecord* record,
                                     const AnswerKey* key, int16_t slot) {
  // The right answers as the printed sheet counts them; none for a test
  // still in progress.
  int16_t count = record_complete(*record) ? tally_answers(record->answers, *key).score : int16_t{0};
  // The name field: the name up to its line end, blanks to 23 characters.
  int length = 0;
  while (length < 23 && record->name[length] != 0 && record->name[length] != '\n') ++length;
  const char* label = record->status >= 0 && record->status <= 8 ? status_labels[record->status] : kNoLabel;
  if (slot >= 1 && slot <= kSlotCount)
    std::snprintf(roster->rows[slot], kRowSize, "%-23.*s %s %2d\n", length, record->name, label, count);
  return save_rows(roster, name);
}

int16_t read_label(const char* name) {
  TextReader reader;
  if (!text_open(&reader, name)) return -99;
  text_close(&reader);
  return 0;
}

void clear_presence(Roster* roster) {
  for (int16_t& flag : roster->presence) flag = 0;
}

bool any_present(const Roster* roster) {
  for (int16_t flag : roster->presence)
    if (flag == 1) return true;
  return false;
}

namespace {

// The length of a name field's text: at most 23 characters, up to its line
// end, trailing blanks not counted.
int name_length(const char* text) {
  int n = 0;
  while (n < 23 && text[n] != 0 && text[n] != '\n') ++n;
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

}  // namespace

bool same_name(const char* a, const char* b) {
  int length = name_length(a);
  return length == name_length(b) && std::strncmp(a, b, static_cast<size_t>(length)) == 0;
}

bool row_is_free(const Roster* roster, int16_t slot) { return roster->rows[slot][0] == '*'; }

int16_t free_slot(const Roster* roster) {
  for (int16_t n = 1; n <= kSlotCount; ++n)
    if (row_is_free(roster, n)) return n;
  return 0;
}

bool row_takes(const Roster* roster, int16_t slot, const char* name) {
  return row_is_free(roster, slot) || same_name(roster->rows[slot], name);
}

