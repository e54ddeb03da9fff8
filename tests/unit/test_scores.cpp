// The sheet's numbers: the one-decimal format rounded half up on the exact
// single-precision value, and the figures held in single precision. (The
// count of a student's answers is tested with the sheet's blocks.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/scores.h"

namespace {

std::string formatted(float value, int width) {
  char out[64];
  format_one_decimal(out, sizeof out, value, width);
  return out;
}

std::string c_library(float value, int width) {
  char out[64];
  std::snprintf(out, sizeof out, "%*.1f", width, static_cast<double>(value));
  return out;
}

TEST(FormatOneDecimal, FiguresOfTheSheet) {
  struct Case {
    float value;
    int width;
    const char* expected;
  };
  const Case cases[] = {
      {6.25f, 5, "  6.3"},   // 1 right of 16 questions
      {18.75f, 5, " 18.8"},  // 3 of 16
      {82.5f, 4, "82.5"},    // 33 of 40
      {100.0f, 4, "100.0"},  // wider than asked
      {100.0f, 5, "100.0"},
      {0.0f, 4, " 0.0"},
      {0.0f, 5, "  0.0"},
      {33.25f, 4, "33.3"},
      {6.75f, 4, " 6.8"},
      {83.125f, 4, "83.1"},
      {1.25f, 4, " 1.3"},
      {0.5f, 4, " 0.5"},
      {39.5f, 4, "39.5"},
      {7.0f, 4, " 7.0"},
      {9.96f, 4, "10.0"},    // the carry reaches the integer part
      {99.96f, 5, "100.0"},
      // Decimal literals that are not exact in binary round by their exact value.
      {0.05f, 4, " 0.1"},   // 0.0500000007...
      {0.35f, 4, " 0.3"},   // 0.3499999940...
      {0.45f, 4, " 0.4"},   // 0.4499999881...
      {9.95f, 4, " 9.9"},   // 9.9499998092...
      {-6.25f, 5, " -6.3"}, // half away from zero
      {16777216.0f, 4, "16777216.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatted(c.value, c.width), c.expected) << c.value;
  // Where the C library rounds an exact tie to even, the sheet rounds up.
  EXPECT_EQ(c_library(6.25f, 5), "  6.2");
}

TEST(FormatOneDecimal, HeldInSinglePrecision) {
  // An average of 1.05 is held as 1.0499999523... and prints as 1.0.
  float average = sheet_average(21, 20);
  EXPECT_EQ(average, 1.05f);
  EXPECT_LT(static_cast<double>(average), 1.05);
  EXPECT_EQ(formatted(average, 4), " 1.0");
  // 661 / 20 = 33.05 is held below the half as well.
  EXPECT_EQ(formatted(sheet_average(661, 20), 4), "33.0");
  // A topic without questions is printed as 0.0.
  EXPECT_EQ(formatted(sheet_percent(0, 0), 5), "  0.0");
}

TEST(FormatOneDecimal, AgreesWithTheCLibraryExceptOnTies) {
  // Every quotient the sheet can hold, and a grid of hundredths up to 200.
  std::vector<float> values;
  for (int whole = 1; whole <= 1280; whole += (whole < 64 ? 1 : 37))
    for (int part = 0; part <= whole; ++part) values.push_back(sheet_percent(part, whole));
  for (int i = 0; i <= 20000; ++i) values.push_back(static_cast<float>(i / 100.0));
  values.push_back(3.0e38f);
  values.push_back(1.0e-30f);
  for (float v : values) {
    bool tie = std::fmod(static_cast<double>(v) * 4, 2.0) == 1.0;  // exactly x.25 or x.75
    // Above a tie the C library rounds up too; elsewhere both give the nearest.
    float reference = tie ? std::nextafter(v, HUGE_VALF) : v;
    ASSERT_EQ(formatted(v, 5), c_library(reference, 5)) << v;
  }
}

}  // namespace
