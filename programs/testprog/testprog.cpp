// as_mn1.exe and as_mn2.exe: the test program of a test disk. It takes a
// student through the 40 questions of the test, one digit answer each, and
// keeps the student's record "ss_act.dat" on the disk in the layout that
// listdel and saveload read.
//
// The record, as this program uses its fields:
//   name     the student's name, asked when the disk holds no record;
//   number1  the questions answered so far, 0..40; the test goes on with
//            the next one;
//   number2  the sittings: how often the student has started the test;
//   status   0 before the first answer, 1 while in progress, 8 when all 40
//            are answered;
//   slot     99 for a new student; otherwise the roster slot that saveload
//            wrote, kept as it is;
//   answers  the digit 1..4 given to each question, 0 where none is given yet.
// The record is written after the name and after every answer, so a student
// who leaves (ESC) or whose machine is switched off goes on from the last
// answer next time. Only a disk without a record, or one whose finished
// test has been saved as it stands (frame/saved.h), is a new student's: a
// finished test not saved since, and a record that is there but cannot be
// read or is damaged, are left as they are, and the student is sent to the
// teacher.
//
// The program holds its disk's lock for as long as it runs, so that no save
// or load of the disk from another terminal can write the record under it
// (nor it under them): a disk in use is told of, and tried again.
//
// TEST_INDEX, 0 for Test 1 and 1 for Test 2, picks the row of the test
// files table at build time; the program reads no command line.
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/window.h"
#include "frame/locking.h"
#include "frame/records.h"
#include "frame/roster.h"
#include "frame/saved.h"
#include "frame/screen.h"
#include "frame/startup.h"

#ifndef TEST_INDEX
#define TEST_INDEX 0
#endif

