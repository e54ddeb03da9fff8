// The texts of the management menu: what the frame shows for this program.
#include "frame/frame.h"
#include "frame/picker.h"

const char* const program_title = " SCIENCE MANAGEMENT SYSTEM - [Main Menu] ";

const char* const menu_items[5] = {
    " [ ]A. List/Print/Delete Students in SCIENCE TEST Files",
    " [ ]B. Save/Load SCIENCE Test Score Files",
    " [ ]C. Take SCIENCE TEST #1 from TEST DISK #1",
    " [ ]D. Take SCIENCE TEST #2 from TEST DISK #2",
    " [ ]E. EXIT MANAGEMENT SYSTEM",
};

// Each hint padded with blanks to 44 characters, then a line end; the menu
// uses entries 0 and 1.
const char* const hint_lines[4] = {
    "                                            \n",
    " <ESC> EXIT :  <F1> HELP                    \n",
    " <ESC> EXIT :  ARROW KEYS to Postion to NAME\n",
    " <ENTER> to Make SELECTION                  \n",
};

const char* const help_file_name = "manage.hlp";
const char* const names_title = "";

// The menu shows no roster grid; the frame library's grid still wants its
// layout.
const char* const names_header = "";
const int16_t names_right_column = 38;
