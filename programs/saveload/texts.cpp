// The texts of saveload: what the frame and the grid show for this program.
#include "frame/program.h"

const char* const program_title = " SCIENCE MANAGEMENT FUNCTIONS - [Save & Load Files] ";

const char* const menu_items[5] = {
    " [ ]A. Save SCIENCE Test 1 Score File to MANAGEMENT DISK",
    " [ ]B. Save SCIENCE Test 2 Score File to MANAGEMENT DISK",
    " [ ]C. Load SCIENCE Test 1 Score File to TEST DISK #1",
    " [ ]D. Load SCIENCE Test 2 Score File to TEST DISK #2",
    " [ ]E. MANAGEMENT SYSTEM MENU",
};

// Each hint padded with blanks to 45 characters, then a line end.
const char* const hint_lines[4] = {
    "                                             \n",
    " <ESC> EXIT :  <F1> HELP                     \n",
    " <ESC> EXIT :  ARROW KEYS to Postion to NAME \n",
    " <ENTER> to Make SELECTION                   \n",
};

const char* const help_file_name = "mang1.hlp";
const char* const names_title = " STUDENTS ";

const char* const names_header = "         NAMES                                    NAMES";
const int16_t names_right_column = 41;
