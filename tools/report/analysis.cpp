// The report's figures and the statistics of a class.
//
// Every statistic is held exactly, as a fraction of integer sums or as the
// square root of one, so that its rounding depends on the value itself and
// not on the order of floating-point steps: 0.125 is always 0.13.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "frame/scores.h"
#include "tools/report/report.h"

namespace report {

namespace {

__extension__ typedef __int128 Wide;

int64_t power_of_ten(int decimals) {
  int64_t p = 1;
  for (int i = 0; i < decimals; ++i) p *= 10;
  return p;
}

// m / 10^decimals with the decimals written out.
std::string scaled_digits(int64_t m, int decimals, bool negative) {
  int64_t unit = power_of_ten(decimals);
  std::string out = negative && m != 0 ? "-" : "";
  out += std::to_string(m / unit);
  if (decimals > 0) {
    std::string fraction = std::to_string(m % unit);
    out += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return out;
}

// True when m - 1/2 <= 10^d x sqrt(num / den), exactly.
bool root_reaches(int64_t m, const Exact& v, int decimals) {
  if (m <= 0) return true;
  Wide unit = power_of_ten(decimals);
  Wide twice = 2 * static_cast<Wide>(m) - 1;
  return twice * twice * v.den <= 4 * unit * unit * v.num;
}

}  // namespace

Exact ratio(int64_t num, int64_t den) {
  if (den < 0) num = -num, den = -den;
  int64_t g = std::gcd(num < 0 ? -num : num, den);
  if (g > 1) num /= g, den /= g;
  return Exact{num, den, false, num < 0 ? -1 : 1};
}

Exact root_of(int64_t num, int64_t den, int sign) {
  Exact v = ratio(num, den);
  v.root = true;
  v.sign = sign < 0 ? -1 : 1;
  return v;
}

std::string format_exact(const Exact& value, int decimals) {
  Wide unit = power_of_ten(decimals);
  if (!value.root) {
    Wide magnitude = value.num < 0 ? -static_cast<Wide>(value.num) : value.num;
    // floor(|num| x 10^d / den + 1/2)
    auto m = static_cast<int64_t>((2 * magnitude * unit + value.den) / (2 * static_cast<Wide>(value.den)));
    return scaled_digits(m, decimals, value.num < 0);
  }
  // The largest m with m - 1/2 <= 10^d x sqrt(num / den): a close guess in
  // double precision, then made exact.
  auto m = static_cast<int64_t>(std::floor(
      static_cast<double>(unit) * std::sqrt(static_cast<double>(value.num) / static_cast<double>(value.den)) + 0.5));
  if (m < 0) m = 0;
  while (m > 0 && !root_reaches(m, value, decimals)) --m;
  while (root_reaches(m + 1, value, decimals)) ++m;
  return scaled_digits(m, decimals, value.sign < 0);
}

double to_double(const Exact& value) {
  double q = static_cast<double>(value.num) / static_cast<double>(value.den);
  return value.root ? value.sign * std::sqrt(q) : q;
}

std::string sheet_figure(float value) {
  char text[32];
  format_one_decimal(text, sizeof text, value, 0);
  return text;
}

const char* standing_word(Standing standing) {
  switch (standing) {
    case Standing::kComplete:
      return "complete";
    case Standing::kInProgress:
      return "in progress";
    case Standing::kMissing:
      return "missing";
    case Standing::kUnreadable:
      return "unreadable";
  }
  return "";
}

float student_percent(const Student& student) { return sheet_percent(student.right, kQuestions); }

std::optional<float> student_topic_percent(const ClassData& data, const Student& student, int topic) {
  if (data.topic_questions[topic] == 0) return std::nullopt;
  return sheet_percent(student.topic_right[topic], data.topic_questions[topic]);
}

int group_size(int students) { return std::max(1, (27 * students + 50) / 100); }

namespace {

std::vector<const Student*> complete_students(const ClassData& data) {
  std::vector<const Student*> out;
  for (const Student& s : data.students)
    if (s.standing == Standing::kComplete) out.push_back(&s);
  return out;
}

bool right_on(const Student& s, const AnswerKey& key, int i) { return s.answers[i] == key_correct(key, i); }

// The students of the group of the n highest (upper) or lowest totals.
// Those above the cut count whole; those tied at the cut share the places
// left in equal parts, so that the group never depends on the order of the
// disks or slots.
struct Group {
  int cut;    // the total at the cut
  int whole;  // students beyond the cut
  int tied;   // students at the cut
  int left;   // places left for them
};

Group make_group(std::vector<int> totals, int n, bool upper) {
  if (upper)
    std::sort(totals.begin(), totals.end(), std::greater<int>());
  else
    std::sort(totals.begin(), totals.end());
  Group g{totals[static_cast<size_t>(n - 1)], 0, 0, 0};
  for (int t : totals) {
    if (t == g.cut)
      ++g.tied;
    else if (upper ? t > g.cut : t < g.cut)
      ++g.whole;
  }
  g.left = n - g.whole;
  return g;
}

// The group's right answers to question i, times its `tied`.
int64_t group_right(const Group& g, bool upper, const std::vector<const Student*>& students, const AnswerKey& key,
                    int i) {
  int64_t whole = 0, tied = 0;
  for (const Student* s : students) {
    if (!right_on(*s, key, i)) continue;
    if (s->right == g.cut)
      ++tied;
    else if (upper ? s->right > g.cut : s->right < g.cut)
      ++whole;
  }
  return whole * g.tied + g.left * tied;
}

}  // namespace

Summary summarize(const ClassData& data) {
  Summary s{};
  for (const Student& st : data.students) {
    if (st.standing == Standing::kInProgress) ++s.in_progress;
    if (st.standing == Standing::kMissing || st.standing == Standing::kUnreadable) ++s.left_out;
  }
  std::vector<const Student*> students = complete_students(data);
  int64_t n = static_cast<int64_t>(students.size());
  s.students = static_cast<int>(n);
  if (n == 0) return s;

  std::vector<int> totals;
  int64_t sum = 0, squares = 0;
  for (const Student* st : students) {
    totals.push_back(st->right);
    sum += st->right;
    squares += int64_t{st->right} * st->right;
    ++s.histogram[st->right];
  }
  std::sort(totals.begin(), totals.end());
  size_t mid = totals.size() / 2;
  s.mean = ratio(sum, n);
  s.median = totals.size() % 2 == 1 ? ratio(totals[mid], 1) : ratio(int64_t{totals[mid - 1]} + totals[mid], 2);
  s.lowest = totals.front();
  s.highest = totals.back();
  // n^2 times the population variance of the totals.
  int64_t spread = n * squares - sum * sum;
  s.sd = root_of(spread, n * n, 1);

  // n^2 times the sum of the items' p q.
  int64_t items = 0;
  for (int i = 0; i < kQuestions; ++i) {
    int64_t r = 0;
    for (const Student* st : students) r += right_on(*st, data.key, i);
    items += r * (n - r);
  }
  if (n >= 2 && spread > 0) {
    // KR-20 = k / (k - 1) x (1 - sum p q / variance), k = 40
    s.kr20 = ratio(kQuestions * (spread - items), (kQuestions - 1) * spread);
    // SEM^2 = variance x (1 - KR-20) = (40 items - spread) / (39 n^2); never
    // negative, as the variance of a sum is at most k times the items' sum.
    s.sem = root_of(std::max<int64_t>(0, kQuestions * items - spread), (kQuestions - 1) * n * n, 1);
  }

  for (int t = 1; t <= kTopics; ++t) {
    int questions = data.topic_questions[t] * s.students;
    if (questions == 0) continue;
    int right = 0;
    for (const Student* st : students) right += st->topic_right[t];
    s.topic_percent[t] = sheet_percent(right, questions);
  }
  return s;
}

std::vector<Item> analyse_items(const ClassData& data) {
  std::vector<const Student*> students = complete_students(data);
  int64_t n = static_cast<int64_t>(students.size());
  std::vector<int> totals;
  for (const Student* st : students) totals.push_back(st->right);
  int size = group_size(static_cast<int>(n));
  Group upper{}, lower{};
  if (n >= 2) {
    upper = make_group(totals, size, true);
    lower = make_group(totals, size, false);
  }

  std::vector<Item> out;
  for (int i = 0; i < kQuestions; ++i) {
    Item item{};
    item.question = i + 1;
    item.answer = key_correct(data.key, i);
    item.topic = key_topic(data.key, i);
    // Sums for the correlation of the item (x) with the rest of the test (y).
    int64_t sx = 0, sy = 0, syy = 0, sxy = 0;
    for (const Student* st : students) {
      int x = right_on(*st, data.key, i) ? 1 : 0;
      int64_t y = st->right - x;
      sx += x;
      sy += y;
      syy += y * y;
      sxy += x * y;
      int16_t a = st->answers[i];
      if (a >= 0 && a <= 4) ++item.chose[a];
    }
    item.right = static_cast<int>(sx);
    if (n >= 1) {
      item.p = ratio(sx, n);
      item.hard = 100 * sx < 30 * n;
      item.easy = 100 * sx > 90 * n;
    }
    if (n >= 2) {
      int64_t ru = group_right(upper, true, students, data.key, i);
      int64_t rl = group_right(lower, false, students, data.key, i);
      item.discrimination = ratio(ru * lower.tied - rl * upper.tied, int64_t{upper.tied} * lower.tied * size);
      int64_t covariance = n * sxy - sx * sy;
      int64_t vx = n * sx - sx * sx;
      int64_t vy = n * syy - sy * sy;
      if (vx > 0 && vy > 0) {
        item.point_biserial = root_of(covariance * covariance, vx * vy, covariance < 0 ? -1 : 1);
        item.check_key = covariance < 0;
      }
    }
    out.push_back(item);
  }
  return out;
}

std::string item_flag(const Item& item) {
  std::string out;
  auto add = [&](const char* flag) {
    if (!out.empty()) out += "; ";
    out += flag;
  };
  if (item.hard) add("hard");
  if (item.easy) add("easy");
  if (item.check_key) add("check key");
  return out;
}

}  // namespace report
