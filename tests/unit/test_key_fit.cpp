// The check-key flag over seeded simulated classes, each with one wrong
// key: how many wrong keys it catches and how many right keys it flags, by
// class size. The classes come out the same on every run, so the rates are
// exact figures of the rule, not samples that may vary.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "tests/unit/class_simulation.h"
#include "tools/report/key_fit.h"

namespace {

void print_rates(const char* model, int students, const simulation::Rates& rates) {
  std::printf("%s, classes of %d: %d of %d wrong keys caught (%.1f%%), %d of %d right keys flagged (%.2f%%)\n", model,
              students, rates.caught, rates.classes, 100 * rates.caught_share(), rates.false_alarms, rates.right_keys,
              100 * rates.false_alarm_share());
}

TEST(KeyFit, CatchesWrongKeysAndSparesRightOnes) {
  const struct {
    int students;
    double least_caught;  // of the wrong keys
  } kSizes[] = {{10, 0.80}, {20, 0.94}, {32, 0.99}};
  for (const auto& size : kSizes) {
    simulation::Rates rates = simulation::key_check_rates(20270103, size.students, 1000);
    print_rates("difficulty -1.5 to 1.5", size.students, rates);
    EXPECT_GE(rates.caught_share(), size.least_caught) << size.students;
    EXPECT_LE(rates.false_alarm_share(), 0.02) << size.students;
  }
}

// A test with more questions that hardly anyone knows, answered near the
// guessing rate, where an answer some chose by chance may look like the
// right one: the flag still catches most wrong keys, at more false alarms
// (the figures sciscore-report(1) gives).
TEST(KeyFit, AHarderTestGivesMoreFalseAlarms) {
  const struct {
    int students;
    double least_caught, most_flagged;
  } kSizes[] = {{10, 0.76, 0.031}, {20, 0.94, 0.038}, {32, 0.97, 0.045}};
  for (const auto& size : kSizes) {
    simulation::Rates rates = simulation::key_check_rates(20270103, size.students, 1000, 2.0);
    print_rates("difficulty -2 to 2", size.students, rates);
    EXPECT_GE(rates.caught_share(), size.least_caught) << size.students;
    EXPECT_LE(rates.false_alarm_share(), size.most_flagged) << size.students;
  }
}

// Plain cases the rule must get right at once, whatever the simulation.
TEST(KeyFit, PlainCases) {
  // Students by their total on the others (0..39) and their answer.
  auto counts = [](std::initializer_list<std::array<int, 3>> rows) {
    report::QuestionCounts q{};
    for (const auto& row : rows) q.chose[row[0]][row[1]] += row[2];
    return q;
  };
  const bool only_one[report::kAnswers + 1] = {false, true, false, false, false};
  const bool one_and_two[report::kAnswers + 1] = {false, true, true, false, false};
  // the strong chose 2, the weak 1: the key 1 looks wrong, but not when 2
  // is accepted as well
  report::QuestionCounts turned =
      counts({{35, 2, 4}, {30, 2, 4}, {25, 2, 3}, {20, 3, 2}, {15, 1, 3}, {10, 1, 3}, {5, 4, 1}});
  EXPECT_TRUE(report::key_looks_wrong(turned, 1, only_one));
  EXPECT_FALSE(report::key_looks_wrong(turned, 1, one_and_two));
  // the same class with the key 2: right
  const bool two[report::kAnswers + 1] = {false, false, true, false, false};
  EXPECT_FALSE(report::key_looks_wrong(turned, 2, two));
  // all alike on the others, and all chose 2 but one: no strength to go by,
  // the counts alone tell
  EXPECT_TRUE(report::key_looks_wrong(counts({{20, 2, 29}, {20, 1, 1}}), 1, only_one));
  // one student, or none: nothing to go by
  EXPECT_FALSE(report::key_looks_wrong(counts({{20, 2, 1}}), 1, only_one));
  EXPECT_FALSE(report::key_looks_wrong(counts({}), 1, only_one));
}

}  // namespace
