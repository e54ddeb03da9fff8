// The texts of listdel: what the frame and the grid show for this program.
#include "frame/program.h"

const char* const program_title = " SCIENCE MANAGEMENT FUNCTIONS - [List & Delete Students] ";

const char* const menu_items[5] = {
    " [ ]A. List/Print Students in SCIENCE TEST #1 File",
    " [ ]B. List/Print Students in SCIENCE TEST #2 File",
    " [ ]C. Delete Student from SCIENCE TEST #1 File",
    " [ ]D. Delete Student from SCIENCE TEST #2 File",
    " [ ]E. MANAGEMENT SYSTEM MENU",
};

// Each hint padded with blanks to 44 characters, then a line end.
const char* const hint_lines[5] = {
    "                                            \n",
    " <ESC> EXIT :  <F1> HELP                    \n",
    " <ESC> EXIT :  ARROW KEYS to Postion to NAME\n",
    " <ENTER> to Make SELECTION                  \n",
    " <ESC> EXIT :  <F9> PRINT                   \n",
};

const char* const help_file_name = "mang2.hlp";
const char* const names_title = "";

const char* const names_header = "    NAMES                                 NAMES";
const int16_t names_right_column = 38;
