// Roster files: the reader's rules, both writers' bytes, the roster line,
// label files, what a failing write leaves behind, the first free slot, and
// the tables of slot tokens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/owners.h"
#include "frame/records.h"
#include "frame/roster.h"
#include "tests/unit/data_support.h"

namespace {

using data_support::fatal_report;
using data_support::folder_names;
using data_support::get_bytes;
using data_support::put_bytes;
using data_support::run_child;

class RosterFiles : public data_support::ScratchDisk {
 protected:
  Roster roster{};
};

// The lines as a DOS text file: each with CR LF.
std::string dos_lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\r\n";
  return all;
}

// 32 roster lines: student n in slot n, or a free line where n is listed.
std::vector<std::string> class_lines(const std::vector<int>& free) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 32; ++n) {
    bool is_free = false;
    for (int f : free) is_free = is_free || f == n;
    char line[40];
    std::snprintf(line, sizeof line, "STUDENT %02d              comp. 3%d", n, n % 10);
    lines.push_back(is_free ? "*" : line);
  }
  return lines;
}

std::string flags_of(const Roster& r) {
  std::string s;
  for (int16_t f : r.presence) s += static_cast<char>('0' + f);
  return s;
}

ScoreRecord record_of(const char* name, int16_t status, int correct_answers) {
  ScoreRecord r{};
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.status = status;
  for (int i = 0; i < 40; ++i) r.answers[i] = static_cast<int16_t>(i < correct_answers ? i % 10 : (i + 1) % 10);
  return r;
}

// The key whose correct answer to question i is i % 10.
AnswerKey key_of() {
  AnswerKey key{};
  for (int i = 0; i < 40; ++i) key.entries[i] = static_cast<int16_t>(i % 10);
  return key;
}

TEST_F(RosterFiles, ReadKeepsLinesAndFlagsRegisteredSlots) {
  std::vector<std::string> lines = class_lines({2, 3, 32});
  lines[2] = "*OLD NAME OF A FREED SLOT";  // slot 3: free, its old name ignored
  lines[3] = "";                           // slot 4: an empty line is registered
  put_bytes("sci1.dat", dos_lines(lines));
  read_file(&roster, "sci1.dat");
  EXPECT_EQ(flags_of(roster), "10011111111111111111111111111110");
  EXPECT_STREQ(roster.rows[1], "STUDENT 01              comp. 31\n");
  EXPECT_STREQ(roster.rows[2], "*\n");
  EXPECT_STREQ(roster.rows[3], "*OLD NAME OF A FREED SLOT\n");
  EXPECT_STREQ(roster.rows[4], "\n");
  EXPECT_STREQ(roster.rows[32], "*\n");
}

TEST_F(RosterFiles, ReadNeverClearsAFlag) {
  put_bytes("sci1.dat", dos_lines(std::vector<std::string>(32, "*")));
  read_file(&roster, "sci1.dat");
  EXPECT_FALSE(any_present(&roster));
  roster.presence[7] = 1;
  read_file(&roster, "sci1.dat");
  EXPECT_EQ(roster.presence[7], 1);
  clear_presence(&roster);
  EXPECT_FALSE(any_present(&roster));
}

// A roster of 32 lines is written back byte for byte, whatever its lines
// hold: a last line without line end, CR alone, text after "*".
TEST_F(RosterFiles, RoundTripIsByteExact) {
  std::vector<std::string> lines = class_lines({5, 9});
  lines[8] = "*  left over";
  lines[10] = "A\rB";
  std::string bytes = dos_lines(lines);
  bytes.resize(bytes.size() - 2);  // no line end after line 32
  put_bytes("sci2.dat", bytes + "\x1a" "ignored after Ctrl-Z");
  read_file(&roster, "sci2.dat");
  write_file(&roster, "sci2.dat", 5);  // slot 5 is free already
  EXPECT_EQ(get_bytes("sci2.dat"), bytes);
  EXPECT_STREQ(roster.rows[32], "STUDENT 32              comp. 32");
}

// Byte-order marks that editors put before the first line are no part of
// it, one or several: a mark left in the row would come off at the next
// reading, and the student's row would change under the name.
TEST_F(RosterFiles, ByteOrderMarksBeforeTheFirstLine) {
  std::vector<std::string> lines = class_lines({2, 3});
  for (const char* marks : {"\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF"}) {
    put_bytes("sci1.dat", marks + dos_lines(lines));
    read_file(&roster, "sci1.dat");
    EXPECT_STREQ(roster.rows[1], "STUDENT 01              comp. 31\n") << std::strlen(marks);
    write_file(&roster, "sci1.dat", 2);
    EXPECT_EQ(get_bytes("sci1.dat").compare(0, 3, "STU"), 0);
  }
}

