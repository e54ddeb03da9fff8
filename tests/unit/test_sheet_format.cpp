// The blocks of the score sheet with the numbers in them: the student
// report, its topic figures and sums into the class tally, and the class
// average.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "frame/records.h"
#include "platform/platform.h"
#include "programs/listdel/sheet.h"

namespace {

// The printer of each test is a capture file.
class Printed : public ::testing::Test {
 protected:
  // The template's X characters are replaced in place by mkstemp, so each test gets a file name of
  // its own; only the name is needed, so the descriptor is closed at once. A failed ASSERT_GE here
  // makes gtest skip the test body.
  void SetUp() override {
    char pattern[] = "/tmp/sciscore_sheet_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
    setenv("SCISCORE_PRINTER", path_.c_str(), 1);
    // A value inherited from the calling shell would otherwise reach these tests.
    unsetenv("SCISCORE_PRINTER_STATUS");
    platform::power_on_with_script("");
    // The key, the record and the class tally are globals that outlive a test, so they are cleared
    // here; sums left by one test would otherwise show up in the next.
    answer_key = AnswerKey{};
    score_record = ScoreRecord{};
    // The name carries its own newline, which ends the STUDENT line of the report. Without it the
    // later lines would move up by one and the row numbers used below would be wrong.
    std::snprintf(score_record.name, sizeof score_record.name, "%s", "STUDENT\n");
    class_tally = ClassTally{};
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Runs the steps as one print run and returns its bytes.
  template <typename Steps>
  std::string print(Steps steps) {
    // Starting without a file keeps the bytes of an earlier run in the same test out of this
    // result.
    std::remove(path_.c_str());
    printer_open("TEST");
    steps();
    // The printer is closed before the file is read, so that the whole run is in it.
    printer_close();
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The newline that ends the last line adds no empty element, so an index is simply the row of
  // the sheet, counted from 0.
  static std::vector<std::string> lines(const std::string& bytes) {
    std::vector<std::string> out;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // A key with 16 questions of topic 1, 12 of topic 2 and 12 of topic 3,
  // and the record answering the first `right` questions of each topic
  // correctly.
  static void standard_key() {
    for (int i = 0; i < 40; ++i) {
      // Right answers run 1, 2, 3, 4 and around again, never 0, so a 0 in the record is always a
      // wrong answer.
      answer_key.entries[i] = static_cast<int16_t>(1 + i % 4);
      // The second half of the entries holds the topic of each question: question i has its answer
      // at i and its topic at 40 + i.
      answer_key.entries[40 + i] = static_cast<int16_t>(i < 16 ? 1 : i < 28 ? 2 : 3);
    }
  }
  // The key must be filled first, since right answers are copied from it. For answer(13, 10, 10),
  // question 25 is number 9 within topic 2 and gets the key's answer, while question 26 is number
  // 10 and gets 0.
  static void answer(int right1, int right2, int right3) {
    for (int i = 0; i < 40; ++i) {
      int within = i < 16 ? i : i < 28 ? i - 16 : i - 28;
      int right = i < 16 ? right1 : i < 28 ? right2 : right3;
      score_record.answers[i] = within < right ? answer_key.entries[i] : static_cast<int16_t>(0);
    }
  }

  std::string path_;
};

TEST_F(Printed, StudentReport) {
  standard_key();
  std::snprintf(score_record.name, sizeof score_record.name, "%s", "ADAMS, JOHN\n");
  answer(13, 10, 10);  // 33 right
  std::string sheet = print([] { print_student_report(); });
  // 33 of 40 is 82.5 exactly; 13 of 16 is 81.25, a tie that prints as 81.3.
  const std::string expected =
      "   STUDENT: ADAMS, JOHN\n"
      " \n"
      "   Total Questions         =  40\n"
      "   Questions Correct       =  33 \n"
      "   Questions Incorrect     =   7 \n"
      "   Percent Correct         =  82.5 \n"
      " \n"
      "   TOPIC                                     QUESTIONS   CORRECT   PERCENT  \n"
      "  Data Representation                            16        13        81.3 \n"
      "  Research Summaries                             12        10        83.3 \n"
      "  Conflicting Viewpoints                         12        10        83.3 \n"
      "  ======================================================================== \n"
      " \n";
  EXPECT_EQ(sheet, expected);
  EXPECT_EQ(class_tally.score_total, 33);
  EXPECT_EQ(class_tally.students, 0);  // the sheet's loop counts the student
}

TEST_F(Printed, TopicFiguresAndClassSums) {
  standard_key();
  answer(1, 12, 0);  // 1 of 16: 6.25 prints as 6.3
  std::vector<std::string> one = lines(print([] { print_student_report(); }));
  EXPECT_EQ(one[8], "  Data Representation                            16         1         6.3 ");
  EXPECT_EQ(one[10], "  Conflicting Viewpoints                         12         0         0.0 ");
  // The class tally is deliberately not cleared between the two reports, so the sums below cover
  // both: topic 1 has 16 + 16 questions and 1 + 16 right.
  answer(16, 12, 12);  // every answer right
  std::vector<std::string> all = lines(print([] { print_student_report(); }));
  EXPECT_EQ(all[5], "   Percent Correct         =  100.0 ");
  for (int row = 8; row <= 10; ++row) EXPECT_EQ(all[row].substr(all[row].size() - 6), "100.0 ");
  EXPECT_EQ(class_tally.score_total, 13 + 40);
  EXPECT_EQ(class_tally.topic_questions[1], 32);
  EXPECT_EQ(class_tally.topic_score[1], 17);
  EXPECT_EQ(class_tally.topic_score[2], 24);
  EXPECT_EQ(class_tally.topic_score[3], 12);
}

TEST_F(Printed, TopicsOutsideTheCountersAndTopicsWithoutQuestions) {
  // Topic 1 for ten questions, topic 0 for ten, 7, 8 and 9 for the rest:
  // every right answer counts toward the score, only topics 0..6 are tallied,
  // and topics 2 and 3 without questions print 0.0.
  for (int i = 0; i < 40; ++i) {
    answer_key.entries[i] = 5;
    // Questions 20 to 39 take topics 9, 7, 8 in turn, which have no counter.
    answer_key.entries[40 + i] = static_cast<int16_t>(i < 10 ? 1 : i < 20 ? 0 : 7 + i % 3);
    score_record.answers[i] = 5;
  }
  std::vector<std::string> report = lines(print([] { print_student_report(); }));
  EXPECT_EQ(report[3], "   Questions Correct       =  40 ");
  EXPECT_EQ(report[8], "  Data Representation                            10        10       100.0 ");
  EXPECT_EQ(report[9], "  Research Summaries                              0         0         0.0 ");
  EXPECT_EQ(student_tally.topic_questions[0], 10);
  EXPECT_EQ(class_tally.topic_questions[0], 10);
  int tallied = 0;
  for (int t = 0; t < 7; ++t) tallied += student_tally.topic_questions[t];
  // Ten questions of topic 1 and ten of topic 0; the other twenty are in no counter.
  EXPECT_EQ(tallied, 20);
}

TEST_F(Printed, ClassAverageTable) {
  struct Row {
    int16_t students;
    int16_t right;
    const char* correct;
    const char* incorrect;
    const char* percent;
  };
  // Each figure is rounded by itself: 133 right over 4 students is 33.25 and 6.75, printed as 33.3
  // and 6.8, which add up to 40.1. 1280 is 32 students with all 40 right, and its 100.0 is wider
  // than the other figures.
  const Row rows[] = {
      {1, 33, "33.0", " 7.0", "82.5"},
      {4, 133, "33.3", " 6.8", "83.1"},
      {20, 661, "33.0", " 7.0", "82.6"},
      {2, 1, " 0.5", "39.5", " 1.3"},
      {32, 1280, "40.0", " 0.0", "100.0"},
  };
  for (const Row& row : rows) {
    class_tally = ClassTally{};
    class_tally.students = row.students;
    class_tally.score_total = row.right;
    class_tally.topic_questions[1] = 16;
    class_tally.topic_score[1] = 1;
    std::vector<std::string> block = lines(print([] { print_class_average(); }));
    // Stops the test before the indexing below could run past a shorter block.
    ASSERT_EQ(block.size(), 17u);
    EXPECT_EQ(block[7], std::string("   Average Correct             =  ") + row.correct + " ") << row.right;
    EXPECT_EQ(block[8], std::string("   Average Incorrect           =  ") + row.incorrect + " ") << row.right;
    EXPECT_EQ(block[9], std::string("   Average Percent Correct     =  ") + row.percent + " ") << row.right;
  }
}

TEST_F(Printed, ClassAverageBlock) {
  // A class of one with the figures of the StudentReport test, so the percentages must come out
  // the same: 82.5, 81.3 and 83.3.
  class_tally.students = 1;
  class_tally.score_total = 33;
  const int16_t questions[4] = {0, 16, 12, 12};
  const int16_t right[4] = {0, 13, 10, 10};
  for (int t = 1; t <= 3; ++t) {
    class_tally.topic_questions[t] = questions[t];
    class_tally.topic_score[t] = right[t];
  }
  const std::string expected =
      " \n \n \n"
      "   CLASS AVERAGE  \n"
      "   ============= \n"
      "   Number of Students in Class =   1 \n"
      "   Questions on Test           =  40 \n"
      "   Average Correct             =  33.0 \n"
      "   Average Incorrect           =   7.0 \n"
      "   Average Percent Correct     =  82.5 \n"
      " \n"
      "   TOPIC                                  AVERERGE PERCENT CORRECT \n"
      "  Data Representation                              81.3 \n"
      "  Research Summaries                               83.3 \n"
      "  Conflicting Viewpoints                           83.3 \n"
      "================================================================= \n"
      " \n";
  EXPECT_EQ(print([] { print_class_average(); }), expected);
}

}  // namespace
