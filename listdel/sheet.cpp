// The score sheet: student blocks and the class block, each written to the
// printer in the steps of its layout, and the sheet's own number format.
#include "listdel/sheet.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "listdel/texts.h"

// Replaced whole for each complete test, so nothing carries over from one student to the next.
StudentTally student_tally;
// Grows through one print run; list_command clears it before each run, or a second press of F9
// would count the same students twice.
ClassTally class_tally;

namespace {

// The same 40 stands as text in kTotalQuestions and kQuestionsOnTest, so the three must change
// together.
constexpr int kQuestions = 40;
constexpr int kTopicCount = 7;  // topic numbers 0..6 have counters
// Topics 0 and 4 to 6 are still added to the class tally, but no line is printed for them.
constexpr int kFirstPrintedTopic = 1;
constexpr int kLastPrintedTopic = 3;

// One step of a block: the format applied to its arguments, sent as it is.
[[gnu::format(printf, 1, 2)]] void print_step(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  printer_puts(text);
}

// The decimal digits of mantissa x 2^exponent (exponent >= 0), most
// significant first; floats reach 2^128, 39 digits.
int integer_digits(char* out, uint32_t mantissa, int exponent) {
  uint8_t digits[48];  // least significant first
  int count = 0;
  for (uint32_t m = mantissa; m != 0; m /= 10) digits[count++] = static_cast<uint8_t>(m % 10);
  if (count == 0) digits[count++] = 0;
  for (int e = 0; e < exponent; ++e) {
    int carry = 0;
    for (int i = 0; i < count; ++i) {
      int d = digits[i] * 2 + carry;
      digits[i] = static_cast<uint8_t>(d % 10);
      carry = d / 10;
    }
    if (carry != 0) digits[count++] = static_cast<uint8_t>(carry);
  }
  for (int i = 0; i < count; ++i) out[i] = static_cast<char>('0' + digits[count - 1 - i]);
  out[count] = 0;
  return count;
}

}  // namespace

float sheet_percent(double part, double whole) {
  if (whole == 0) return 0.0f;
  return static_cast<float>(part / whole * 100.0);
}

float sheet_average(double total, double count) {
  if (count == 0) return 0.0f;
  return static_cast<float>(total / count);
}

int format_one_decimal(char* out, size_t size, float value, int width) {
  char number[64];
  // The single-precision number's own bits: sign, biased exponent, fraction.
  auto bits = std::bit_cast<uint32_t>(value);
  bool negative = (bits >> 31) != 0;
  int biased = static_cast<int>((bits >> 23) & 0xFF);
  uint32_t fraction = bits & 0x7FFFFF;
  if (biased == 0xFF) {
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(value));
  } else {
    // value = mantissa x 2^exponent exactly, mantissa an integer below 2^24
    // (the hidden bit of a normal number, none for a subnormal one).
    uint32_t mantissa = biased == 0 ? fraction : fraction | 0x800000;
    int exponent = (biased == 0 ? 1 : biased) - 127 - 23;
    int at = 0;
    if (negative) number[at++] = '-';
    if (exponent >= 0) {
      // A whole number: its digits and a zero decimal.
      at += integer_digits(number + at, mantissa, exponent);
      number[at++] = '.';
      number[at++] = '0';
      number[at] = 0;
    } else {
      // Tenths, half up: floor((10 x mantissa + 2^(shift-1)) / 2^shift).
      // From a shift of 29 on, 10 x mantissa < 2^28 stays below the half.
      int shift = -exponent;
      uint64_t tenths = 0;
      if (shift < 29) tenths = (uint64_t{10} * mantissa + (uint64_t{1} << (shift - 1))) >> shift;
      std::snprintf(number + at, sizeof number - static_cast<size_t>(at), "%llu.%u",
                    static_cast<unsigned long long>(tenths / 10), static_cast<unsigned>(tenths % 10));
    }
  }
  return std::snprintf(out, size, "%*s", width, number);
}