// The roster buffer is reused between commands: a short roster read after
// a full one must not keep the other roster's students in the rows its file
// does not reach, and its next write completes the file to 32 lines.
TEST_F(RosterFiles, ShortFileLeavesFreeLinesAfterItsEnd) {
  put_bytes("sci1.dat", dos_lines(class_lines({})));
  read_file(&roster, "sci1.dat");
  clear_presence(&roster);
  put_bytes("sci2.dat", dos_lines({"ANN", "*", "BOB"}));
  read_file(&roster, "sci2.dat");
  EXPECT_EQ(flags_of(roster), "10100000000000000000000000000000");
  for (int n = 4; n <= 32; ++n) EXPECT_STREQ(roster.rows[n], "*\n") << "row " << n;
  write_file(&roster, "sci2.dat", 2);
  std::vector<std::string> expected = {"ANN", "*", "BOB"};
  expected.resize(32, "*");
  EXPECT_EQ(get_bytes("sci2.dat"), dos_lines(expected));
}

// A short file whose last line has no line end: the line gets one, so the
// free lines that complete the roster do not join it.
TEST_F(RosterFiles, ShortFileWithoutFinalLineEnd) {
  put_bytes("sci1.dat", "ANN\r\nBOB");
  read_file(&roster, "sci1.dat");
  EXPECT_STREQ(roster.rows[2], "BOB\n");
  write_file(&roster, "sci1.dat", 1);
  std::vector<std::string> expected = {"*", "BOB"};
  expected.resize(32, "*");
  EXPECT_EQ(get_bytes("sci1.dat"), dos_lines(expected));
}

// A line longer than a row keeps its first 38 characters and its line end;
// the rest of it is dropped, so every later line keeps its slot.
TEST_F(RosterFiles, LongLineKeepsLaterSlots) {
  std::vector<std::string> lines = class_lines({});
  const std::string fits(38, 'F');   // 38 characters and the line end: a full row
  const std::string over1(39, 'G');  // one character too many
  const std::string over(60, 'H');
  lines[1] = fits;
  lines[2] = over1;
  lines[3] = over;
  lines[31] = std::string(39, 'L');  // the last line, without line end, fits whole
  std::string bytes = dos_lines(lines);
  bytes.resize(bytes.size() - 2);
  put_bytes("sci1.dat", bytes);
  read_file(&roster, "sci1.dat");
  EXPECT_EQ(std::string(roster.rows[2]), fits + "\n");
  EXPECT_EQ(std::string(roster.rows[3]), std::string(38, 'G') + "\n");
  EXPECT_EQ(std::string(roster.rows[4]), std::string(38, 'H') + "\n");
  EXPECT_STREQ(roster.rows[5], "STUDENT 05              comp. 35\n");
  EXPECT_EQ(std::string(roster.rows[32]), std::string(39, 'L'));
  EXPECT_EQ(flags_of(roster), std::string(32, '1'));
  write_file(&roster, "sci1.dat", 1);
  lines[0] = "*";
  lines[2] = std::string(38, 'G');
  lines[3] = std::string(38, 'H');
  std::string expected = dos_lines(lines);
  expected.resize(expected.size() - 2);
  EXPECT_EQ(get_bytes("sci1.dat"), expected);
}

// A zero byte ends a row's text (the grid shows nothing after it): the row
// is cut there and keeps its line end, so the write after it does not join
// the next line to it. A line of zero bytes (what a crash leaves of a file's
// end) holds no student: it reads as a free line, never as an empty name.
TEST_F(RosterFiles, ZeroByteEndsRow) {
  std::vector<std::string> lines = class_lines({});
  lines[4] = std::string("ANN\0HIDDEN", 10);
  lines[5] = std::string("\0", 1);
  put_bytes("sci1.dat", dos_lines(lines));
  read_file(&roster, "sci1.dat");
  EXPECT_STREQ(roster.rows[5], "ANN\n");
  EXPECT_STREQ(roster.rows[6], "*\n");
  EXPECT_EQ(roster.presence[5], 0);
  EXPECT_STREQ(roster.rows[7], "STUDENT 07              comp. 37\n");
  write_file(&roster, "sci1.dat", 1);
  lines[0] = "*";
  lines[4] = "ANN";
  lines[5] = "*";
  EXPECT_EQ(get_bytes("sci1.dat"), dos_lines(lines));
}

TEST_F(RosterFiles, LinesAfterTheThirtySecondAreNotRead) {
  std::vector<std::string> lines = class_lines({});
  lines.push_back("EXTRA");
  put_bytes("sci1.dat", dos_lines(lines));
  read_file(&roster, "sci1.dat");
  write_file(&roster, "sci1.dat", 5);
  lines.pop_back();
  lines[4] = "*";
  EXPECT_EQ(get_bytes("sci1.dat"), dos_lines(lines));
  EXPECT_EQ(roster.presence[4], 0);
}

