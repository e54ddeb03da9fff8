// The rules of an answer key file, for the tools that read one: the disk
// maker (a teacher's key, before it goes onto a disk) and the class report
// (the key on a disk, or a corrected one). It needs nothing of the programs.
#pragma once

#include <string>

namespace key_check {

constexpr int kQuestions = 40;
constexpr int kTitleMax = 22;  // the key's first line as the programs read it

enum class Form {
  // A teacher's key: blanks and line ends may stand between the digits.
  kTeacher,
  // The key as a disk holds it and the programs read it: the 80 digits
  // stand together right after the title line (a line end between them
  // would itself be read as an entry); only blanks and line ends may follow.
  kDisk,
};

// Checks a key file's text: a title line of at most 22 printable
// characters, then 40 answers 1 to 4 and the 40 questions' topics 1 to 3,
// each topic given to at least one question. Line ends may be LF or CR LF;
// a Ctrl-Z ends the text. Returns "" and sets *title (without its line end)
// and *digits (the 80 digits) when the key is whole; else what is wrong, in
// words that name the question or the count ("79 digits after the title
// line; ...").
std::string problem(const std::string& text, Form form, int test, std::string* title, std::string* digits);

}  // namespace key_check
