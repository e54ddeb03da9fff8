// The check-key flag: whether the answers of a class fit another answer of
// a question better than the key's, as the right one.
#pragma once

#include <cstdint>

#include "tools/report/report.h"

namespace report {

// The complete students of one question, counted by their total on the
// other questions (0..39) and by their answer (0 for a blank or an answer
// outside 1..4).
struct QuestionCounts {
  int64_t chose[kQuestions][kAnswers + 1];  // [total on the others][answer]
};

// The weight of each answer t (1..4) as the question's right answer, in
// fit[t]: the log of the chance of the class's answers when the share
// choosing t rises with the total on the others from the guessing rate (a
// logistic curve), averaged over a grid of such curves, and the other
// answers share the rest in parts unknown, all alike likely.
void fit_as_right(const QuestionCounts& counts, double fit[kAnswers + 1]);

// The least margin, in log-likelihood, by which another answer's weight
// must pass the key's for a class of n complete tests.
double key_margin(int64_t students);

// Whether some answer not counted right (right[a] false) weighs as the right
// answer more than the key's answer `key`, by more than key_margin.
bool key_looks_wrong(const QuestionCounts& counts, int key, const bool right[kAnswers + 1]);

}  // namespace report