// The roster line: name field of 23, a blank, the label, a blank, "%2d".
TEST_F(RosterFiles, RosterLineForEveryLabelAndCount) {
  struct Case {
    const char* name;
    int16_t status;
    int correct;
    const char* line;
  } cases[] = {
      {"ANN\n", 8, 35, "ANN                     comp. 35\n"},
      {"ANN\n", 4, 40, "ANN                     comp. 40\n"},
      {"ANN\n", 4, 0, "ANN                     comp.  0\n"},
      {"BOB\n", 1, 40, "BOB                     *****  0\n"},
      {"BOB\n", 5, 40, "BOB                     *****  0\n"},
      {"CY\n", 0, 40, "CY                             0\n"},
      {"CY\n", 2, 40, "CY                             0\n"},
      {"CY\n", 3, 40, "CY                             0\n"},
      {"CY\n", 6, 40, "CY                             0\n"},
      {"CY\n", 7, 40, "CY                             0\n"},
      {"CY\n", 9, 40, "CY                             0\n"},
      {"CY\n", -1, 40, "CY                             0\n"},
      {"ABCDEFGHIJKLMNOPQRSTUVW", 8, 7, "ABCDEFGHIJKLMNOPQRSTUVW comp.  7\n"},
      {"ABCDEFGHIJKLMNOPQRSTUV\n", 8, 7, "ABCDEFGHIJKLMNOPQRSTUV  comp.  7\n"},
      {"\n", 8, 1, "                        comp.  1\n"},
  };
  put_bytes("sci1.dat", dos_lines(class_lines({3})));
  AnswerKey key = key_of();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    read_file(&roster, "sci1.dat");
    ScoreRecord r = record_of(c.name, c.status, c.correct);
    write_file(&roster, "sci2.dat", &r, &key, 3);
    EXPECT_STREQ(roster.rows[3], c.line);
    std::vector<std::string> expected = class_lines({});
    expected[2] = std::string(c.line, std::strlen(c.line) - 1);
    EXPECT_EQ(get_bytes("sci2.dat"), dos_lines(expected));
  }
}

// Two saves in one run: the second, shorter name leaves nothing of the first.
TEST_F(RosterFiles, SecondSaveHoldsOnlyItsOwnName) {
  put_bytes("sci1.dat", dos_lines(std::vector<std::string>(32, "*")));
  AnswerKey key = key_of();
  read_file(&roster, "sci1.dat");
  ScoreRecord first = record_of("ALEXANDRA LONGNAME\n", 8, 40);
  write_file(&roster, "sci1.dat", &first, &key, 1);
  read_file(&roster, "sci1.dat");
  ScoreRecord second = record_of("BO\n", 1, 0);
  write_file(&roster, "sci1.dat", &second, &key, 1);
  EXPECT_STREQ(roster.rows[1], "BO                      *****  0\n");
  EXPECT_EQ(get_bytes("sci1.dat").substr(0, 34), "BO                      *****  0\r\n");
  EXPECT_EQ(roster.presence[0], 1);  // set by read_file, not touched by the saveload form
}

TEST_F(RosterFiles, LabelFiles) {
  put_bytes("science2.txt", "");
  EXPECT_EQ(read_label("science2.txt"), 0);
  EXPECT_EQ(read_label("science1.txt"), -99);
  // Every check closes the file again: many checks never run out of files.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(read_label("science2.txt"), 0) << i;
}

TEST_F(RosterFiles, FreeSlotIsTheFirstFreeLineUpToTheLast) {
  struct Case {
    std::vector<int> free;
    int16_t slot;
  };
  for (const Case& c : {Case{{5, 9}, 5}, Case{{1}, 1}, Case{{32}, 32}, Case{{}, 0}}) {
    put_bytes("sci1.dat", dos_lines(class_lines(c.free)));
    read_file(&roster, "sci1.dat");
    EXPECT_EQ(free_slot(&roster), c.slot) << (c.free.empty() ? 0 : c.free[0]);
  }
}