namespace {

constexpr int kTest = TEST_INDEX;
constexpr int16_t kQuestions = 40;
constexpr int16_t kNameMax = 22;  // the name line keeps its line end
constexpr int16_t kStatusStarted = 0;
constexpr int16_t kStatusInProgress = 1;
constexpr int16_t kStatusComplete = 8;

// Screen rows of window 0 (interior rows 0..22).
constexpr int16_t kStudentRow = 2;
constexpr int16_t kQuestionRow = 4;
constexpr int16_t kSheetRow = 7;      // four rows of ten answers
constexpr int16_t kSheetColumn = 4;
constexpr int16_t kCellWidth = 6;     // "nn:d" and two blanks
constexpr int16_t kAnswerRow = 13;
constexpr int16_t kHintRow = 21;

const char* const kHints[2] = {
    "                                                  \n",
    " <ESC> EXIT :  <1>-<4> ANSWER :  <UP> <DOWN> REVIEW\n",
};

const char kGiveToTeacher[] = "Give this disk to your teacher.";

const TestFiles& test = test_files[kTest];
char title[32];         // " ACT SCIENCE TEST #n "
char complete_line[40]; // "ACT SCIENCE TEST #n COMPLETE"

platform::DiskLock disk_lock{-1};

// Pre: the message window is made. Takes the lock of the disk in the drive,
// until it is had (ESC at the box ends the program).
void lock_the_disk() {
  if (platform::lock_covers_drive(&disk_lock)) return;
  platform::unlock_disk(&disk_lock);
  show_window(kMessageWindow);
  while (lock_or_tell(&disk_lock, kTestDiskLockWait) != platform::DiskLockResult::kLocked) {
  }
  close_window(kMessageWindow, 1);
}

// Writes the record, under the lock of the disk in the drive (taken again
// where the disk has been changed).
void save() {
  lock_the_disk();
  write_x(test.test_score_file, &score_record);
}

void put_at(int16_t n, int16_t row, int16_t col, const char* text, int16_t attribute) {
  window_xy(n, row, col);
  window_puts(n, text, attribute);
}

// The name as it stands in the message window, with its line end.
void put_student(int16_t row) {
  put_at(kMessageWindow, row, 4, "STUDENT: ", kAttrNormal);
  window_puts(kMessageWindow, score_record.name, kAttrMarker);
}

// Characters a name may hold: printable ASCII but the window manager's
// emphasis switches, which would vanish from every screen that shows it,
// and the letters of code page 437 that a national keyboard types: the
// accented letters 0x80..0x9A and 0xA0..0xA5, and the sharp s 0xE1 (not the
// currency signs, the box drawing or the Greek of mathematics).
bool name_char(uint8_t ch) {
  if (ch >= 0x80) return ch <= 0x9A || (ch >= 0xA0 && ch <= 0xA5) || ch == 0xE1;
  return ch >= 32 && ch <= 126 && ch != '{' && ch != '}' && ch != '@';
}

// A name begins with neither a blank nor "*": a roster line that begins
// with "*" is a free slot, whose student no program would show.
bool name_start(uint8_t ch) { return ch != ' ' && ch != '*'; }

// A record that is there but cannot be taken: the student is told, with
// the reason, and the program ends with the file left as it is.
[[noreturn]] void unreadable_record() {
  show_window(kMessageWindow);
  char line[48];
  std::snprintf(line, sizeof line, "ERROR reading ACT%sdisk", test.disk_title);
  const char* why = platform::disk_error();
  message_box_why(line, kAttrError, why[0] != 0 ? why : "ss_act.dat: a damaged record");
  leave_program(kExitFatal);
}

// Asks the name of a new student and starts a new record for it.
void new_student() {
  char name[kNameMax + 1] = {0};
  int16_t length = 0;
  show_window(kMessageWindow);
  clear_window(kMessageWindow);
  put_at(kMessageWindow, 0, 4, "NEW STUDENT: TYPE YOUR NAME", kAttrMarker);
  put_at(kMessageWindow, 4, 4, "<ENTER> ACCEPT :  <ESC> EXIT ", kAttrNormal);
  window_xy(kMessageWindow, 2, 4);
  for (;;) {
    uint16_t key = window_getche(kMessageWindow);
    uint8_t ch = key_ascii(key);
    if (ch == kKeyEsc) leave_program(kExitEsc);
    if (ch == kKeyEnter) {
      // Blanks at the end are dropped; a name of blanks only is no name.
      while (length > 0 && name[length - 1] == ' ') name[--length] = 0;
      if (length > 0) break;
      window_xy(kMessageWindow, 2, 4);
      for (int16_t i = 0; i < kNameMax; ++i) window_putchar(kMessageWindow, ' ', kAttrNormal);
      window_xy(kMessageWindow, 2, 4);
    } else if (ch == kKeyBackspace) {
      if (length == 0) continue;
      name[--length] = 0;
      window_xy(kMessageWindow, 2, static_cast<int16_t>(4 + length));
      window_putchar(kMessageWindow, ' ', kAttrNormal);
      window_xy(kMessageWindow, 2, static_cast<int16_t>(4 + length));
    } else if (name_char(ch) && length < kNameMax && (length > 0 || name_start(ch))) {
      name[length++] = static_cast<char>(ch);
      window_putchar(kMessageWindow, ch, kAttrNormal);
    }
  }
  close_window(kMessageWindow, 1);
  std::memset(&score_record, 0, sizeof score_record);
  std::snprintf(score_record.name, sizeof score_record.name, "%s\n", name);
  score_record.status = kStatusStarted;
  score_record.slot = kNewStudentSlot;
}

// A disk whose record is complete: the student may leave; the disk is
// given to a new student only once the record has been saved as it stands,
// so that no finished test the teacher has not got is replaced.
void complete_record() {
  bool saved = saved_as_it_stands(test, score_record);
  show_window(kMessageWindow);
  clear_window(kMessageWindow);
  put_at(kMessageWindow, 0, 4, complete_line, kAttrMarker);
  put_student(2);
  if (saved)
    put_at(kMessageWindow, 4, 4, "<N> NEW STUDENT :  <ESC> EXIT ", kAttrNormal);
  else {
    put_at(kMessageWindow, 3, 4, kGiveToTeacher, kAttrNormal);
    put_at(kMessageWindow, 4, 4, "<ESC> EXIT ", kAttrNormal);
  }
  for (;;) {
    uint8_t ch = key_ascii(window_getche(kFrameWindow));
    if (ch == kKeyEsc) leave_program(kExitEsc);
    if (saved && (ch == 'n' || ch == 'N')) break;
  }
  close_window(kMessageWindow, 1);
  new_student();
}

void draw_sheet(int16_t current) {
  for (int16_t q = 0; q < kQuestions; ++q) {
    char cell[8];
    int16_t given = score_record.answers[q];
    char answer = given >= 1 && given <= 9 ? static_cast<char>('0' + given) : '-';
    std::snprintf(cell, sizeof cell, "%2d:%c", q + 1, answer);
    int16_t row = static_cast<int16_t>(kSheetRow + q / 10);
    int16_t col = static_cast<int16_t>(kSheetColumn + kCellWidth * (q % 10));
    put_at(kFrameWindow, row, col, cell, q == current ? kAttrReverse : kAttrNormal);
  }
}

void draw_question(int16_t current) {
  char line[40];
  std::snprintf(line, sizeof line, "QUESTION %2d OF %d", current + 1, kQuestions);
  put_at(kFrameWindow, kQuestionRow, 4, line, kAttrHighlight);
  draw_sheet(current);
  put_at(kFrameWindow, kAnswerRow, 4, "YOUR ANSWER (1 TO 4) :  ", kAttrNormal);
  window_xy(kFrameWindow, kAnswerRow, 28);
}

void draw_test_screen() {
  clear_window(kFrameWindow);
  window_xy(kFrameWindow, kStudentRow, 4);
  window_puts(kFrameWindow, "STUDENT: ", kAttrNormal);
  window_puts(kFrameWindow, score_record.name, kAttrMarker);
  window_xy(kFrameWindow, kHintRow, 0);
  window_puts(kFrameWindow, kHints[0], kAttrNormal);
  window_puts(kFrameWindow, kHints[1], kAttrNormal);
}

// The questions, from the first one not answered yet. UP and DOWN go back
// over the answered questions and forward again; an answer moves on.
void take_test() {
  int16_t answered = score_record.number1;
  if (answered < 0) answered = 0;
  if (answered > kQuestions - 1) answered = kQuestions - 1;
  score_record.number1 = answered;
  ++score_record.number2;
  save();
  draw_test_screen();
  int16_t current = answered;
  for (;;) {
    draw_question(current);
    uint16_t key = window_getche(kFrameWindow);
    uint8_t ch = key_ascii(key);
    if (ch == 0) {
      if (key_scan(key) == kScanUp && current > 0) --current;
      if (key_scan(key) == kScanDown && current < score_record.number1) ++current;
      continue;
    }
    if (ch == kKeyEsc) leave_program(kExitEsc);
    if (ch < '1' || ch > '4') continue;
    score_record.answers[current] = static_cast<int16_t>(ch - '0');
    if (current == score_record.number1) ++score_record.number1;
    score_record.status = score_record.number1 == kQuestions ? kStatusComplete : kStatusInProgress;
    // The answer is marked on the sheet at once, and stays on the screen
    // while the disk keeps it; the next question comes only once the record
    // is written. A slow disk then never leaves a key without a sign, which
    // would have the student type it again into the next question.
    draw_sheet(current);
    save();
    if (score_record.status == kStatusComplete) return;
    ++current;
  }
}

void finish() {
  draw_sheet(-1);
  show_window(kMessageWindow);
  clear_window(kMessageWindow);
  put_at(kMessageWindow, 0, 4, complete_line, kAttrMarker);
  put_at(kMessageWindow, 2, 4, kGiveToTeacher, kAttrNormal);
  put_at(kMessageWindow, 3, 4, kContinuePrompt, kAttrNormal);
  wait_space_esc();
  leave_program(0);
}

}  // namespace

int main() {
  start_pc();
  std::snprintf(title, sizeof title, " ACT%s", test.disk_title);
  std::snprintf(complete_line, sizeof complete_line, "ACT%sCOMPLETE", test.disk_title);

  set_up_windows(title, "");

  lock_the_disk();
  switch (read_record_file(test.test_score_file, &score_record)) {
    case RecordRead::kMissing: new_student(); break;
    case RecordRead::kRead:
      if (record_complete(score_record)) complete_record();
      break;
    case RecordRead::kDamaged:
    case RecordRead::kUnreadable: unreadable_record();
  }
  take_test();
  finish();
}
