// The texts of listdel's commands: what the list, print and delete screens
// show, and the fixed lines of the printed score sheet. "\n" is one line-feed
// byte on the printer; no carriage return goes with it.
#pragma once

#include <string>

// ---- Screens -----------------------------------------------------------------
inline constexpr char kNoStudents[] = "NO STUDENTS on FILE";
inline constexpr char kPrinting[] = "P R I N T I N G";
// The picked student's slot was changed on the disk (from another terminal)
// while the delete screen showed it: nothing is deleted.
inline constexpr char kRosterChanged[] = "ROSTER CHANGED: NOT DELETED";

// Entry of hint_lines that the print prompt shows.
inline constexpr int kPrintHint = 4;

// ---- The sheet -----------------------------------------------------------------
inline constexpr char kSheetTop[] = "\n\n\n";
// By test 1 and 2: the heading, then its underline and an empty line.
inline constexpr const char* kSheetHeading[2] = {
    "   ACT SCIENCE TEST #1 SCORES\n",
    "   ACT SCIENCE TEST # 2 SCORES\n",
};
inline constexpr const char* kSheetUnderline[2] = {
    "   ==========================\n\n",
    "   ===========================\n\n",
};

// The underline has as many "=" as the heading has characters behind its
// three blanks.
constexpr bool underline_fits(int test) {
  return std::char_traits<char>::length(kSheetHeading[test]) + 1 ==
         std::char_traits<char>::length(kSheetUnderline[test]);
}
static_assert(underline_fits(0) && underline_fits(1));

// A line end on the sheet: a blank, then the line feed.
inline constexpr char kEnd[] = " \n";

// Both student blocks.
inline constexpr char kStudent[] = "   STUDENT:";
inline constexpr char kInProgress[] = "    Test in Progress";
inline constexpr char kStudentRule[] =
    "  ========================================================================";

// The complete-test block.
inline constexpr char kTotalQuestions[] = "   Total Questions         =  40\n";
inline constexpr char kQuestionsCorrect[] = "   Questions Correct       =  ";
inline constexpr char kQuestionsIncorrect[] = "   Questions Incorrect     =  ";
inline constexpr char kPercentCorrect[] = "   Percent Correct         =  ";
inline constexpr char kTopicHeader[] =
    "   TOPIC                                     QUESTIONS   CORRECT   PERCENT ";

// The class block.
inline constexpr char kClassAverage[] = "   CLASS AVERAGE ";
inline constexpr char kClassUnderline[] = "   =============";
inline constexpr char kStudentsInClass[] = "   Number of Students in Class =  ";
inline constexpr char kQuestionsOnTest[] = "   Questions on Test           =  40";
inline constexpr char kAverageCorrect[] = "   Average Correct             =  ";
inline constexpr char kAverageIncorrect[] = "   Average Incorrect           =  ";
inline constexpr char kAveragePercent[] = "   Average Percent Correct     =  ";
inline constexpr char kClassTopicHeader[] = "   TOPIC                                  AVERERGE PERCENT CORRECT";
inline constexpr char kClassRule[] = "=================================================================";

static_assert(sizeof kStudentRule - 1 == 2 + 72);
static_assert(sizeof kClassUnderline - 1 == 3 + 13);
static_assert(sizeof kClassRule - 1 == 65);
