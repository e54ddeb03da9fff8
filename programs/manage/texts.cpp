// The texts of the management menu: what the frame shows for this program.
#include "frame/program.h"

const char* const program_title = " SCIENCE MANAGEMENT SYSTEM - [Main Menu] ";

const char* const menu_items[5] = {
    " [ ]A. List/Print/Delete Students in SCIENCE TEST Files",
    " [ ]B. Save/Load SCIENCE Test Score Files",
    " [ ]C. Take SCIENCE TEST #1 from TEST DISK #1",
    " [ ]D. Take SCIENCE TEST #2 from TEST DISK #2",
    " [ ]E. EXIT MANAGEMENT SYSTEM",
};

// Each hint padded with blanks to 44 characters, then a line end.
const char* const hint_lines[2] = {
    "                                            \n",
    " <ESC> EXIT :  <F1> HELP                    \n",
};

const char* const help_file_name = "manage.hlp";
const char* const names_title = "";
