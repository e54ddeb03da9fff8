// The quality of the test at a glance: its questions rated good, fair or
// poor by how well each tells the stronger students from the weaker, as
// classroom item-analysis tools rate them by the corrected point-biserial.
#pragma once

#include <string>
#include <vector>

#include "tools/report/report.h"

namespace report {

struct Quality {
  int good;     // point-biserial 0.30 and above
  int fair;     // 0.20 up to 0.30
  int poor;     // under 0.20 (the "low discrimination" flag)
  int unrated;  // no point-biserial: everyone or no one right, or no spread
};

// Over the questions that count (the dropped ones are none of these).
Quality rate_questions(const std::vector<Item>& items);

// "22 good, 8 fair, 9 poor, 1 without a value"
std::string quality_words(const Quality& quality);

// The rule in words, for the tables' notes.
extern const char kQualityRule[];

}  // namespace report
