// Helpers of the grid and picker tests: the PC switched on with a key
// script and the windows a command finds, the screen as text rows (the
// form of the scripted backend's dumps), golden files, and the screens
// dumped at every key read.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/window.h"
#include "frame/picker.h"
#include "frame/program.h"
#include "frame/roster.h"
#include "frame/screen.h"
#include "platform/backend.h"
#include "platform/platform.h"

namespace screen_support {

// The PC on with the key script (kept by reference: pass a literal), every
// screen dumped to dump_file when it is given; then what the frame has done
// when it calls run_command: windows 0, 1 and 9 made, window 0 shown.
inline void start(const char* keys, const std::string& dump_file = "") {
  if (dump_file.empty()) {
    unsetenv("SCISCORE_SCREEN");
  } else {
    std::remove(dump_file.c_str());
    setenv("SCISCORE_SCREEN", dump_file.c_str(), 1);
  }
  platform::power_on_with_script(keys);
  screen_base = platform::video_memory(0xB800);
  reset_windows();
  init_row_table();
  set_up_windows(program_title, names_title);
}

// A roster with every kind of row: full roster lines in both columns, an
// empty line (registered, shows nothing), a free line with an old name
// after its "*", and students in the first and last slot of each column.
// Registered: slots 1, 2, 4, 16, 17, 21 and 32.
inline Roster grid_roster() {
  Roster r{};
  for (int n = 1; n <= 32; ++n) std::snprintf(r.rows[n], sizeof r.rows[n], "*\n");
  const struct {
    int slot;
    const char* row;
  } students[] = {
      {1, "ALICE ADAMS             comp. 35\n"}, {2, "\n"},
      {3, "*OLD NAME\n"},                        {4, "BOB BROWN               *****  0\n"},
      {16, "CAROL CHU                     0\n"},  {17, "DAN DIAZ                comp. 40\n"},
      {21, "EVE EVANS               comp.  7\n"},  {32, "ABCDEFGHIJKLMNOPQRSTUVW comp. 12\n"},
  };
  for (const auto& s : students) {
    std::snprintf(r.rows[s.slot], sizeof r.rows[s.slot], "%s", s.row);
    if (s.row[0] != '*') r.presence[s.slot - 1] = 1;
  }
  return r;
}

// A roster of free lines with students in the given slots only.
inline Roster roster_with(std::initializer_list<int> slots) {
  Roster r{};
  for (int n = 1; n <= 32; ++n) std::snprintf(r.rows[n], sizeof r.rows[n], "*\n");
  for (int slot : slots) {
    std::snprintf(r.rows[slot], sizeof r.rows[slot], "STUDENT %02d\n", slot);
    r.presence[slot - 1] = 1;
  }
  return r;
}

// 25 rows of glyphs, "--- attributes", 25 rows of attribute letters.
inline std::string screen_text() {
  std::string out;
  char glyph[4];
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      size_t n = platform::utf8_encode(platform::kCp437ToUnicode[screen_base[160 * row + 2 * col]], glyph);
      out.append(glyph, n);
    }
    out += '\n';
  }
  out += "--- attributes\n";
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) out += platform::attribute_letter(screen_base[160 * row + 2 * col + 1]);
    out += '\n';
  }
  return out;
}

// One dumped screen: its text rows and attribute rows, as screen_text gives them.
struct Dump {
  std::string text;
  std::vector<std::string> attributes;
};

// Reads the screens dumped to file, and removes it.
inline std::vector<Dump> read_dumps(const std::string& file) {
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::remove(file.c_str());
  std::vector<Dump> dumps;
  for (size_t i = 0; i + 51 < lines.size(); ++i) {
    if (lines[i].rfind("=== ", 0) != 0) continue;
    Dump d;
    for (size_t k = 1; k <= 51; ++k) d.text += lines[i + k] + "\n";
    for (size_t k = 27; k <= 51; ++k) d.attributes.push_back(lines[i + k]);
    dumps.push_back(d);
    i += 51;
  }
  return dumps;
}

// Screen (row, column) of every cell with the marker attribute 3.
inline std::vector<std::pair<int, int>> marker_cells(const std::vector<std::string>& attributes) {
  std::vector<std::pair<int, int>> cells;
  for (int row = 0; row < static_cast<int>(attributes.size()); ++row)
    for (int col = 0; col < static_cast<int>(attributes[row].size()); ++col)
      if (attributes[row][col] == 'C') cells.emplace_back(row, col);
  return cells;
}

inline std::string golden_path(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "golden" / "picker" / name).string();
}

// Compares with tests/golden/picker/<name>; with UPDATE_GOLDEN=1 in the
// environment the golden file is written instead.
inline void expect_golden(const char* name, const std::string& actual) {
  std::string path = golden_path(name);
  const char* update = std::getenv("UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no golden file " << path;
  std::ostringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "golden " << name;
}

}  // namespace screen_support
