/*
 * Checks an answer key from front to back and returns the first problem met as a sentence. The
 * title is cut off and checked, then the digits are gathered under the rules of the form. Their
 * count is settled before they are read as pairs of answer and topic, so the later indexing cannot
 * run past the end.
 */
#include "tools/keys/key_check.h"

namespace key_check {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string shown(char c) {
  if (c == '\r' || c == '\n') return "a line end";
  if (c == ' ' || c == '\t') return "a blank";
  return "'" + std::string(1, c) + "'";
}

}  // namespace

std::string problem(const std::string& whole, Form form, int test, std::string* title, std::string* digits) {
  // Without a Ctrl-Z, find gives npos and substr keeps the whole text.
  std::string text = whole.substr(0, whole.find('\x1a'));
  size_t eol = text.find('\n');
  if (eol == std::string::npos) return "an answer key needs a title line, then the 80 digits";
  *title = text.substr(0, eol);
  if (!title->empty() && title->back() == '\r') title->pop_back();
  if (static_cast<int>(title->size()) > kTitleMax)
    return "the title line has " + std::to_string(title->size()) + " characters; at most " +
           std::to_string(kTitleMax) + " are allowed";
  for (char c : *title)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
      return "the title line holds a character that is not printable";

  // A bad title returns before this and leaves *digits untouched; later failures leave what was
  // gathered so far.
  digits->clear();
  size_t i = eol + 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (blank(c)) {
      // On a disk the digits stand together: a blank or line end ends them.
      if (form == Form::kDisk) break;
      continue;
    }
    if (c < '0' || c > '9') return shown(c) + " is not a digit";
    *digits += c;
  }
  // Here i is at the first blank after the digits, or at the end. Forty digits, a line end and
  // forty more report "a line end after digit 40". More than 80 digits skip this block and fail on
  // the count below.
  if (form == Form::kDisk && digits->size() <= 2 * kQuestions) {
    size_t after = i;
    while (after < text.size() && blank(text[after])) ++after;
    if (after < text.size() && digits->size() < 2 * kQuestions)
      return shown(text[i]) + " after digit " + std::to_string(digits->size()) +
             ": the 80 digits of a key on a disk stand together, with nothing between them";
    if (after < text.size()) return "text after the 80 digits of the key";
  }
  if (digits->size() != 2 * kQuestions)
    return std::to_string(digits->size()) +
           " digits after the title line; an answer key has 40 answers and 40 topics, 80 digits";
  int per_topic[4] = {0, 0, 0, 0};
  for (int q = 0; q < kQuestions; ++q) {
    // Question 1 has its answer at index 0 and its topic at index 40.
    char answer = (*digits)[static_cast<size_t>(q)];
    char topic = (*digits)[static_cast<size_t>(kQuestions + q)];
    if (answer < '1' || answer > '4')
      return "question " + std::to_string(q + 1) + " has answer " + answer + "; answers are 1 to 4";
    if (topic < '1' || topic > '3')
      return "question " + std::to_string(q + 1) + " has topic " + topic + "; topics are 1 to 3";
    ++per_topic[topic - '0'];
  }
  // Topics index per_topic directly, so slot 0 stays unused.
  for (int t = 1; t <= 3; ++t)
    if (per_topic[t] == 0)
      return "no question of Test " + std::to_string(test) + " has topic " + std::to_string(t) +
             "; every topic needs at least one";
  return "";
}

}  // namespace key_check
