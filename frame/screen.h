// The screen every program of the PC shares: the windows of one pass of a
// main loop, and the message box of every dialogue step.
#pragma once

#include <cstdint>

// The key prompt of every message box and of every other wait for SPACE or
// ESC (wait_space_esc).
inline constexpr char kContinuePrompt[] = "<SPACE BAR> CONTINUE :  <ESC> EXIT ";

// The screen of a pass of a main loop: cleared, the cursor home, the frame
// window (title), the names window (names_title) and the message window
// defined afresh in the layout every program shares; the frame window shown
// and cleared. The titles are kept by reference: pass constant strings.
void set_up_windows(const char* title, const char* names_title);

// Ends the program from its frame window: the window closed, the screen
// cleared, then exit with status.
[[noreturn]] void leave_program(int status);

// Pre: the message window is shown. Clears it, writes line at (0, column)
// in the attribute and the key prompt at (3, 4), then waits for SPACE (ESC
// ends the program with status -99). The message window stays shown.
void message_box(const char* line, int16_t attribute, int16_t column = 4);

// The same with a second line, the reason (as much of it as fits the row),
// at (1, 4) in the normal attribute; an empty reason shows none.
void message_box_why(const char* line, int16_t attribute, const char* why);

// The label of a student's name in a message box.
inline constexpr char kStudentLabel[] = "STUDENT: ";

// Pre: the message window is shown. A box that names a student: the line at
// (0, 4) and the name after "STUDENT: " at (2, 4), both in the attribute,
// the key prompt at (4, 4); SPACE goes on, ESC ends the program.
void student_box(const char* line, int16_t attribute, const char* name);

// Pre: the message window is shown. Asks for a disk until one with the label
// file is in the drive: the prompt (place, in the marker attribute), and,
// while the label file cannot be opened, the complaint (wrong, in the error
// attribute) and the prompt again. A student's name, when given, is named
// on the prompt as student_box does.
void ask_for_disk(const char* place, const char* wrong, const char* label, const char* student = nullptr);

// A message box in a message window of its own: shown, the box, then
// closed with its buffer given back.
void show_message(const char* line, int16_t attribute, int16_t column = 4);
