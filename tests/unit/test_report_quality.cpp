// The questions rated good, fair and poor by their point-biserial, at the
// edges of each rating, on the figure's exact value.
#include <gtest/gtest.h>

#include "tools/report/quality.h"

namespace {

// Every field not set here stays value-initialised, so a case differs from the others only in its
// figure and its dropped flag.
report::Item with(std::optional<report::Exact> point_biserial, bool dropped = false) {
  report::Item item{};
  item.point_biserial = point_biserial;
  item.dropped = dropped;
  return item;
}

TEST(QuestionQuality, RatedAtTheEdges) {
  using report::root_of;
  // root_of takes the figure's square as a fraction, then its sign: 9/100 is 0.30, while
  // 8999/100000 is about 0.29998, which rounds to 0.30 yet must rate fair.
  const struct {
    const char* name;
    report::Item item;
    // A dropped question expects zero in all four, so it isn't counted as unrated either.
    int good, fair, poor, unrated;
  } kCases[] = {
      {"0.30", with(root_of(9, 100, 1)), 1, 0, 0, 0},
      {"just under 0.30", with(root_of(8999, 100000, 1)), 0, 1, 0, 0},
      {"0.20", with(root_of(1, 25, 1)), 0, 1, 0, 0},
      {"just under 0.20", with(root_of(3999, 100000, 1)), 0, 0, 1, 0},
      {"-0.50", with(root_of(1, 4, -1)), 0, 0, 1, 0},
      {"no value", with(std::nullopt), 0, 0, 0, 1},
      {"dropped", with(root_of(1, 4, 1), true), 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    report::Quality q = report::rate_questions({c.item});
    EXPECT_EQ(q.good, c.good) << c.name;
    EXPECT_EQ(q.fair, c.fair) << c.name;
    EXPECT_EQ(q.poor, c.poor) << c.name;
    EXPECT_EQ(q.unrated, c.unrated) << c.name;
  }
  EXPECT_EQ(report::quality_words({22, 8, 9, 1}), "22 good, 8 fair, 9 poor, 1 without a value");
  // With no unrated questions the last phrase is left out, but a zero count of poor is still
  // written.
  EXPECT_EQ(report::quality_words({30, 10, 0, 0}), "30 good, 10 fair, 0 poor");
}

}  // namespace
