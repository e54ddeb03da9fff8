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

#include "frame/owners.h"
#include "frame/records.h"

namespace report {

constexpr int kQuestions = 40;
constexpr int kTopics = 3;   // the topics the sheet prints, 1..3
constexpr int kAnswers = 4;  // the answers 1..4 a question offers

// ---- Figures -------------------------------------------------------------
// The width of the sums a figure is made of: a correlation's is the product
// of two variances, each of the order of the square of the students, which
// passes 64 bits from some ten thousand students on.
__extension__ typedef __int128 Wide;

// A figure of the report held exactly: num / den, or with root the square
// root of num / den (num >= 0) carrying sign. den > 0.
struct Exact {
  Wide num;
  Wide den;
  bool root;
  int sign;  // -1 or +1; only with root
};
Exact ratio(Wide num, Wide den);
Exact root_of(Wide num, Wide den, int sign);
// The figure rounded half up (away from zero) on its exact value to the
// given number of decimals: 0.125 gives 0.13, -0.125 gives -0.13; a value
// that rounds to zero has no sign.
std::string format_exact(const Exact& value, int decimals);
// A count that ties at a group's cut may make fractional: the whole number
// when it is one, else two decimals as format_exact.
std::string format_count(const Exact& value);
// The figure as a double, for drawing.
double to_double(const Exact& value);

// A percent of the printed sheet: held in single precision, one decimal,
// rounded half up on that value (the sheet's own number format).
std::string sheet_figure(float value);
// A figure with its decimals, a percent of the sheet, or a whole number;
// none where there is no value.
std::string figure(const std::optional<Exact>& value, int decimals, const char* none);
std::string percent(const std::optional<float>& value, const char* none);
std::string number(const std::optional<int>& value, const char* none);

// ---- Scoring -----------------------------------------------------------------
// How the answers are scored: the key, and what the teacher changed for
// this report (the disks keep their own key and records).
struct Scoring {
  AnswerKey key;
  std::string title;             // the key's title line
  std::string key_file;          // a corrected key given for the report; empty: the disks' own
  std::vector<int> key_changed;  // with key_file: the questions 1..40 whose answer it changes from the disks' key
  std::vector<int> topic_changed;  // with key_file: the questions 1..40 whose topic it changes
  bool dropped[kQuestions];      // the question counts for no one
  unsigned accepted[kQuestions];  // bit a set: answer a (1..4) is right besides the key's
};
// Whether answer is right on question i (0..39): the key's, or one accepted
// besides it, and never on a dropped question.
bool answered_right(const Scoring& scoring, int16_t answer, int i);
// The questions that count: 40 less the dropped ones.
int counted_questions(const Scoring& scoring);
// What the report scores otherwise than the disks' key does, in words
// ("question 5 dropped; question 7 accepts 3 as well as 2"); "" for nothing.
std::string scoring_changes(const Scoring& scoring);
// One question's change, for its row ("dropped", "accepts 2 3", "key 3 (was 1)"); "" for none.
std::string question_change(const Scoring& scoring, int i);

// ---- A class -----------------------------------------------------------------
enum class Standing { kComplete, kInProgress, kMissing, kUnreadable, kDuplicate };
const char* standing_word(Standing standing);

// One registered slot of one disk.
struct Student {
  int disk;          // index into ClassData::disks
  int16_t slot;      // 1..32
  std::string name;  // code page 437, without its line end and trailing blanks
  Standing standing;
  int copy_of;       // kDuplicate: the disk of the same student, counted there
  char token[kTokenSize];  // the test disk saved into the slot ("" where the disk keeps none)
  ScoreRecord record;  // as read (complete, in progress and duplicate students)
  int16_t answers[kQuestions];
  // Scored (complete students only).
  int sheet_right;  // as the printed sheet counts it, against the disk's own key; -1 where that key is not whole
  int right;
  int topic_right[kTopics + 1];  // by topic 1..3
};

struct Disk {
  std::string folder;  // as given on the command line
  std::string label;   // the shortest tail of its path that no other disk given shares
};

struct ClassData {
  int test;  // 1 or 2
  std::vector<Disk> disks;
  Scoring scoring;
  int questions;                     // the questions that count
  int topic_questions[kTopics + 1];  // by topic 1..3, the questions that count
  std::vector<Student> students;     // by disk, then slot
};

// ---- Statistics over the complete students -----------------------------------
struct Summary {
  int students;  // complete ones
  int in_progress;
  int left_out;    // registered, score file missing or unreadable
  int duplicates;  // the same record as on an earlier disk, counted there
  std::optional<Exact> mean, median, sd, kr20, kr21, sem;
  std::optional<int> lowest, highest;
  std::optional<float> topic_percent[kTopics + 1];  // by topic 1..3
  int histogram[kQuestions + 1];                    // students by number right
};

// One answer 1..4 of a question: who chose it.
struct Choice {
  int chose;
  std::optional<Exact> upper, lower;  // how many of the upper and lower group chose it
  std::optional<Exact> point_biserial;  // choosing it against the total of the other questions
  bool right;                           // the key's answer, or one accepted
};

struct Item {
  int question;  // 1..40
  int16_t answer;
  int16_t topic;
  bool dropped;
  int right;
  std::optional<Exact> p, discrimination, point_biserial, alpha_if_deleted;
  int blank;                     // answer 0
  Choice choices[kAnswers + 1];  // [1..4]
  std::vector<std::optional<Exact>> disk_p;  // p on each disk
  bool hard, easy, check_key, low_discrimination;
};

// The statistics of the complete students of one disk, or of all (disk -1).
Summary summarize(const ClassData& data, int disk = -1);
// A complete student's percent as the sheet prints it, of the questions that
// count, and per topic 1..3 (none for a topic without questions).
float student_percent(const ClassData& data, const Student& student);
std::optional<float> student_topic_percent(const ClassData& data, const Student& student, int topic);
std::vector<Item> analyse_items(const ClassData& data);
// The students in each of the upper and lower groups for n complete students.
int group_size(int students);
// The flags that apply, as words joined by "; " ("hard; check key"), or as
// their letters joined by blanks ("H K"); "" for none.
std::string item_flag(const Item& item);
std::string item_letters(const Item& item);
// The letters and words of the flags, in the order they are given.
struct Flag {
  char letter;
  const char* word;
  const char* meaning;
};
extern const Flag kFlags[5];
// A class this small makes the flags mean little.
constexpr int kFewStudents = 10;

// ---- Names and texts ---------------------------------------------------------
// A code page 437 name as UTF-8.
std::string cp437_to_utf8(const std::string& bytes);
// A file system name made fit to show: valid UTF-8 kept, any other byte and
// every control character as U+FFFD.
std::string printable(const std::string& bytes);
// Appends the formatted text, however long.
[[gnu::format(printf, 2, 3)]] void appendf(std::string* out, const char* format, ...);
// A student's key that stays the same from one report to the next: the
// disk's label and the slot ("p1/management:07").
std::string student_key(const ClassData& data, const Student& student);
// A csv field of text (csv.cpp): quoted where it must be, and never taken
// for a formula: one that begins with one of kFormulaStarts gets an
// apostrophe before it.
std::string csv_text(const std::string& text);
inline constexpr char kFormulaStarts[] = "=+-@\t\r";
// A csv row of fields as they are, CR LF after it; the fields that name a
// student in every table of students: disk, slot, key, name, status.
void csv_row(std::string* out, const std::vector<std::string>& fields);
std::vector<std::string> student_fields(const ClassData& data, const Student& st);
// The text format's helpers (text.cpp): UTF-8 text's columns; text padded
// with blanks to width columns; the words of text in lines of at most 80
// columns, the first after lead, the others under it.
int columns(const std::string& text);
std::string padded(const std::string& text, int width);
void wrapped(std::string* out, const std::string& lead, const std::string& text);
// Text made fit for HTML: & < > " ' as character references.
std::string escaped(const std::string& text);

// ---- The formats ---------------------------------------------------------------
enum class Table { kAll, kSummary, kClasses, kDistribution, kStudents, kItems, kDistractors, kResponses, kMissed };

// What every format shows around its tables.
struct Context {
  std::string date;                // the day the report was made, YYYY-MM-DD
  std::vector<std::string> notes;  // missing files, copies, a small class
};

void write_text(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
                const Context& context, Table table);
void write_csv(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
               Table table);
void write_html(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
                const Context& context, Table table);

// The title of the test, "SCIENCE TEST #1".
std::string test_title(int test);
// The topic's name without its padding, "Data Representation".
std::string topic_name(int topic);
// The topics with the marks the tables give them: "T1 Data Representation, T2 ...".
std::string topic_legend();

}  // namespace report
