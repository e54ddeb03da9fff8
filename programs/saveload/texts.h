// The texts of saveload's commands: the lines of its message boxes and disk
// prompts. A line built from three pieces joins them as they are; the blanks
// between the words come from the pieces (each disk title begins and ends
// with a blank).
#pragma once

#include <cstddef>

// A composed message line, its terminating zero included.
constexpr size_t kMessageLineSize = 40;

// Test disk prompt and complaints: first piece, the test's disk title, last piece.
inline constexpr char kPlaceTest[] = "Place ACT";
inline constexpr char kPlaceTestEnd[] = "disk in drive";
inline constexpr char kNotTest[] = "NOT a ACT";
inline constexpr char kNotTestEnd[] = "disk";
inline constexpr char kErrorReadingTest[] = "ERROR reading ACT";
inline constexpr char kErrorReadingTestEnd[] = "disk";
// A test disk whose record carries a slot that is neither 99 nor 1..32.
inline constexpr char kBadSlot[] = "BAD SLOT on ACT";
inline constexpr char kBadSlotEnd[] = "disk";
// A test disk whose record's name begins with "*", as a free roster line does.
inline constexpr char kBadName[] = "BAD NAME on ACT";
inline constexpr char kBadNameEnd[] = "disk";

// Management disk prompt and complaint.
inline constexpr char kPlaceManagement[] = "Place MANAGEMENT disk back in drive ";
inline constexpr char kNotManagement[] = "NOT a MANAGEMENT disk";

inline constexpr char kDatabaseFull[] = "DATABASE FULL";
// The slot given to the student was taken on the management disk while the
// disks were changed; the test disk keeps its record, and its next save
// takes a free slot.
inline constexpr char kSlotTaken[] = "SLOT TAKEN: SAVE THIS DISK AGAIN";
// A file of the save (the slot's score file, the roster, the slot tokens)
// is another user's, planted where the folder does not let it be replaced:
// nothing is written on the management disk; the second line names it.
inline constexpr char kForeignFile[] = "FILE OF ANOTHER USER: NOTHING WRITTEN";
// The test disk holds a test that was never saved; the load would replace it.
inline constexpr char kUnsavedTest[] = "UNSAVED TEST on this disk";
// The test disk's record holds less of the test than the student's score
// file on the management disk: SPACE saves it anyway, ESC keeps the score file.
inline constexpr char kOlderTest[] = "OLDER TEST ON THIS DISK";
inline constexpr char kNoStudents[] = "NO STUDENTS on FILE";
inline constexpr char kErrorReadingStudent[] = "ERROR reading STUDENT file";

// The disk titles are 17 characters (" SCIENCE TEST #1 "); the longest line
// built with one, "Place ACT" + title + "disk in drive", has 39.
constexpr size_t kDiskTitleLength = 17;
static_assert(sizeof kPlaceTest - 1 + kDiskTitleLength + sizeof kPlaceTestEnd - 1 < kMessageLineSize);
static_assert(sizeof kErrorReadingTest - 1 + kDiskTitleLength + sizeof kErrorReadingTestEnd - 1 <
              kMessageLineSize);
static_assert(sizeof kBadSlot - 1 + kDiskTitleLength + sizeof kBadSlotEnd - 1 < kMessageLineSize);
static_assert(sizeof kBadName - 1 + kDiskTitleLength + sizeof kBadNameEnd - 1 < kMessageLineSize);
