// The program frame both programs share: start-up, the main menu, the help
// page, and the way out. Each program supplies its texts and run_command.
#pragma once

#include <cstdint>

struct Roster;

// Help lines 1..74 as read, each at most 74 characters with its line end.
// Row 0 is never filled.
struct HelpText {
  char rows[75][75];
};

// ---- Supplied by each program (its texts.cpp and commands) -----------------
extern const char* const program_title;
extern const char* const menu_items[5];
// Entries 0..3 (and 4 in listdel): the text blank-padded to the program's
// width, then a line end.
extern const char* const hint_lines[];
extern const char* const help_file_name;
extern const char* const names_title;  // title of the names window

// Pre: window 0 shows the menu, windows 1 and 9 are freshly made and not
// shown, the cursor is parked at window 0 (23, 77). Every path ends with
// close_window(0, 1).
void run_command(int16_t item, HelpText* help, Roster* roster);

// ---- The frame ---------------------------------------------------------------
// The whole program: start-up, then the main loop until the program ends.
int frame_main();

// The first steps of start-up: the PC switched on, the cursor shape set, the
// video mode checked (fatal 5 "main" unless 80-column text) and screen_base
// set from it. Also for the companion programs built on the frame.
void start_pc();

// The menu on window 0, hint lines from row hint_row + 1. Returns the item
// 0..4, or -99 for ESC.
int16_t menu_select(int16_t hint_row, HelpText* help);

void help_file(HelpText* help);
void show_help(HelpText* help);
