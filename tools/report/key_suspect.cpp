// The check-key flag. A right key shows in the class's answers: the
// stronger a student on the other questions, the likelier the key's answer,
// while the other answers draw the weaker ones. A wrong key turns this
// round: another answer rises with the students' strength, the key's falls.
// The rule fits each answer in turn as the right one and flags the question
// when another fits clearly better than the key's.
//
// Strength is a student's total on the other questions, in standard units
// over the class. Answer t as the right one: a student of strength z
// chooses it with chance g + (1 - g) / (1 + e^-(a z + c)), g = 1/4 (a blind
// guess among the four answers), a >= 0 and c from a fixed grid; each other
// answer takes a fixed part of the rest (its share of those not choosing t).
// The fit is the greatest log-likelihood over the grid. The margin needed
// shrinks as the class grows, as a small class fits any answer loosely;
// sciscore-report(1) gives the rates it reaches on simulated classes.
#include "tools/report/key_suspect.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace report {

namespace {

constexpr double kGuess = 1.0 / kAnswers;
constexpr double kSlopes[] = {0.0, 0.5, 1.0, 1.5, 2.0};
constexpr int kLevels = 25;  // c = -6, -5.5, ... 6
double level(int l) { return -6.0 + 0.5 * l; }

// The margins by class size, between which it runs straight; beyond the
// last, the last.
constexpr struct {
  int64_t students;
  double margin;
} kMargins[] = {
    {5, 2.0}, {8, 1.4}, {10, 1.1}, {15, 0.7}, {20, 0.45}, {25, 0.3}, {32, 0.15}, {48, 0.0},
};

}  // namespace

double key_margin(int64_t students) {
  if (students <= kMargins[0].students) return kMargins[0].margin;
  for (size_t k = 1; k < std::size(kMargins); ++k) {
    if (students > kMargins[k].students) continue;
    const auto &low = kMargins[k - 1], &high = kMargins[k];
    double at = static_cast<double>(students - low.students) / static_cast<double>(high.students - low.students);
    return low.margin + at * (high.margin - low.margin);
  }
  return kMargins[std::size(kMargins) - 1].margin;
}

void fit_as_right(const QuestionCounts& counts, double fit[kAnswers + 1]) {
  int64_t n = 0, sum = 0, squares = 0, chose[kAnswers + 1] = {}, row_answers[kQuestions] = {};
  for (int r = 0; r < kQuestions; ++r)
    for (int a = 0; a <= kAnswers; ++a) {
      int64_t c = counts.chose[r][a];
      n += c;
      sum += c * r;
      squares += c * r * r;
      chose[a] += c;
      row_answers[r] += a == 0 ? 0 : c;
    }
  for (int t = 0; t <= kAnswers; ++t) fit[t] = 0;
  if (n == 0) return;
  double mean = static_cast<double>(sum) / static_cast<double>(n);
  double variance = static_cast<double>(n * squares - sum * sum) / static_cast<double>(n * n);
  double sd = variance > 0 ? std::sqrt(variance) : 1.0;

  for (int t = 1; t <= kAnswers; ++t) fit[t] = -HUGE_VAL;
  for (double slope : kSlopes) {
    for (int l = 0; l < kLevels; ++l) {
      double grid[kAnswers + 1] = {};
      for (int r = 0; r < kQuestions; ++r) {
        if (row_answers[r] == 0) continue;
        double z = (r - mean) / sd;
        double p = kGuess + (1 - kGuess) / (1 + std::exp(-(slope * z + level(l))));
        double chosen = std::log(p), not_chosen = std::log1p(-p);
        for (int t = 1; t <= kAnswers; ++t) {
          int64_t it = counts.chose[r][t];
          grid[t] += static_cast<double>(it) * chosen + static_cast<double>(row_answers[r] - it) * not_chosen;
        }
      }
      for (int t = 1; t <= kAnswers; ++t) fit[t] = std::max(fit[t], grid[t]);
    }
  }
  for (int t = 1; t <= kAnswers; ++t) {
    int64_t rest = 0;
    for (int a = 1; a <= kAnswers; ++a) rest += a == t ? 0 : chose[a];
    for (int a = 1; a <= kAnswers; ++a)
      if (a != t && chose[a] > 0)
        fit[t] += static_cast<double>(chose[a]) * std::log(static_cast<double>(chose[a]) / static_cast<double>(rest));
  }
}

bool key_looks_wrong(const QuestionCounts& counts, int key, const bool right[kAnswers + 1]) {
  int64_t students = 0;
  for (const auto& row : counts.chose)
    for (int64_t c : row) students += c;
  if (students < 2 || key < 1 || key > kAnswers) return false;
  double fit[kAnswers + 1];
  fit_as_right(counts, fit);
  double margin = key_margin(students);
  for (int a = 1; a <= kAnswers; ++a)
    if (!right[a] && fit[a] - fit[key] > margin) return true;
  return false;
}

}  // namespace report
