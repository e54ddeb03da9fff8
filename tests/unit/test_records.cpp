// Score records and answer keys: the bytes the writers leave, the readers'
// rules, and what a failing write leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "frame/records.h"
#include "tests/unit/data_support.h"

namespace {

using data_support::fatal_report;
using data_support::folder_names;
using data_support::get_bytes;
using data_support::put_bytes;
using data_support::run_child;

class Records : public data_support::ScratchDisk {};

const char kAnswers[] = "1234012340123401234012340123401234012340";

ScoreRecord make_record(const char* name, int16_t number1, int16_t number2, int16_t status, int16_t slot,
                        const char* answers = kAnswers) {
  ScoreRecord r{};
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.number1 = number1;
  r.number2 = number2;
  r.status = status;
  r.slot = slot;
  for (int i = 0; i < 40; ++i) r.answers[i] = static_cast<int16_t>(answers[i] - '0');
  return r;
}

// A record whose every field differs from what the test files hold.
ScoreRecord stale_record() {
  ScoreRecord r = make_record("OLD STUDENT\n", 777, 888, 5, 31, "9999999999999999999999999999999999999999");
  return r;
}

std::string answers_of(const ScoreRecord& r) {
  std::string s;
  for (int16_t a : r.answers) s += static_cast<char>('0' + a);
  return s;
}

void expect_same(const ScoreRecord& a, const ScoreRecord& b) {
  EXPECT_STREQ(a.name, b.name);
  EXPECT_EQ(a.number1, b.number1);
  EXPECT_EQ(a.number2, b.number2);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.slot, b.slot);
  EXPECT_EQ(answers_of(a), answers_of(b));
}

TEST(TopicNames, AreBlankNameBlanksToFortyThree) {
  EXPECT_STREQ(topic_names[0], " ");
  EXPECT_EQ(std::string(topic_names[1]), " Data Representation" + std::string(23, ' '));
  EXPECT_EQ(std::string(topic_names[2]), " Research Summaries" + std::string(24, ' '));
  EXPECT_EQ(std::string(topic_names[3]), " Conflicting Viewpoints" + std::string(20, ' '));
}

