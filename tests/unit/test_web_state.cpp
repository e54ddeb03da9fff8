// The web server's kept state: what it writes it reads back, and it takes
// nothing from a file that is not whole and well formed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tools/web/state_store.h"

namespace web {
namespace {

// Builds one state that covers the hard cases of a line-based text format: a code name with a
// blank and a byte above 127, a sheet with CR LF and a form feed inside, and a sheet whose texts
// and blocks are all empty. Both tests of the decoder and the file test start from it, and each
// call gives a fresh equal copy to compare with.
StoredState sample() {
  StoredState state;
  state.codes["test1-01"] = "ABC234";
  state.codes["a b\xE9"] = "ZZZZZZ";
  StoredSession teacher{std::string(32, '\x01'), true, "", 1800000000, 3, {}};
  // Blocks are byte offsets into the sheet's bytes: "STUDENT: A" and its CR LF take 0 to 11, so
  // the second block starts at 12, on the form feed.
  teacher.sheets.push_back(Sheet{1, "ACT SCIENCE TEST #1 SCORES", "STUDENT: A\r\n\f\xB3 x\r\n", "2027-01-03 10:00", {0, 12}});
  teacher.sheets.push_back(Sheet{2, "", "", "", {}});
  StoredSession station{std::string(32, '\xFE'), false, "test1-01", 1800000100, 1, {}};
  state.sessions = {teacher, station};
  return state;
}

TEST(WebState, ReadsBackWhatItWrites) {
  StoredState back;
  std::string error;
  ASSERT_TRUE(decode_state(encode_state(sample()), &back, &error)) << error;
  EXPECT_EQ(back.codes, sample().codes);
  // ASSERT, not EXPECT, since the lines below index into the sessions.
  ASSERT_EQ(back.sessions.size(), 2u);
  const StoredSession& t = back.sessions[0];
  EXPECT_EQ(t.key, std::string(32, '\x01'));
  EXPECT_TRUE(t.teacher);
  EXPECT_EQ(t.expires, 1800000000);
  EXPECT_EQ(t.next_sheet, 3u);
  ASSERT_EQ(t.sheets.size(), 2u);
  EXPECT_EQ(t.sheets[0].bytes, "STUDENT: A\r\n\f\xB3 x\r\n");
  EXPECT_EQ(t.sheets[0].title, "ACT SCIENCE TEST #1 SCORES");
  EXPECT_EQ(t.sheets[0].when, "2027-01-03 10:00");
  EXPECT_EQ(t.sheets[0].blocks, (std::vector<size_t>{0, 12}));
  EXPECT_EQ(t.sheets[1].bytes, "");
  EXPECT_EQ(back.sessions[1].station, "test1-01");
  EXPECT_FALSE(back.sessions[1].teacher);
}

TEST(WebState, TakesNothingFromABrokenFile) {
  std::string good = encode_state(sample());
  // 64 hex digits make the 32 bytes of a session key, so the cases using it get past the key's
  // length.
  std::string key(64, 'a');
  // The handwritten cases spell values in hex, with "-" for an empty one. In the block case "4141"
  // is a sheet of two bytes, so a block at 3 lies outside it.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another first line", "sciscore-web state 2\nend\n"},
      {"cut short before its end", good.substr(0, good.size() - 4)},
      {"cut in a line", good.substr(0, good.find("sheet 2"))},
      {"more after the end", good + "code 41 41\n"},
      {"a key too short", "sciscore-web state 1\nsession 0101 teacher - 1 1\nend\n"},
      {"odd hex", "sciscore-web state 1\ncode 414 41\nend\n"},
      {"not hex", "sciscore-web state 1\ncode zz 41\nend\n"},
      {"a teacher with a station", "sciscore-web state 1\nsession " + key + " teacher 41 1 1\nend\n"},
      {"a station without one", "sciscore-web state 1\nsession " + key + " station - 1 1\nend\n"},
      {"a negative time", "sciscore-web state 1\nsession " + key + " teacher - -5 1\nend\n"},
      {"sheets counted from 0", "sciscore-web state 1\nsession " + key + " teacher - 5 0\nend\n"},
      {"a sheet of no session", "sciscore-web state 1\nsheet 1 - - - -\nend\n"},
      {"a sheet of a station", "sciscore-web state 1\nsession " + key + " station 41 5 1\nsheet 1 - - - -\nend\n"},
      {"a block past the sheet's end", "sciscore-web state 1\nsession " + key + " teacher - 5 1\nsheet 1 - - 3 4141\nend\n"},
      {"an unknown line", "sciscore-web state 1\nstation x\nend\n"},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so that the emptiness checked below shows that a failed decode clears
    // what the caller passed in.
    StoredState state = sample();
    std::string error;
    EXPECT_FALSE(decode_state(c.text, &state, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(state.codes.empty() && state.sessions.empty()) << c.what;
  }
}

TEST(WebState, TheFileIsTheServersUsersAlone) {
  // An array, not a pointer to a literal: mkdtemp writes the folder's real name over the X's.
  char folder[] = "/tmp/webstate-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = state_file_in(folder), error;
  StoredState back;
  EXPECT_TRUE(read_state(path, &back, &error)) << "no file is an empty state";
  ASSERT_TRUE(write_state(path, sample(), &error)) << error;
  struct stat s;
  ASSERT_EQ(stat(path.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  ASSERT_TRUE(read_state(path, &back, &error)) << error;
  EXPECT_EQ(back.codes, sample().codes);
  chmod(path.c_str(), 0640);  // others may read it: refused
  EXPECT_FALSE(read_state(path, &back, &error));
  // The read before the chmod had filled it, so a refused read must empty it too.
  EXPECT_TRUE(back.sessions.empty());
  // Owner-only rights again, so that the next refusal comes from the owner alone.
  chmod(path.c_str(), 0600);
  // Giving a file away takes root, so other users skip this part.
  if (geteuid() == 0) {  // another user's file in its place: refused
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(read_state(path, &back, &error));
    ASSERT_TRUE(write_state(path, sample(), &error)) << error;  // replaced by the server's own
    struct stat own;
    ASSERT_EQ(lstat(path.c_str(), &own), 0);
    // Writing into the existing file would have left its owner at 65534.
    EXPECT_EQ(own.st_uid, 0u);
  }
  // symlink fails when the name is already taken.
  unlink(path.c_str());
  ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0);  // a link in its place: refused
  EXPECT_FALSE(read_state(path, &back, &error));
  // Removes the link, not its target; rmdir then needs the folder empty.
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace web
