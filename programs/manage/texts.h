// The texts of the management menu's commands: its disk prompts and the box
// of a program that cannot be started. A line built with a disk title joins
// the pieces as they are (the title begins and ends with a blank).
#pragma once

#include <cstddef>

inline constexpr size_t kMenuLineSize = 40;

// The programs of menu items A and B, on the management disk.
inline constexpr const char* kPrograms[2] = {"listdel.exe", "saveload.exe"};

inline constexpr char kPlaceManagementDisk[] = "Place MANAGEMENT disk in drive";
inline constexpr char kNotManagementDisk[] = "NOT a MANAGEMENT disk";
// Test disk prompt and complaint: the first piece, the test's disk title, the last.
inline constexpr char kPlaceTestDisk[] = "Place ACT";
inline constexpr char kPlaceTestDiskEnd[] = "disk in drive";
inline constexpr char kNotTestDisk[] = "NOT a ACT";
inline constexpr char kNotTestDiskEnd[] = "disk";
// Followed by the program's name.
inline constexpr char kCannotStart[] = "CANNOT START ";