// The exact bytes on disk: CR LF line ends, "%04d" numbers, "%d" status,
// "%02d" slot, 40 answer digits with no line end and no Ctrl-Z.
TEST_F(Records, WriterBytes) {
  struct Case {
    const char* what;
    ScoreRecord record;
    std::string bytes;
  } cases[] = {
      {"22-character name on its own line, zero-filled numbers",
       make_record("ABCDEFGHIJKLMNOPQRSTUV\n", 12, 5, 8, 7),
       std::string("ABCDEFGHIJKLMNOPQRSTUV\r\n0012\r\n0005\r\n8\r\n07\r\n") + kAnswers},
      {"23-character name, number1 on the same line, negative numbers",
       make_record("ABCDEFGHIJKLMNOPQRSTUVW", -5, -123, 1, 99),
       std::string("ABCDEFGHIJKLMNOPQRSTUVW-005\r\n-123\r\n1\r\n99\r\n") + kAnswers},
      {"wide numbers are not cut", make_record("X\n", 12345, -32768, 10, 32),
       std::string("X\r\n12345\r\n-32768\r\n10\r\n32\r\n") + kAnswers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_x("ss_act.dat", &c.record);
    EXPECT_EQ(get_bytes("ss_act.dat"), c.bytes);
  }
}

// An answer outside 0..9 is written as the first character of its decimal form.
TEST_F(Records, AnswerIsFirstCharacterOfItsDecimalForm) {
  ScoreRecord r = make_record("N\n", 0, 0, 0, 1);
  r.answers[0] = 12;
  r.answers[1] = -3;
  write_x("ss_act.dat", &r);
  std::string bytes = get_bytes("ss_act.dat");
  EXPECT_EQ(bytes.substr(bytes.size() - 40, 3), "1-3");
}

// Which file each writer writes and which slot goes on line 5.
TEST_F(Records, WritersNameAndSlot) {
  ScoreRecord r = make_record("ANN\n", 1, 2, 4, 99);
  write_score("ss_act.x", &r, 7);
  EXPECT_EQ(get_bytes("ss_act.x07"), std::string("ANN\r\n0001\r\n0002\r\n4\r\n07\r\n") + kAnswers);
  rewrite_score("ss_act.dat", &r, 12);
  EXPECT_EQ(get_bytes("ss_act.dat"), std::string("ANN\r\n0001\r\n0002\r\n4\r\n12\r\n") + kAnswers);
  write_x("other.dat", &r);
  EXPECT_EQ(get_bytes("other.dat"), std::string("ANN\r\n0001\r\n0002\r\n4\r\n99\r\n") + kAnswers);
  EXPECT_EQ(folder_names(), (std::set<std::string>{"ss_act.x07", "ss_act.dat", "other.dat"}));
}

TEST_F(Records, RoundTripsThroughEveryWriter) {
  const ScoreRecord records[] = {
      make_record("ABCDEFGHIJKLMNOPQRSTUV\n", 12, 0, 8, 7),
      make_record("ABCDEFGHIJKLMNOPQRSTUVW", -5, -32768, 4, 99),
      make_record("ABCDEFGHIJKLMNOPQRSTUV1", 0, 32767, 0, 32),
      make_record("\n", -1, 9, 1, 1),
  };
  for (const ScoreRecord& r : records) {
    SCOPED_TRACE(r.name);
    ScoreRecord back = stale_record();
    write_x("ss_act.dat", &r);
    ASSERT_EQ(read_test_score("ss_act.dat", &back), 0);
    expect_same(back, r);

    back = stale_record();
    rewrite_score("ss_act.dat", &r, r.slot);
    ASSERT_EQ(read_test_score("ss_act.dat", &back), 0);
    expect_same(back, r);

    back = stale_record();
    write_score("ss_ac2.x", &r, 3);
    ASSERT_EQ(read_x("ss_ac2.x", 3, &back), 0);
    ScoreRecord expected = r;
    expected.slot = 3;
    expect_same(back, expected);
  }
}

// The record reader's rules, each from a record file as bytes and a
// current record whose answers are all 9: no answer of the record read
// before stands in for one the file lacks.
TEST_F(Records, ReaderRules) {
  const std::string head = "JO\r\n0012\r\n0005\r\n8\r\n07\r\n";
  const std::string forty = kAnswers;
  struct Case {
    const char* what;
    std::string bytes;
    std::string answers;  // expected, 40 digits
  } cases[] = {
      {"40 answers", head + forty, forty},
      {"39 answers: the 40th is the entry of the end of file", head + forty.substr(0, 39),
       forty.substr(0, 39) + "0"},
      {"a line end after the answers is dropped", head + forty + "\r\n", forty},
      {"characters after the 40th are dropped", head + forty + "5555\r\n77", forty},
      {"a letter reads as 0", head + "12a4" + forty.substr(4), "1204" + forty.substr(4)},
      {"a Ctrl-Z ends the file there; the rest reads as 0", head + "123\x1a" "456", "123" + std::string(37, '0')},
      {"ending right after the slot digits: every answer 0", "JO\r\n0012\r\n0005\r\n8\r\n07",
       std::string(40, '0')},
      {"a line end after the slot and nothing more: every answer 0", "JO\r\n0012\r\n0005\r\n8\r\n07\r\n",
       std::string(40, '0')},
      {"20 answers: the other 20 read as 0", head + forty.substr(0, 20), forty.substr(0, 20) + std::string(20, '0')},
      {"LF-only line ends", "JO\n0012\n0005\n8\n07\n" + forty, forty},
      {"a CR alone is a character of the answers", head + "1\r2" + forty.substr(3), "102" + forty.substr(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_bytes("ss_act.dat", c.bytes);
    ScoreRecord r = stale_record();
    ASSERT_EQ(read_test_score("ss_act.dat", &r), 0);
    EXPECT_STREQ(r.name, "JO\n");
    EXPECT_EQ(r.number1, 12);
    EXPECT_EQ(r.number2, 5);
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.slot, 7);
    EXPECT_EQ(answers_of(r), c.answers);
  }
}

// The four numbers are read as "%d" reads them: white space and line ends
// skipped, a sign, digits; a number may follow a 23-character name directly.
TEST_F(Records, NumbersAsFormattedReadTakesThem) {
  put_bytes("ss_act.dat", std::string("ABCDEFGHIJKLMNOPQRSTUVW-005 \r\n\r\n +0042\t-7\r\n  99\r\n") + kAnswers);
  ScoreRecord r = stale_record();
  ASSERT_EQ(read_test_score("ss_act.dat", &r), 0);
  EXPECT_STREQ(r.name, "ABCDEFGHIJKLMNOPQRSTUVW");
  EXPECT_EQ(r.number1, -5);
  EXPECT_EQ(r.number2, 42);
  EXPECT_EQ(r.status, -7);
  EXPECT_EQ(r.slot, 99);
  // The character after "99" is the CR LF, dropped; the answers follow.
  EXPECT_EQ(answers_of(r), kAnswers);
}

// A zero byte ends the name's text: the name is cut there with its line
// end, so that a record written back keeps every field on its own line.
TEST_F(Records, ZeroByteEndsName) {
  put_bytes("ss_act.dat", std::string("JO\0HIDDEN\r\n0012\r\n0005\r\n8\r\n07\r\n", 30) + kAnswers);
  ScoreRecord r = stale_record();
  ASSERT_EQ(read_test_score("ss_act.dat", &r), 0);
  EXPECT_STREQ(r.name, "JO\n");
  EXPECT_EQ(r.number1, 12);
  write_x("ss_act.dat", &r);
  EXPECT_EQ(get_bytes("ss_act.dat"), std::string("JO\r\n0012\r\n0005\r\n8\r\n07\r\n") + kAnswers);
}

// A record that is missing, or whose four numbers cannot all be read, is
// refused: -99, and the current record keeps every field, its slot among them.
TEST_F(Records, RefusedRecordLeavesCurrentOneUnchanged) {
  struct Case {
    const char* what;
    const char* bytes;  // nullptr: no file
  } cases[] = {
      {"missing file", nullptr},
      {"empty file", ""},
      {"a letter in place of number2", "JO\r\n0012\r\nxx\r\n8\r\n07\r\n1234"},
      {"the file ends before the slot", "JO\r\n0012\r\n0005\r\n8\r\n"},
      {"a sign without digits for the slot", "JO\r\n0012\r\n0005\r\n8\r\n-\r\n1234"},
      {"a Ctrl-Z before the slot", "JO\r\n0012\r\n0005\r\n8\r\n\x1a" "07\r\n1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("ss_act.x05");
    if (c.bytes != nullptr) put_bytes("ss_act.x05", c.bytes);
    ScoreRecord r = stale_record();
    EXPECT_EQ(read_x("ss_act.x", 5, &r), -99);
    ScoreRecord untouched = stale_record();
    EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
  }
}

// A read error (the name is a folder) is taken as the end of the file: the
// numbers cannot be read, so the record is refused.
TEST_F(Records, ReadErrorRefusesRecord) {
  mkdir("ss_act.dat", 0755);
  ScoreRecord r = stale_record();
  EXPECT_EQ(read_test_score("ss_act.dat", &r), -99);
  EXPECT_STREQ(r.name, "OLD STUDENT\n");
}

TEST_F(Records, AnswerKeyRules) {
  const std::string correct = "1234123412341234123412341234123412341234";
  const std::string topics = "1112223331112223331112223331112223331112";
  struct Case {
    const char* what;
    std::string bytes;
    std::string entries;  // expected 80 entries as digits
  } cases[] = {
      {"the two groups directly after the title", "KEY TITLE\r\n" + correct + topics, correct + topics},
      {"a line end after the 80th digit is dropped", "KEY TITLE\r\n" + correct + topics + "\r\n",
       correct + topics},
      {"a line end between the groups shifts every topic by one",
       "KEY TITLE\r\n" + correct + "\r\n" + topics, correct + "0" + topics.substr(0, 39)},
      {"a title of 22 characters is dropped with its line end", "ABCDEFGHIJKLMNOPQRSTUV\r\n" + correct + topics,
       correct + topics},
      {"a title longer than 22 characters goes on as entries", "ABCDEFGHIJKLMNOPQRSTUVW7\r\n" + correct + topics,
       "70" + correct + topics.substr(0, 38)},
      {"a letter counts as 0, a Ctrl-Z ends the key, the rest reads as 0", "T\r\n12x4\x1a" "9999",
       "1204" + std::string(76, '0')},
      {"a key cut after its answers has no topics", "KEY TITLE\r\n" + correct, correct + std::string(40, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_bytes("as_act.dat", c.bytes);
    AnswerKey key;
    for (int16_t& e : key.entries) e = 5;
    read_scores("as_act.dat", &key);
    std::string got;
    for (int16_t e : key.entries) got += static_cast<char>('0' + e);
    EXPECT_EQ(got, c.entries);
  }
}

TEST_F(Records, AnswerKeyThatCannotBeReadIsFatal) {
  struct Case {
    const char* what;
    const char* bytes;  // nullptr: no file
    const char* message;
    const char* reason;
  } cases[] = {
      {"missing key", nullptr, "can't open file", "as_ac2.dat: No such file or directory"},
      {"empty key", "", "I/O error", "as_ac2.dat: the answer key is empty"},
      {"a key that starts with Ctrl-Z", "\x1a" "KEY\r\n1234", "I/O error", "as_ac2.dat: the answer key is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("as_ac2.dat");
    if (c.bytes != nullptr) put_bytes("as_ac2.dat", c.bytes);
    auto end = run_child([] {
      AnswerKey key{};
      read_scores("as_ac2.dat", &key);
    });
    EXPECT_EQ(end.status, 99);
    EXPECT_EQ(end.output, fatal_report(c.message, "READ_SCORES", c.reason));
  }
}

TEST_F(Records, DeleteRemovesOnlyThatSlotAndIgnoresMissingFiles) {
  put_bytes("ss_act.x05", "x");
  put_bytes("ss_act.x50", "x");
  put_bytes("ss_ac2.x05", "x");
  delete_x("ss_act.x", 5);
  delete_x("ss_act.x", 6);
  EXPECT_EQ(folder_names(), (std::set<std::string>{"ss_act.x50", "ss_ac2.x05"}));
}

// A write that fails (the file size limit stops it part way) ends the
// program with "I/O error" and the writer's context, and leaves the old file
// byte for byte with no new file beside it.
TEST_F(Records, FailingWriteKeepsOldFile) {
  const std::string old = "OLD\r\n0001\r\n0002\r\n4\r\n07\r\n" + std::string(kAnswers);
  struct Case {
    const char* context;
    const char* file;
    void (*write)(const ScoreRecord*);
  } cases[] = {
      {"WRITE_SCORE", "ss_act.x07", [](const ScoreRecord* r) { write_score("ss_act.x", r, 7); }},
      {"REWRITE_SCORE", "ss_act.dat", [](const ScoreRecord* r) { rewrite_score("ss_act.dat", r, 7); }},
      {"WRITE_X", "ss_act.dat", [](const ScoreRecord* r) { write_x("ss_act.dat", r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    std::remove("ss_act.x07");
    std::remove("ss_act.dat");
    put_bytes(c.file, old);
    ScoreRecord r = make_record("A MUCH LONGER NEW NAME\n", 12, 5, 8, 7);
    auto end = run_child([&] { c.write(&r); }, 20);
    EXPECT_EQ(end.status, 99);
    EXPECT_EQ(end.output, fatal_report("I/O error", c.context, std::string(c.file) + ": File too large"));
    EXPECT_EQ(get_bytes(c.file), old);
    EXPECT_EQ(folder_names(), std::set<std::string>{c.file});
  }
}

// A file that cannot be opened for writing (here a folder of that name)
// keeps "can't open file", and says why.
TEST_F(Records, WriterThatCannotOpenIsFatal) {
  mkdir("ss_act.dat", 0755);
  mkdir("ss_act.x07", 0755);
  ScoreRecord r = make_record("N\n", 0, 0, 0, 7);
  struct Case {
    const char* context;
    void (*write)(const ScoreRecord*);
  } cases[] = {
      {"WRITE_SCORE", [](const ScoreRecord* p) { write_score("ss_act.x", p, 7); }},
      {"REWRITE_SCORE", [](const ScoreRecord* p) { rewrite_score("ss_act.dat", p, 7); }},
      {"WRITE_X", [](const ScoreRecord* p) { write_x("ss_act.dat", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    auto end = run_child([&] { c.write(&r); });
    EXPECT_EQ(end.status, 99);
    std::string file = std::string(c.context) == "WRITE_SCORE" ? "ss_act.x07" : "ss_act.dat";
    EXPECT_EQ(end.output,
              fatal_report("can't open file", c.context, file + ": not a regular file (a pipe, a device or a folder)"));
    EXPECT_EQ(folder_names(), (std::set<std::string>{"ss_act.dat", "ss_act.x07"}));
  }
}

// Replacing a file keeps what the old one was to the folder: its mode, and
// a symbolic link stays a link to the file it named.
TEST_F(Records, ReplaceKeepsModeAndLinks) {
  put_bytes("real.dat", "old");
  chmod("real.dat", 0640);
  ASSERT_EQ(symlink("real.dat", "ss_act.dat"), 0);
  ScoreRecord r = make_record("N\n", 0, 0, 0, 7);
  write_x("ss_act.dat", &r);
  struct stat link {}, real {};
  ASSERT_EQ(lstat("ss_act.dat", &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  ASSERT_EQ(stat("real.dat", &real), 0);
  EXPECT_EQ(real.st_mode & 07777, 0640u);
  EXPECT_EQ(get_bytes("real.dat").substr(0, 3), "N\r\n");
  EXPECT_EQ(folder_names(), (std::set<std::string>{"real.dat", "ss_act.dat"}));
}

}  // namespace
