// The questions rated by their corrected point-biserial, on its exact value:
// good from 0.30 (pb^2 >= 9/100 with pb > 0), fair from 0.20 (pb^2 >= 1/25),
// poor below, which is where the "low discrimination" flag begins.
#include "tools/report/quality.h"

namespace report {

namespace {

// Whether sqrt(num / den) >= part / whole, for a positive root.
bool at_least(const Exact& pb, int64_t part, int64_t whole) {
  return pb.sign > 0 && pb.num * whole * whole >= pb.den * part * part;
}

}  // namespace

const char kQualityRule[] =
    "Questions by discrimination (corrected point-biserial): good 0.30 and above, fair 0.20 to 0.29, poor "
    "under 0.20; without a value when everyone or no one answered right.";

Quality rate_questions(const std::vector<Item>& items) {
  Quality q{};
  for (const Item& item : items) {
    if (item.dropped) continue;
    if (!item.point_biserial)
      ++q.unrated;
    else if (at_least(*item.point_biserial, 30, 100))
      ++q.good;
    else if (at_least(*item.point_biserial, 20, 100))
      ++q.fair;
    else
      ++q.poor;
  }
  return q;
}

std::string quality_words(const Quality& q) {
  std::string out = std::to_string(q.good) + " good, " + std::to_string(q.fair) + " fair, " +
                    std::to_string(q.poor) + " poor";
  if (q.unrated > 0) out += ", " + std::to_string(q.unrated) + " without a value";
  return out;
}

}  // namespace report