// The token table of a management disk: a token is 32 lower-case hex
// digits at the start of its slot's line; anything else is a slot whose
// disk is not known, which any disk may be. The table is written back with
// "*" for those.
TEST_F(RosterFiles, SlotTokenTables) {
  const std::string a = "0123456789abcdef0123456789abcdef";
  const std::string b = "fedcba9876543210fedcba9876543210";
  std::vector<std::string> lines(32, "*");
  lines[0] = a;
  lines[2] = "0123456789ABCDEF0123456789ABCDEF";  // upper case: not a token
  lines[3] = a.substr(0, 31) + "g";               // not hex
  lines[4] = a.substr(0, 20);                     // cut short
  lines[5] = b + " and more";                     // what follows is dropped
  lines[31] = b;
  put_bytes(".sci1.dat.own", dos_lines(lines));
  SlotOwners owners;
  read_owners(&owners, test_files[0]);
  EXPECT_EQ(owners.token[1], a);
  for (int slot : {2, 3, 4, 5}) EXPECT_STREQ(owners.token[slot], "") << slot;
  EXPECT_EQ(owners.token[6], b);
  EXPECT_EQ(owners.token[32], b);
  struct Match {
    int16_t slot;
    std::string disk;
    bool matches;
  };
  for (const Match& m : {Match{1, a, true}, Match{1, b, false}, Match{1, "", true}, Match{2, b, true},
                         Match{32, b, true}, Match{32, a, false}, Match{0, a, false}, Match{33, a, false}})
    EXPECT_EQ(owner_matches(&owners, m.slot, m.disk.c_str()), m.matches) << m.slot << " " << m.disk;
  write_owners(&owners, test_files[0]);
  lines[2] = lines[3] = lines[4] = "*";
  lines[5] = b;
  EXPECT_EQ(get_bytes(".sci1.dat.own"), dos_lines(lines));
  // A test disk keeps its token beside its record; none removes the file.
  write_disk_owner(test_files[0], b.c_str());
  EXPECT_EQ(get_bytes(".ss_act.dat.own"), b + "\r\n");
  char token[kTokenSize];
  read_disk_owner(test_files[1], token);
  EXPECT_EQ(token, b);
  write_disk_owner(test_files[0], "");
  read_disk_owner(test_files[0], token);
  EXPECT_STREQ(token, "");
  EXPECT_EQ(folder_names(), (std::set<std::string>{".sci1.dat.own"}));
}

TEST_F(RosterFiles, RosterThatCannotBeReadIsFatal) {
  auto missing = run_child([] {
    Roster r{};
    read_file(&r, "sci1.dat");
  });
  EXPECT_EQ(missing.status, 99);
  EXPECT_EQ(missing.output, fatal_report("can't open file", "READ_FILE", "sci1.dat: No such file or directory"));
  mkdir("sci1.dat", 0755);  // a folder under the roster's name is no roster
  auto unreadable = run_child([] {
    Roster r{};
    read_file(&r, "sci1.dat");
  });
  EXPECT_EQ(unreadable.status, 99);
  EXPECT_EQ(unreadable.output, fatal_report("can't open file", "READ_FILE", "sci1.dat: a folder, not a file"));
}

// Both forms: a write that fails part way ends with "I/O error" and leaves
// the old roster byte for byte; a roster that cannot be opened for writing
// gives "can't open file".
TEST_F(RosterFiles, FailingWriteKeepsOldRoster) {
  const std::string old = dos_lines(class_lines({7}));
  put_bytes("sci1.dat", old);
  read_file(&roster, "sci1.dat");
  ScoreRecord r = record_of("NEW\n", 8, 40);
  AnswerKey key = key_of();
  auto listdel_form = run_child([&] { write_file(&roster, "sci1.dat", 5); }, 300);
  EXPECT_EQ(listdel_form.status, 99);
  EXPECT_EQ(listdel_form.output, fatal_report("I/O error", "WRITE_FILE", "sci1.dat: File too large"));
  EXPECT_EQ(get_bytes("sci1.dat"), old);
  auto saveload_form = run_child([&] { write_file(&roster, "sci1.dat", &r, &key, 7); }, 300);
  EXPECT_EQ(saveload_form.status, 99);
  EXPECT_EQ(saveload_form.output, fatal_report("I/O error", "WRITE_FILE", "sci1.dat: File too large"));
  EXPECT_EQ(get_bytes("sci1.dat"), old);
  EXPECT_EQ(folder_names(), std::set<std::string>{"sci1.dat"});

  mkdir("sci2.dat", 0755);
  auto cannot_open = run_child([&] { write_file(&roster, "sci2.dat", 5); });
  EXPECT_EQ(cannot_open.status, 99);
  const char* folder = "sci2.dat: not a regular file (a pipe, a device or a folder)";
  EXPECT_EQ(cannot_open.output, fatal_report("can't open file", "WRITE_FILE", folder));
  cannot_open = run_child([&] { write_file(&roster, "sci2.dat", &r, &key, 7); });
  EXPECT_EQ(cannot_open.status, 99);
  EXPECT_EQ(cannot_open.output, fatal_report("can't open file", "WRITE_FILE", folder));
}

}  // namespace
