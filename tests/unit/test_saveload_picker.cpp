// The roster grid and the student picker in saveload's layout: its own
// header, the right column from window column 41, the marker at 42.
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
using screen_support::screen_text;
using screen_support::start;

using Cell = std::pair<int, int>;

// One file per process: ctest runs the tests of this file side by side.
std::string dump_file() {
  return testing::TempDir() + "saveload_picker_screens_" + std::to_string(getpid()) + ".txt";
}

uint8_t glyph_at(int row, int col) { return screen_base[160 * row + 2 * col]; }

// No heading on the frame window: the names window keeps its " STUDENTS "
// title. A full roster line shows whole in the left column; in the right
// column its last character falls on the window's frame and is not shown.
TEST(SaveloadGrid, Form) {
  start("");
  Roster r = grid_roster();
  show_names(&r, NamesForm::kSaveload, nullptr);
  expect_golden("saveload_grid.txt", screen_text());
  EXPECT_EQ(glyph_at(4, 36), '5');  // "ALICE ADAMS ... comp. 35", left column
  EXPECT_EQ(glyph_at(4, 76), '4');  // "DAN DIAZ ... comp. 40", right column
  EXPECT_EQ(glyph_at(4, 77), 179);  // its "0" is dropped: the frame stays
}

TEST(SaveloadPicker, Screen) {
  start("ESC", dump_file());
  Roster r = grid_roster();
  show_names(&r, NamesForm::kSaveload, nullptr);
  EXPECT_EQ(select_name(&r), -99);
  std::vector<screen_support::Dump> dumps = read_dumps(dump_file());
  ASSERT_EQ(dumps.size(), 1u);
  expect_golden("saveload_picker.txt", dumps[0].text);
}

// Down through every registered slot and Left back: the "X" stands at
// window column 42 in the right column and leaves no marker behind when it
// moves away from there.
TEST(SaveloadPicker, MarkerMovesWithoutStrayMarks) {
  start("DOWN DOWN DOWN DOWN DOWN DOWN LEFT ENTER", dump_file());
  Roster r = grid_roster();
  show_names(&r, NamesForm::kSaveload, nullptr);
  EXPECT_EQ(select_name(&r), 15);
  const std::vector<Cell> marker = {{4, 3}, {5, 3}, {7, 3}, {19, 3}, {4, 44}, {8, 44}, {19, 44}, {19, 3}};
  std::vector<screen_support::Dump> dumps = read_dumps(dump_file());
  ASSERT_EQ(dumps.size(), marker.size());
  for (size_t k = 0; k < dumps.size(); ++k) {
    SCOPED_TRACE("before key " + std::to_string(k + 1));
    EXPECT_EQ(marker_cells(dumps[k].attributes), std::vector<Cell>{marker[k]});
  }
  EXPECT_EQ(glyph_at(4, 44), ' ');
  EXPECT_EQ(glyph_at(4, 43), '[');
}

}  // namespace
