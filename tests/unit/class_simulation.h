// Simulated classes for the report's item analysis: students of normally
// distributed ability answer questions of random difficulty and
// discrimination (the three-parameter logistic model, guessing 0.2), a wrong
// answer falling on one of the other answers by their own pull, and 2% of
// the answers left blank. One question's key may be wrong: the key names one
// of the other answers. Seeded, and built on the generator and sums alone
// (no library distribution), so a seed gives the same classes everywhere.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tools/report/report.h"

namespace simulation {

class Draw {
 public:
  explicit Draw(uint64_t seed) : engine_(seed) {}
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }  // [0, 1)
  double uniform(double low, double high) { return low + (high - low) * uniform(); }
  int below(int n) { return static_cast<int>(uniform() * n); }
  double exponential() { return -std::log(1.0 - uniform()); }
  double normal() {  // Box-Muller
    double u = 1.0 - uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::mt19937_64 engine_;
};

struct Question {
  double difficulty, discrimination;
  int16_t answer;                         // the right answer, 1..4
  double pull[report::kAnswers + 1];      // [1..4]: how the wrong answers draw
};

struct SimulatedClass {
  report::ClassData data;
  Question questions[report::kQuestions];
  int wrong = -1;  // the question 0..39 whose key is wrong, or -1
};

// A class of `students` complete tests, the questions' difficulties from
// -spread to spread; with a wrong key, one question's key is one of its
// other answers.
inline SimulatedClass simulate_class(Draw* draw, int students, bool wrong_key, double spread = 1.5) {
  SimulatedClass c{};
  Question* questions = c.questions;
  for (int i = 0; i < report::kQuestions; ++i) {
    Question& q = questions[i];
    q.difficulty = draw->uniform(-spread, spread);
    q.discrimination = draw->uniform(0.5, 2.0);
    q.answer = static_cast<int16_t>(1 + draw->below(report::kAnswers));
    for (int a = 1; a <= report::kAnswers; ++a) q.pull[a] = a == q.answer ? 0 : draw->exponential();
  }
  report::ClassData& data = c.data;
  data.test = 1;
  data.disks.push_back(report::Disk{"simulated", "simulated"});
  for (int i = 0; i < report::kQuestions; ++i) {
    data.scoring.key.entries[i] = questions[i].answer;
    data.scoring.key.entries[report::kQuestions + i] = static_cast<int16_t>(1 + i % report::kTopics);
    ++data.topic_questions[1 + i % report::kTopics];
  }
  data.questions = report::kQuestions;
  for (int s = 0; s < students; ++s) {
    report::Student st{};
    st.slot = static_cast<int16_t>(s + 1);
    st.standing = report::Standing::kComplete;
    double theta = draw->normal();
    for (int i = 0; i < report::kQuestions; ++i) {
      const Question& q = questions[i];
      if (draw->uniform() < 0.02) continue;  // blank
      double p = 0.2 + 0.8 / (1 + std::exp(-1.7 * q.discrimination * (theta - q.difficulty)));
      if (draw->uniform() < p) {
        st.answers[i] = q.answer;
        continue;
      }
      double total = 0;
      for (int a = 1; a <= report::kAnswers; ++a) total += q.pull[a];
      double at = draw->uniform() * total;
      int16_t chosen = 0;
      for (int a = 1; a <= report::kAnswers && chosen == 0; ++a) {
        at -= q.pull[a];
        if (a != q.answer && at < 0) chosen = static_cast<int16_t>(a);
      }
      st.answers[i] = chosen != 0 ? chosen : static_cast<int16_t>(q.answer == 4 ? 3 : 4);
    }
    data.students.push_back(st);
  }
  if (wrong_key) {
    c.wrong = draw->below(report::kQuestions);
    int16_t others[report::kAnswers - 1];
    int n = 0;
    for (int a = 1; a <= report::kAnswers; ++a)
      if (a != questions[c.wrong].answer) others[n++] = static_cast<int16_t>(a);
    data.scoring.key.entries[c.wrong] = others[draw->below(n)];
  }
  for (report::Student& st : data.students)
    for (int i = 0; i < report::kQuestions; ++i) {
      if (!report::answered_right(data.scoring, st.answers[i], i)) continue;
      ++st.right;
      ++st.topic_right[1 + i % report::kTopics];
    }
  return c;
}

// How often the check-key flag is right over many simulated classes, each
// with one wrong key.
struct Rates {
  int classes = 0;
  int caught = 0;        // wrong keys flagged
  int false_alarms = 0;  // right keys flagged
  int right_keys = 0;
  double caught_share() const { return static_cast<double>(caught) / classes; }
  double false_alarm_share() const { return static_cast<double>(false_alarms) / right_keys; }
};

inline Rates key_check_rates(uint64_t seed, int students, int classes, double spread = 1.5) {
  Draw draw(seed);
  Rates rates;
  for (int k = 0; k < classes; ++k) {
    SimulatedClass c = simulate_class(&draw, students, true, spread);
    std::vector<report::Item> items = report::analyse_items(c.data);
    ++rates.classes;
    for (int i = 0; i < report::kQuestions; ++i) {
      if (i == c.wrong) {
        rates.caught += items[static_cast<size_t>(i)].check_key;
      } else {
        ++rates.right_keys;
        rates.false_alarms += items[static_cast<size_t>(i)].check_key;
      }
    }
  }
  return rates;
}

}  // namespace simulation
