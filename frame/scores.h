// A student's score against the answer key, and the numbers of the printed
// sheet: its percents and averages and their one-decimal format. listdel's
// sheet, the roster line's count of right answers and the class report all
// score with these, so their figures agree to the digit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

// The counts of one student's answers against the key. Entries are indexed
// by topic number 0..6.
struct StudentTally {
  int16_t score;
  int16_t topic_questions[7];
  int16_t topic_score[7];
};

// The right answers, and the questions and right answers by topic (a topic
// number outside 0..6 counts toward the score, but toward no topic).
StudentTally tally_answers(const int16_t answers[40], const AnswerKey& key);

// The numbers of the sheet: computed in double precision from the counters,
// then held in single precision. part / whole x 100; a topic without
// questions (whole 0) is held as 0.
float sheet_percent(double part, double whole);
// total / count.
float sheet_average(double total, double count);

// Writes value with one decimal, rounded half up on the exact decimal value
// of the single-precision number (6.25 gives 6.3, where the C library's
// round-to-even gives 6.2), right-aligned in at least width characters.
// Returns the length written; out always ends with a zero.
int format_one_decimal(char* out, size_t size, float value, int width);
