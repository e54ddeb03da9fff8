// The score sheet: student blocks and the class block, each written to the
// printer in the steps of its layout, with the frame's numbers of the sheet.
#include "programs/listdel/sheet.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "programs/listdel/texts.h"

// Overwritten by each complete report, whereas class_tally adds up over the run until list_command
// zeroes it at the next F9.
StudentTally student_tally;
ClassTally class_tally;

namespace {

constexpr int kQuestions = 40;
constexpr int kTopicCount = 7;  // topic numbers 0..6 have counters
constexpr int kFirstPrintedTopic = 1;
constexpr int kLastPrintedTopic = 3;

// One step of a block: the format applied to its arguments, sent as it is.
[[gnu::format(printf, 1, 2)]] void print_step(const char* format, ...) {
  // A step longer than 255 characters is cut to fit, so a line end at its tail would be lost.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  printer_puts(text);
}

}  // namespace

void print_sheet_heading(int16_t test) {
  // Fixed texts go through "%s" too, so a percent sign in one would print as it stands.
  print_step("%s", kSheetTop);
  print_step("%s", kSheetHeading[test - 1]);
  print_step("%s", kSheetUnderline[test - 1]);
}

void print_in_progress() {
  print_step("%s %s%s", kStudent, score_record.name, kEnd);
  print_step("%s%s", kInProgress, kEnd);
  print_step("%s%s", kStudentRule, kEnd);
  print_step("%s", kEnd);
}

void print_student_report() {
  // Must come first: the class sums and every line below read this fresh tally.
  student_tally = tally_answers(score_record.answers, answer_key);
  // All seven counters are summed, though only topics 1 to 3 are printed.
  for (int t = 0; t < kTopicCount; ++t) {
    class_tally.topic_questions[t] += student_tally.topic_questions[t];
    class_tally.topic_score[t] += student_tally.topic_score[t];
  }
  // At 40 correct a student, the int16_t total has room for 819 students (32760).
  class_tally.score_total = static_cast<int16_t>(class_tally.score_total + student_tally.score);

  char percent[16];
  print_step("%s %s%s", kStudent, score_record.name, kEnd);
  print_step("%s", kTotalQuestions);
  print_step("%s%2d%s", kQuestionsCorrect, student_tally.score, kEnd);
  // Whatever was not counted as correct lands here: 31 correct gives 9, padded to two places.
  print_step("%s%2d%s", kQuestionsIncorrect, kQuestions - student_tally.score, kEnd);
  format_one_decimal(percent, sizeof percent, sheet_percent(student_tally.score, kQuestions), 4);
  // The second kEnd leaves an empty line before the topic table.
  print_step("%s%s%s%s", kPercentCorrect, percent, kEnd, kEnd);
  print_step("%s%s", kTopicHeader, kEnd);
  for (int t = kFirstPrintedTopic; t <= kLastPrintedTopic; ++t) {
    format_one_decimal(percent, sizeof percent,
                       sheet_percent(student_tally.topic_score[t], student_tally.topic_questions[t]), 5);
    print_step(" %s     %2d        %2d       %s%s", topic_names[t], student_tally.topic_questions[t],
               student_tally.topic_score[t], percent, kEnd);
  }
  print_step("%s%s", kStudentRule, kEnd);
  print_step("%s", kEnd);
}

// Works from class_tally alone, so it must follow the last student report; the students count is a
// divisor here, hence the precondition.
void print_class_average() {
  // The later two values are taken from the single-precision average.
  float average_correct = sheet_average(class_tally.score_total, class_tally.students);
  // The subtraction is done in double and then narrowed: an average of 26.5 correct gives 13.5
  // incorrect.
  auto average_incorrect = static_cast<float>(kQuestions - static_cast<double>(average_correct));
  float average_percent = sheet_percent(average_correct, kQuestions);

  char number[16];
  print_step("%s%s%s", kEnd, kEnd, kEnd);
  print_step("%s%s", kClassAverage, kEnd);
  print_step("%s%s", kClassUnderline, kEnd);
  // Counts complete reports only; students with a test in progress are not in it.
  print_step("%s%2d%s", kStudentsInClass, class_tally.students, kEnd);
  print_step("%s%s", kQuestionsOnTest, kEnd);
  format_one_decimal(number, sizeof number, average_correct, 4);
  print_step("%s%s%s", kAverageCorrect, number, kEnd);
  format_one_decimal(number, sizeof number, average_incorrect, 4);
  print_step("%s%s%s", kAverageIncorrect, number, kEnd);
  format_one_decimal(number, sizeof number, average_percent, 4);
  print_step("%s%s%s%s", kAveragePercent, number, kEnd, kEnd);
  print_step("%s%s", kClassTopicHeader, kEnd);
  for (int t = kFirstPrintedTopic; t <= kLastPrintedTopic; ++t) {
    // The percent is taken from pooled sums, not averaged over the students' percents: 6 of 10 and
    // 1 of 5 count as 7 of 15.
    format_one_decimal(number, sizeof number,
                       sheet_percent(class_tally.topic_score[t], class_tally.topic_questions[t]), 4);
    print_step(" %s       %s%s", topic_names[t], number, kEnd);
  }
  print_step("%s%s", kClassRule, kEnd);
  print_step("%s", kEnd);
}
