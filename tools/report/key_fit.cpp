// The check-key flag. A right key shows in the class's answers: the
// stronger a student on the other questions, the likelier the key's answer,
// while the other answers draw the weaker ones. A wrong key turns this
// round: another answer rises with the students' strength, the key's falls.
// The rule weighs each answer in turn as the right one and flags the
// question when another is clearly likelier than the key's.
//
// Strength is a student's total on the other questions, in standard units
// over the class. Answer t as the right one: a student of strength z
// chooses it with chance 0.2 + 0.8 / (1 + e^(-1.7 a (z - b))), a question of
// discrimination a (0.5 to 2) and difficulty b (-1.5 to 1.5) as common
// questions have; each other answer takes a part of the rest, the parts
// unknown and all alike likely. The answer's weight is the chance of the
// class's answers averaged over these questions and parts (the averages,
// not the best fit, so that a small class, which fits any answer loosely,
// does not find a curve for every answer). The margin needed shrinks as the
// class grows; sciscore-report(1) gives the rates it reaches on simulated
// classes.
#include "tools/report/key_fit.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace report {

namespace {

// The questions averaged over: discrimination 0.5, 0.75, ... 2 and
// difficulty -1.5, -1.25, ... 1.5, all alike, answered at the guessing
// rate kGuess by the weakest.
constexpr double kGuess = 0.2;
constexpr int kSlopes = 7, kLevels = 13;
double slope(int s) { return 0.5 + 0.25 * s; }
double level(int l) { return -1.5 + 0.25 * l; }

// The margins by class size, between which it runs straight; beyond the
// last, the last.
constexpr struct {
  int64_t students;
  double margin;
} kMargins[] = {
    {5, 4.3}, {8, 3.75}, {10, 3.4}, {15, 2.5}, {20, 1.8}, {25, 1.35}, {32, 0.45}, {48, 0.0},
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

  // The log-likelihood of each answer as the right one, question by
  // question of the grid; then the log of their mean chance, summed from
  // the greatest so that nothing underflows.
  double grids[kAnswers + 1][kSlopes * kLevels] = {};
  for (int s = 0; s < kSlopes; ++s)
    for (int l = 0; l < kLevels; ++l) {
      int g = s * kLevels + l;
      for (int r = 0; r < kQuestions; ++r) {
        if (row_answers[r] == 0) continue;
        double z = (r - mean) / sd;
        double p = kGuess + (1 - kGuess) / (1 + std::exp(-1.7 * slope(s) * (z - level(l))));
        double chosen = std::log(p), not_chosen = std::log1p(-p);
        for (int t = 1; t <= kAnswers; ++t) {
          int64_t it = counts.chose[r][t];
          grids[t][g] += static_cast<double>(it) * chosen + static_cast<double>(row_answers[r] - it) * not_chosen;
        }
      }
    }
  for (int t = 1; t <= kAnswers; ++t) {
    const double* grid = grids[t];
    double most = *std::max_element(grid, grid + kSlopes * kLevels), mean_chance = 0;
    for (int g = 0; g < kSlopes * kLevels; ++g) mean_chance += std::exp(grid[g] - most);
    fit[t] = most + std::log(mean_chance / (kSlopes * kLevels));
  }
  // The other answers' parts unknown, all alike likely: the chance of their
  // counts in the order given is 2! n1! n2! n3! / (n1 + n2 + n3 + 2)!.
  for (int t = 1; t <= kAnswers; ++t) {
    int64_t rest = 0;
    fit[t] += std::log(2.0);
    for (int a = 1; a <= kAnswers; ++a)
      if (a != t) {
        rest += chose[a];
        fit[t] += std::lgamma(static_cast<double>(chose[a] + 1));
      }
    fit[t] -= std::lgamma(static_cast<double>(rest + 3));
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
