// What a program built on the frame supplies: its texts and its command
// handler. The frame's core (start-up, data files, rosters, slots, text
// files, the shared windows and message box) needs none of this; the parts
// below need exactly what their section lists, so a program supplies the
// sections of the parts it uses.
#pragma once

#include <cstdint>

struct HelpText;
struct Roster;

// ---- For the main menu and the help page (frame/frame.h, frame/help.h) -----
// The frame window's title, centred on row 0.
extern const char* const program_title;
// The five items, " [ ]A. ..." to " [ ]E. ...".
extern const char* const menu_items[5];
// The key hints of the bottom line, each blank-padded to the program's width
// and ended by a line end: 0 a blank line and 1 " <ESC> EXIT :  <F1> HELP"
// for the menu; 2 and 3 for the picker (below); further entries are the
// program's own.
extern const char* const hint_lines[];
// The help file, by bare name on the disk in the drive.
extern const char* const help_file_name;
// The names window's title.
extern const char* const names_title;

// ---- For frame_main, the main loop of listdel and saveload -----------------
// The command of menu item 0..3 (and of item 4 when "manage.exe" could not
// be started). Pre: window 0 shows the menu, windows 1 and 9 are freshly
// made and not shown, the cursor is parked at window 0 (23, 77). Every path
// ends with close_window(0, 1).
void run_command(int16_t item, HelpText* help, Roster* roster);

// ---- For the roster grid and the picker (frame/picker.h) ------------------
// The column header on row 0 of the names window.
extern const char* const names_header;
// The names window column of the right column's marker field.
extern const int16_t names_right_column;
// hint_lines entries 2 (" <ESC> EXIT :  ARROW KEYS to Postion to NAME") and
// 3 (" <ENTER> to Make SELECTION"), shown under the grid by the picker.
