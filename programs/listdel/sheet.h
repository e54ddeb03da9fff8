// The printed score sheet of listdel: one block per student on the roster,
// then the class average, sent to the printer step by step.
#pragma once

#include <cstdint>

#include "frame/records.h"
#include "frame/scores.h"

// The counters of one print run; all zero at every accepted F9.
struct ClassTally {
  int16_t students;
  int16_t score_total;
  int16_t topic_questions[7];
  int16_t topic_score[7];
};

// The tallies of the sheet: the student being reported (frame/scores.h)
// and the print run. The sheet reports the program's current record against
// its answer key (frame/records.h).
extern StudentTally student_tally;
extern ClassTally class_tally;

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
