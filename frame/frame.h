// The main menu both programs and the management menu share, and the main
// loop of listdel and saveload. What a program supplies for them is in
// frame/program.h.
#pragma once

#include <cstdint>

#include "frame/help.h"
#include "frame/program.h"

// The whole of listdel or saveload: start-up, then the main loop until the
// program ends. Item E replaces the program by "manage.exe"; items A to D
// (and E when that fails) go to run_command.
[[noreturn]] void frame_main();

// The screen of one pass of a main loop, then its menu: the windows set up
// (frame/screen.h), the five items drawn, menu_select. Returns the item
// 0..4; ESC closes the frame window, clears the screen and ends the program
// with status -99.
int16_t main_menu(HelpText* help);

// The menu on window 0, hint lines from row hint_row + 1. Returns the item
// 0..4, or -99 for ESC.
int16_t menu_select(int16_t hint_row, HelpText* help);
