// The printed score sheet of listdel: one block per student on the roster,
// then the class average, sent to the printer step by step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

// The counters of the student being reported; all zero at the start of each
// report. Entries are indexed by topic number 0..6.
struct StudentTally {
  int16_t score;
  int16_t topic_questions[7];
  int16_t topic_score[7];
};

// The counters of one print run; all zero at every accepted F9.
struct ClassTally {
  int16_t students;
  int16_t score_total;
  int16_t topic_questions[7];
  int16_t topic_score[7];
};

// The tallies of the sheet. The sheet reports the program's current record
// against its answer key (frame/records.h).
extern StudentTally student_tally;
extern ClassTally class_tally;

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

// The counts of one student's answers against the key: right answers, and
// questions and right answers by topic (a topic number outside 0..6 counts
// toward the score, but toward no topic).
StudentTally tally_answers(const int16_t answers[40], const AnswerKey& key);

// The opening lines of the sheet for test 1 or 2.
void print_sheet_heading(int16_t test);
// Counts the current record against the answer key, adds the student to the
// class tally (all but the student count, which the caller adds) and prints
// the complete-test block.
void print_student_report();
// Prints the in-progress block of the current record.
void print_in_progress();
// Pre: class_tally.students > 0. Prints the class block.
void print_class_average();
