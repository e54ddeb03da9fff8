// sciscore-report: class reports of one test over one or more management
// disks, as a teacher reads them (text), imports them (csv) or opens them
// (html). The disks are read with the programs' own readers and never
// written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "frame/records.h"

namespace report {

constexpr int kQuestions = 40;
constexpr int kTopics = 3;  // the topics the sheet prints, 1..3

// ---- Figures -------------------------------------------------------------
// A figure of the report held exactly: num / den, or with root the square
// root of num / den (num >= 0) carrying sign. den > 0.
struct Exact {
  int64_t num;
  int64_t den;
  bool root;
  int sign;  // -1 or +1; only with root
};
Exact ratio(int64_t num, int64_t den);
Exact root_of(int64_t num, int64_t den, int sign);
// The figure rounded half up (away from zero) on its exact value to the
// given number of decimals: 0.125 gives 0.13, -0.125 gives -0.13; a value
// that rounds to zero has no sign.
std::string format_exact(const Exact& value, int decimals);
// The figure as a double, for drawing.
double to_double(const Exact& value);

// A percent of the printed sheet: held in single precision, one decimal,
// rounded half up on that value (listdel's own number format).
std::string sheet_figure(float value);
// A figure with its decimals, or a percent of the sheet; none where there
// is no value.
std::string figure(const std::optional<Exact>& value, int decimals, const char* none);
std::string percent(const std::optional<float>& value, const char* none);

// ---- A class -----------------------------------------------------------------
enum class Standing { kComplete, kInProgress, kMissing, kUnreadable };
const char* standing_word(Standing standing);

// One registered slot of one disk.
struct Student {
  int disk;          // index into ClassData::disks
  int16_t slot;      // 1..32
  std::string name;  // code page 437, without its line end and trailing blanks
  Standing standing;
  int16_t answers[kQuestions];
  // Scored against the key (complete students only).
  int right;
  int topic_right[kTopics + 1];  // by topic 1..3
};

struct Disk {
  std::string folder;  // as given on the command line
  std::string name;    // the folder's own name, for the disk column
};

struct ClassData {
  int test;  // 1 or 2
  std::vector<Disk> disks;
  AnswerKey key;                     // the key of every disk (they agree)
  int topic_questions[kTopics + 1];  // by topic 1..3, from the key
  std::vector<Student> students;     // by disk, then slot
};

// ---- Statistics over the complete students -----------------------------------
struct Summary {
  int students;  // complete ones
  int in_progress;
  int left_out;  // registered, score file missing or unreadable
  std::optional<Exact> mean, median, sd, kr20, sem;
  std::optional<int> lowest, highest;
  std::optional<float> topic_percent[kTopics + 1];  // by topic 1..3
  int histogram[kQuestions + 1];                    // students by number right
};

struct Item {
  int question;  // 1..40
  int16_t answer;
  int16_t topic;
  int right;
  std::optional<Exact> p, discrimination, point_biserial;
  int chose[5];  // [0] blank, [1..4] the answers 1..4
  bool hard, easy, check_key;
};

Summary summarize(const ClassData& data);
// A complete student's percent as the sheet prints it, and per topic 1..3
// (none for a topic the key gives no question).
float student_percent(const Student& student);
std::optional<float> student_topic_percent(const ClassData& data, const Student& student, int topic);
std::vector<Item> analyse_items(const ClassData& data);
// The students in each of the upper and lower groups for n complete students.
int group_size(int students);
// "hard", "easy", "check key" as they apply, joined by "; "; "" for none.
std::string item_flag(const Item& item);

// ---- Names and texts ---------------------------------------------------------
// A code page 437 name as UTF-8.
std::string cp437_to_utf8(const std::string& bytes);
// A file system name made fit to show: valid UTF-8 kept, any other byte and
// every control character as U+FFFD.
std::string printable(const std::string& bytes);
// Appends the formatted text, however long.
[[gnu::format(printf, 2, 3)]] void appendf(std::string* out, const char* format, ...);

// ---- The formats ---------------------------------------------------------------
enum class Table { kAll, kSummary, kStudents, kItems };
void write_text(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
                Table table);
void write_csv(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
               Table table);
void write_html(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
                Table table);

// The title of the test, "SCIENCE TEST #1".
std::string test_title(int test);
// The topic's name without its padding, "Data Representation".
std::string topic_name(int topic);

}  // namespace report
