// The score of a student's answers, and the sheet's numbers and their format.
#include "frame/scores.h"

#include <bit>
#include <cstdio>

namespace {

constexpr int kQuestions = 40;
constexpr int kTopicCount = 7;  // topic numbers 0..6 have counters

// The decimal digits of mantissa x 2^exponent (exponent >= 0), most
// significant first; floats reach 2^128, 39 digits.
int integer_digits(char* out, uint32_t mantissa, int exponent) {
  uint8_t digits[48];  // least significant first
  int count = 0;
  for (uint32_t m = mantissa; m != 0; m /= 10) digits[count++] = static_cast<uint8_t>(m % 10);
  if (count == 0) digits[count++] = 0;
  for (int e = 0; e < exponent; ++e) {
    int carry = 0;
    for (int i = 0; i < count; ++i) {
      int d = digits[i] * 2 + carry;
      digits[i] = static_cast<uint8_t>(d % 10);
      carry = d / 10;
    }
    if (carry != 0) digits[count++] = static_cast<uint8_t>(carry);
  }
  for (int i = 0; i < count; ++i) out[i] = static_cast<char>('0' + digits[count - 1 - i]);
  out[count] = 0;
  return count;
}

}  // namespace

StudentTally tally_answers(const int16_t answers[40], const AnswerKey& key) {
  StudentTally tally{};
  for (int i = 0; i < kQuestions; ++i) {
    int16_t t = key_topic(key, i);
    bool counted = t >= 0 && t < kTopicCount;
    if (counted) ++tally.topic_questions[t];
    if (answers[i] == key_correct(key, i)) {
      ++tally.score;
      if (counted) ++tally.topic_score[t];
    }
  }
  return tally;
}

float sheet_percent(double part, double whole) {
  if (whole == 0) return 0.0f;
  return static_cast<float>(part / whole * 100.0);
}

float sheet_average(double total, double count) {
  if (count == 0) return 0.0f;
  return static_cast<float>(total / count);
}

int format_one_decimal(char* out, size_t size, float value, int width) {
  char number[64];
  // The single-precision number's own bits: sign, biased exponent, fraction.
  auto bits = std::bit_cast<uint32_t>(value);
  bool negative = (bits >> 31) != 0;
  int biased = static_cast<int>((bits >> 23) & 0xFF);
  uint32_t fraction = bits & 0x7FFFFF;
  if (biased == 0xFF) {
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(value));
  } else {
    // value = mantissa x 2^exponent exactly, mantissa an integer below 2^24
    // (the hidden bit of a normal number, none for a subnormal one).
    uint32_t mantissa = biased == 0 ? fraction : fraction | 0x800000;
    int exponent = (biased == 0 ? 1 : biased) - 127 - 23;
    int at = 0;
    if (negative) number[at++] = '-';
    if (exponent >= 0) {
      // A whole number: its digits and a zero decimal.
      at += integer_digits(number + at, mantissa, exponent);
      number[at++] = '.';
      number[at++] = '0';
      number[at] = 0;
    } else {
      // Tenths, half up: floor((10 x mantissa + 2^(shift-1)) / 2^shift).
      // From a shift of 29 on, 10 x mantissa < 2^28 stays below the half.
      int shift = -exponent;
      uint64_t tenths = 0;
      if (shift < 29) tenths = (uint64_t{10} * mantissa + (uint64_t{1} << (shift - 1))) >> shift;
      std::snprintf(number + at, sizeof number - static_cast<size_t>(at), "%llu.%u",
                    static_cast<unsigned long long>(tenths / 10), static_cast<unsigned>(tenths % 10));
    }
  }
  return std::snprintf(out, size, "%*s", width, number);
}
