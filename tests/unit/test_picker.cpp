// The roster grid and the student picker of listdel, on the emulated PC's
// screen memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/picker.h"
#include "frame/roster.h"
#include "tests/unit/screen_support.h"

namespace {

using screen_support::expect_golden;
using screen_support::grid_roster;
using screen_support::marker_cells;
using screen_support::read_dumps;
using screen_support::roster_with;
using screen_support::screen_text;
using screen_support::start;

using Cell = std::pair<int, int>;

// One file per process: ctest runs the tests of this file side by side.
std::string dump_file() {
  return testing::TempDir() + "picker_screens_" + std::to_string(getpid()) + ".txt";
}

uint8_t glyph_at(int row, int col) { return screen_base[160 * row + 2 * col]; }

TEST(FreeSlot, LowestRowThatIsAFreeLine) {
  Roster full = roster_with({});
  for (int n = 1; n <= 32; ++n) std::snprintf(full.rows[n], sizeof full.rows[n], "S%02d\n", n);
  EXPECT_EQ(free_slot(&full), 0);
  Roster r = full;
  std::snprintf(r.rows[9], sizeof r.rows[9], "*old name\n");
  std::snprintf(r.rows[20], sizeof r.rows[20], "*\n");
  EXPECT_EQ(free_slot(&r), 9);
  // The rows decide, not the flags.
  std::snprintf(r.rows[1], sizeof r.rows[1], "*\n");
  r.presence[0] = 1;
  EXPECT_EQ(free_slot(&r), 1);
}

TEST(NamesGrid, ListForm) {
  start("");
  Roster r = grid_roster();
  show_names(&r, NamesForm::kList, " - SCIENCE #1 ");
  expect_golden("listdel_list.txt", screen_text());
}

TEST(NamesGrid, DeleteFormCountsRegisteredSlots) {
  start("");
  Roster r = grid_roster();
  EXPECT_EQ(show_names(&r, NamesForm::kDelete, " - SCIENCE #2 "), 7);
  expect_golden("listdel_delete.txt", screen_text());
  Roster empty = roster_with({});
  EXPECT_EQ(show_names(&empty, NamesForm::kDelete, " - SCIENCE #2 "), 0);
}

// The picker's own cells: the hint lines, the brackets of free slots
// blanked, the marker on the first registered name.
TEST(Picker, Screen) {
  start("ESC", dump_file());
  Roster r = grid_roster();
  show_names(&r, NamesForm::kDelete, " - SCIENCE #1 ");
  EXPECT_EQ(select_name(&r), -99);
  std::vector<screen_support::Dump> dumps = read_dumps(dump_file());
  ASSERT_EQ(dumps.size(), 1u);
  expect_golden("listdel_picker.txt", dumps[0].text);
}

// ESC gives -99 with the marker erased and the grid still on screen.
TEST(Picker, EscapeErasesMarkerKeepsGrid) {
  start("DOWN ESC", dump_file());
  Roster r = grid_roster();
  show_names(&r, NamesForm::kDelete, " - SCIENCE #1 ");
  EXPECT_EQ(select_name(&r), -99);
  std::vector<screen_support::Dump> dumps = read_dumps(dump_file());
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(marker_cells(dumps[1].attributes), (std::vector<Cell>{{5, 3}}));  // slot 2
  std::string after = screen_text();
  const size_t attributes = after.find("--- attributes");
  EXPECT_EQ(after.find("[X]"), std::string::npos);
  EXPECT_EQ(after.find('C', attributes), std::string::npos);
  EXPECT_EQ(glyph_at(5, 2), '[');
  EXPECT_EQ(glyph_at(5, 3), ' ');
  EXPECT_EQ(glyph_at(5, 4), ']');
  // The whole screen is the one the picker drew, less its marker.
  std::string before = dumps[1].text;
  size_t x = before.find("[X]");
  ASSERT_NE(x, std::string::npos);
  before[x + 1] = ' ';
  before[before.find('C', before.find("--- attributes"))] = '.';
  EXPECT_EQ(after, before);
}

// The marker before every key (screen cells), and the result.
TEST(Picker, MarkerMoves) {
  const Cell slot4{7, 3}, slot21{8, 41}, slot9{12, 3}, slot30{17, 41};
  struct Case {
    const char* what;
    Roster roster;
    const char* keys;
    std::vector<Cell> marker;  // before each key
    int16_t result;
  } cases[] = {
      {"slots 4 and 21: Down, Down wraps, Up wraps, Right on the right column stays, Left from 21 "
       "goes on forward to 21, Right from 4 goes on to 21, Left on the left column stays",
       roster_with({4, 21}), "DOWN DOWN UP DOWN RIGHT RIGHT LEFT DOWN LEFT F1 x SPACE ENTER",
       {slot4, slot21, slot4, slot21, slot4, slot21, slot21, slot21, slot4, slot4, slot4, slot4, slot4}, 3},
      {"one student in the left column: every key stays", roster_with({9}),
       "UP DOWN LEFT RIGHT PGDN ENTER", {slot9, slot9, slot9, slot9, slot9, slot9}, 8},
      {"one student in the right column: every key stays", roster_with({30}),
       "UP DOWN LEFT RIGHT ENTER", {slot30, slot30, slot30, slot30, slot30}, 29},
      {"ESC after moving", roster_with({4, 21}), "DOWN ESC", {slot4, slot21}, -99},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.keys, dump_file());
    show_names(&c.roster, NamesForm::kDelete, " - SCIENCE #1 ");
    EXPECT_EQ(select_name(&c.roster), c.result);
    std::vector<screen_support::Dump> dumps = read_dumps(dump_file());
    ASSERT_EQ(dumps.size(), c.marker.size());
    for (size_t k = 0; k < dumps.size(); ++k) {
      SCOPED_TRACE("before key " + std::to_string(k + 1));
      // Exactly one marker cell: where the "X" stands now, none left behind.
      EXPECT_EQ(marker_cells(dumps[k].attributes), std::vector<Cell>{c.marker[k]});
    }
    EXPECT_EQ(glyph_at(c.marker.back().first, c.marker.back().second), ' ');
  }
}

// The flags decide where the picker may stand; the rows of flagged slots
// keep their brackets, every other bracket is blanked.
TEST(Picker, BlanksBracketsOfUnflaggedSlots) {
  start("ENTER");
  Roster r = grid_roster();
  show_names(&r, NamesForm::kDelete, " - SCIENCE #1 ");
  r.presence[3] = 0;  // slot 4 is drawn but no longer flagged
  EXPECT_EQ(select_name(&r), 0);
  EXPECT_EQ(glyph_at(7, 2), ' ');  // slot 4's bracket
  EXPECT_EQ(glyph_at(7, 5), 'B');  // its name stays
  EXPECT_EQ(glyph_at(4, 2), '[');  // slot 1 keeps its brackets
  EXPECT_EQ(glyph_at(4, 4), ']');
}

}  // namespace