// The test number picks the row test - 1, so it must be 1 or 2.
void print_sheet_heading(int16_t test) {
  print_step("%s", kSheetTop);
  print_step("%s", kSheetHeading[test - 1]);
  print_step("%s", kSheetUnderline[test - 1]);
}

// Leaves both tallies alone, so a test in progress counts neither as a student nor in the class
// averages.
void print_in_progress() {
  print_step("%s %s%s", kStudent, score_record.name, kEnd);
  print_step("%s%s", kInProgress, kEnd);
  print_step("%s%s", kStudentRule, kEnd);
  print_step("%s", kEnd);
}

StudentTally tally_answers(const int16_t answers[40], const AnswerKey& key) {
  StudentTally tally{};
  for (int i = 0; i < kQuestions; ++i) {
    int16_t t = key_topic(key, i);
    bool counted = t >= 0 && t < kTopicCount;
    if (counted) ++tally.topic_questions[t];
    if (answers[i] == key_correct(key, i)) {
      ++tally.score;
      if (counted) ++tally.topic_score[t];
    }
  }
  return tally;
}

void print_student_report() {
  // The tally must come first: the lines below and the class sums both read it. Calling this twice
  // for one record would add the student to the class twice.
  student_tally = tally_answers(score_record.answers, answer_key);
  for (int t = 0; t < kTopicCount; ++t) {
    class_tally.topic_questions[t] += student_tally.topic_questions[t];
    class_tally.topic_score[t] += student_tally.topic_score[t];
  }
  class_tally.score_total = static_cast<int16_t>(class_tally.score_total + student_tally.score);

  char percent[16];
  print_step("%s %s%s", kStudent, score_record.name, kEnd);
  print_step("%s", kTotalQuestions);
  print_step("%s%2d%s", kQuestionsCorrect, student_tally.score, kEnd);
  // Whatever was not scored as correct lands here: a score of 31 prints 9.
  print_step("%s%2d%s", kQuestionsIncorrect, kQuestions - student_tally.score, kEnd);
  format_one_decimal(percent, sizeof percent, sheet_percent(student_tally.score, kQuestions), 4);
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

// Works from the sums that print_student_report left in class_tally and the student count added by
// print_sheet, so it has to follow the last student block.
void print_class_average() {
  // The later two values are taken from the single-precision average.
  float average_correct = sheet_average(class_tally.score_total, class_tally.students);
  // The subtraction is done in double and then narrowed: an average of 27.5 correct gives 12.5
  // incorrect.
  auto average_incorrect = static_cast<float>(kQuestions - static_cast<double>(average_correct));
  float average_percent = sheet_percent(average_correct, kQuestions);

  char number[16];
  print_step("%s%s%s", kEnd, kEnd, kEnd);
  print_step("%s%s", kClassAverage, kEnd);
  print_step("%s%s", kClassUnderline, kEnd);
  print_step("%s%2d%s", kStudentsInClass, class_tally.students, kEnd);
  print_step("%s%s", kQuestionsOnTest, kEnd);
  format_one_decimal(number, sizeof number, average_correct, 4);
  print_step("%s%s%s", kAverageCorrect, number, kEnd);
  format_one_decimal(number, sizeof number, average_incorrect, 4);
  print_step("%s%s%s", kAverageIncorrect, number, kEnd);
  format_one_decimal(number, sizeof number, average_percent, 4);
  print_step("%s%s%s%s", kAveragePercent, number, kEnd, kEnd);
  print_step("%s%s", kClassTopicHeader, kEnd);
  // Each topic's figure comes from the class's summed score and summed questions, not from
  // averaging the students' own percentages.
  for (int t = kFirstPrintedTopic; t <= kLastPrintedTopic; ++t) {
    format_one_decimal(number, sizeof number,
                       sheet_percent(class_tally.topic_score[t], class_tally.topic_questions[t]), 4);
    print_step(" %s       %s%s", topic_names[t], number, kEnd);
  }
  print_step("%s%s", kClassRule, kEnd);
  print_step("%s", kEnd);
}
