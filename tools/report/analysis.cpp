// The report's figures and the statistics of a class.
//
// Every statistic is held exactly, as a fraction of integer sums or as the
// square root of one, so that its rounding depends on the value itself and
// not on the order of floating-point steps: 0.125 is always 0.13.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <span>
#include <utility>

#include "frame/scores.h"
#include "tools/report/key_fit.h"
#include "tools/report/report.h"

namespace report {

namespace {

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

Wide greatest_divisor(Wide a, Wide b) {
  while (b != 0) {
    Wide r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

Exact ratio(Wide num, Wide den) {
  if (den < 0) num = -num, den = -den;
  Wide g = greatest_divisor(num < 0 ? -num : num, den);
  if (g > 1) num /= g, den /= g;
  return Exact{num, den, false, num < 0 ? -1 : 1};
}

Exact root_of(Wide num, Wide den, int sign) {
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

std::string format_count(const Exact& value) {
  return value.den == 1 && !value.root ? std::to_string(static_cast<int64_t>(value.num)) : format_exact(value, 2);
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
    case Standing::kDuplicate:
      return "duplicate";
  }
  return "";
}

// ---- Scoring -----------------------------------------------------------------

bool answered_right(const Scoring& scoring, int16_t answer, int i) {
  if (scoring.dropped[i]) return false;
  if (answer == key_correct(scoring.key, i)) return true;
  return answer >= 1 && answer <= kAnswers && ((scoring.accepted[i] >> answer) & 1u) != 0;
}

int counted_questions(const Scoring& scoring) {
  int n = 0;
  for (bool dropped : scoring.dropped) n += dropped ? 0 : 1;
  return n;
}

namespace {

// The numbers in words: "3", "2 and 4", "1, 2 and 4".
std::string and_list(const std::vector<int>& numbers) {
  std::string out;
  for (size_t k = 0; k < numbers.size(); ++k)
    out += (k == 0 ? "" : k + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[k]);
  return out;
}

std::string question_list(const std::vector<int>& questions) {
  return (questions.size() == 1 ? "question " : "questions ") + and_list(questions);
}

// The answers accepted besides the key's, "3" or "2 and 4".
std::string accepted_list(const Scoring& scoring, int i) {
  std::vector<int> answers;
  for (int a = 1; a <= kAnswers; ++a)
    if (((scoring.accepted[i] >> a) & 1u) != 0 && a != key_correct(scoring.key, i)) answers.push_back(a);
  return and_list(answers);
}

}  // namespace

std::string scoring_changes(const Scoring& scoring) {
  std::vector<std::string> parts;
  if (!scoring.key_file.empty()) {
    std::string part = "the key of " + printable(scoring.key_file);
    std::vector<std::string> changed;
    if (!scoring.key_changed.empty()) changed.push_back(question_list(scoring.key_changed) + " changed");
    if (!scoring.topic_changed.empty())
      changed.push_back("the topic of " + question_list(scoring.topic_changed) + " changed");
    if (!changed.empty()) part += " (" + changed[0] + (changed.size() > 1 ? "; " + changed[1] : "") + ")";
    parts.push_back(part + " instead of the disks'");
  }
  std::vector<int> dropped;
  for (int i = 0; i < kQuestions; ++i)
    if (scoring.dropped[i]) dropped.push_back(i + 1);
  if (!dropped.empty()) parts.push_back(question_list(dropped) + " dropped (counted for no one)");
  for (int i = 0; i < kQuestions; ++i) {
    std::string also = scoring.dropped[i] ? "" : accepted_list(scoring, i);
    if (!also.empty())
      parts.push_back("question " + std::to_string(i + 1) + " takes " + also + " as well as " +
                      std::to_string(key_correct(scoring.key, i)));
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

std::string question_change(const Scoring& scoring, int i) {
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
  if (scoring.dropped[i]) add("dropped");
  std::string also = scoring.dropped[i] ? "" : accepted_list(scoring, i);
  if (!also.empty()) add("also " + also);
  for (int q : scoring.key_changed)
    if (q == i + 1) add("changed by the key file");
  for (int q : scoring.topic_changed)
    if (q == i + 1) add("topic changed by the key file");
  return out;
}

// ---- Students ------------------------------------------------------------------

float student_percent(const ClassData& data, const Student& student) {
  return sheet_percent(student.right, data.questions);
}

std::optional<float> student_topic_percent(const ClassData& data, const Student& student, int topic) {
  if (data.topic_questions[topic] == 0) return std::nullopt;
  return sheet_percent(student.topic_right[topic], data.topic_questions[topic]);
}

int group_size(int students) { return std::max(1, (27 * students + 50) / 100); }

const Flag kFlags[5] = {
    {'D', "dropped", "counted for no one"},
    {'H', "hard", "p < 0.30"},
    {'E', "easy", "p > 0.90"},
    {'K', "check key", "the key looks wrong"},
    {'L', "low discrimination", "point-biserial under 0.20"},
};

namespace {

// The students of one disk (kept together, by disk), or all (disk -1), so
// that each disk's figures of a school of thousands are found at once.
std::pair<const Student*, const Student*> disk_students(const ClassData& data, int disk) {
  const Student* begin = data.students.data();
  const Student* end = begin + data.students.size();
  if (disk < 0) return {begin, end};
  auto first = std::lower_bound(begin, end, disk, [](const Student& s, int d) { return s.disk < d; });
  auto last = std::upper_bound(first, end, disk, [](int d, const Student& s) { return d < s.disk; });
  return {first, last};
}

std::vector<const Student*> complete_students(const ClassData& data, int disk) {
  std::vector<const Student*> out;
  auto [begin, end] = disk_students(data, disk);
  for (const Student* s = begin; s != end; ++s)
    if (s->standing == Standing::kComplete) out.push_back(s);
  return out;
}

bool right_on(const ClassData& data, const Student& s, int i) { return answered_right(data.scoring, s.answers[i], i); }

// n^2 times the sum of the counted questions' p q.
int64_t item_variances(const ClassData& data, const std::vector<const Student*>& students) {
  auto n = static_cast<int64_t>(students.size());
  int64_t items = 0;
  for (int i = 0; i < kQuestions; ++i) {
    if (data.scoring.dropped[i]) continue;
    int64_t r = 0;
    for (const Student* st : students) r += right_on(data, *st, i);
    items += r * (n - r);
  }
  return items;
}

// KR-20 of k questions: k / (k - 1) x (1 - sum p q / variance), from n^2
// times each of the two sums. None without two questions or any spread.
std::optional<Exact> kr20_of(int64_t k, int64_t spread, int64_t items) {
  if (k < 2 || spread <= 0) return std::nullopt;
  return ratio(k * (spread - items), (k - 1) * spread);
}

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

// How many of the group pass the test, times the group's `tied`.
template <typename Test>
int64_t group_count(const Group& g, bool upper, const std::vector<const Student*>& students, Test test) {
  int64_t whole = 0, tied = 0;
  for (const Student* s : students) {
    if (!test(*s)) continue;
    if (s->right == g.cut)
      ++tied;
    else if (upper ? s->right > g.cut : s->right < g.cut)
      ++whole;
  }
  return whole * g.tied + g.left * tied;
}

// A correlation's sums: n times the covariance and the two variances.
struct Correlation {
  int64_t covariance, vx, vy;
  bool defined() const { return vx > 0 && vy > 0; }
  Exact exact() const {
    return root_of(static_cast<Wide>(covariance) * covariance, static_cast<Wide>(vx) * vy, covariance < 0 ? -1 : 1);
  }
};

// Who of each group chose answer a of question i, and its correlation with
// the rest of the test (the sums of the rest: sy, syy; of choosing it and
// its rest: sc, scy).
Correlation group_choice(Choice* c, const std::vector<const Student*>& students, const Group& upper,
                         const Group& lower, int i, int a, int64_t n, int64_t sy, int64_t syy, const int64_t* sc,
                         const int64_t* scy) {
  auto chose = [&](const Student& s) { return s.answers[i] == a; };
  c->upper = ratio(group_count(upper, true, students, chose), upper.tied);
  c->lower = ratio(group_count(lower, false, students, chose), lower.tied);
  Correlation option{n * scy[a] - sc[a] * sy, n * sc[a] - sc[a] * sc[a], n * syy - sy * sy};
  if (option.defined()) c->point_biserial = option.exact();
  return option;
}

}  // namespace

Summary summarize(const ClassData& data, int disk) {
  Summary s{};
  auto [begin, end] = disk_students(data, disk);
  for (const Student& st : std::span(begin, end)) {
    if (st.standing == Standing::kInProgress) ++s.in_progress;
    if (st.standing == Standing::kMissing || st.standing == Standing::kUnreadable) ++s.left_out;
    if (st.standing == Standing::kDuplicate) ++s.duplicates;
  }
  std::vector<const Student*> students = complete_students(data, disk);
  auto n = static_cast<int64_t>(students.size());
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

  int64_t k = data.questions;
  int64_t items = item_variances(data, students);
  if (n >= 2) {
    s.kr20 = kr20_of(k, spread, items);
    if (s.kr20) {
      // KR-21 = k / (k - 1) x (1 - M (k - M) / (k variance)), M the mean.
      s.kr21 = ratio(k * spread - sum * (k * n - sum), (k - 1) * spread);
      // SEM^2 = variance x (1 - KR-20) = (k items - spread) / ((k - 1) n^2);
      // never negative, as the variance of a sum is at most k times the
      // items' sum.
      s.sem = root_of(std::max<int64_t>(0, k * items - spread), (k - 1) * n * n, 1);
    }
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
  std::vector<const Student*> students = complete_students(data, -1);
  auto n = static_cast<int64_t>(students.size());
  std::vector<int> totals;
  for (const Student* st : students) totals.push_back(st->right);
  int size = group_size(static_cast<int>(n));
  Group upper{}, lower{};
  if (n >= 2) {
    upper = make_group(totals, size, true);
    lower = make_group(totals, size, false);
  }
  int64_t items_total = item_variances(data, students);
  std::vector<int64_t> disk_students(data.disks.size(), 0);
  for (const Student* st : students) ++disk_students[static_cast<size_t>(st->disk)];

  std::vector<Item> out;
  for (int i = 0; i < kQuestions; ++i) {
    Item item{};
    item.question = i + 1;
    item.answer = key_correct(data.scoring.key, i);
    item.topic = key_topic(data.scoring.key, i);
    item.dropped = data.scoring.dropped[i];
    for (int a = 1; a <= kAnswers; ++a) item.choices[a].right = answered_right(data.scoring, static_cast<int16_t>(a), i);
    // Sums for the correlation of the item (x) and of each answer (c) with
    // the rest of the test (y).
    int64_t sx = 0, sy = 0, syy = 0, sxy = 0;
    int64_t sc[kAnswers + 1] = {}, scy[kAnswers + 1] = {};
    QuestionCounts counts{};
    std::vector<int64_t> disk_right(data.disks.size(), 0);
    for (const Student* st : students) {
      int x = right_on(data, *st, i) ? 1 : 0;
      int64_t y = st->right - x;
      sx += x;
      sy += y;
      syy += y * y;
      sxy += x * y;
      disk_right[static_cast<size_t>(st->disk)] += x;
      int16_t a = st->answers[i];
      ++counts.chose[std::min<int64_t>(y, kQuestions - 1)][a >= 1 && a <= kAnswers ? a : 0];
      if (a == 0) ++item.blank;
      if (a >= 1 && a <= kAnswers) {
        ++item.choices[a].chose;
        ++sc[a];
        scy[a] += y;
      }
    }
    item.right = static_cast<int>(sx);
    // Each answer in the groups and against the rest of the test.
    if (n >= 2)
      for (int a = 1; a <= kAnswers; ++a) group_choice(&item.choices[a], students, upper, lower, i, a, n, sy, syy, sc, scy);
    if (item.dropped) {
      // Counted for no one, but who chose what still shows: the key's
      // answer among them, and each answer in the groups, against the
      // total (which the question is no part of).
      item.right = 0;
      for (const Student* st : students) item.right += st->answers[i] == item.answer;
      out.push_back(item);
      continue;
    }
    for (size_t d = 0; d < data.disks.size(); ++d)
      item.disk_p.push_back(disk_students[d] > 0 ? std::optional<Exact>(ratio(disk_right[d], disk_students[d]))
                                                 : std::nullopt);
    if (n >= 1) {
      item.p = ratio(sx, n);
      item.hard = 100 * sx < 30 * n;
      item.easy = 100 * sx > 90 * n;
    }
    if (n < 2) {
      out.push_back(item);
      continue;
    }
    auto is_right = [&](const Student& s) { return right_on(data, s, i); };
    int64_t ru = group_count(upper, true, students, is_right);
    int64_t rl = group_count(lower, false, students, is_right);
    item.discrimination = ratio(ru * lower.tied - rl * upper.tied, int64_t{upper.tied} * lower.tied * size);

    int64_t vy = n * syy - sy * sy;
    Correlation key{n * sxy - sx * sy, n * sx - sx * sx, vy};
    if (key.defined()) {
      item.point_biserial = key.exact();
      // Under 0.20: negative, or 25 covariance^2 < vx vy.
      Wide squared = static_cast<Wide>(key.covariance) * key.covariance, product = static_cast<Wide>(key.vx) * key.vy;
      item.low_discrimination = key.covariance < 0 || 25 * squared < product;
    }
    bool right[kAnswers + 1] = {};
    for (int a = 1; a <= kAnswers; ++a) right[a] = item.choices[a].right;
    item.check_key = key_looks_wrong(counts, item.answer, right);

    // KR-20 of the other counted questions: the totals less this one.
    int64_t r = sx;
    item.alpha_if_deleted = kr20_of(data.questions - 1, vy, items_total - r * (n - r));
    out.push_back(item);
  }
  return out;
}

namespace {

// Whether each flag of kFlags applies to the item, in their order.
std::array<bool, std::size(kFlags)> flags_on(const Item& item) {
  return {item.dropped, item.hard, item.easy, item.check_key, item.low_discrimination};
}

}  // namespace

std::string item_flag(const Item& item) {
  std::string out;
  auto on = flags_on(item);
  for (size_t f = 0; f < on.size(); ++f)
    if (on[f]) out += (out.empty() ? "" : "; ") + std::string(kFlags[f].word);
  return out;
}

std::string item_letters(const Item& item) {
  std::string out;
  auto on = flags_on(item);
  for (size_t f = 0; f < on.size(); ++f)
    if (on[f]) out += (out.empty() ? "" : " ") + std::string(1, kFlags[f].letter);
  return out;
}

}  // namespace report
