// saveload's two commands and what they share: the one current score record
// and answer key of the program, and the message box of every dialogue step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

struct Roster;

// The record last read (from a test disk by the save, from the management
// disk by the load) and the answer key last read; each read overwrites them.
extern ScoreRecord current_record;
extern AnswerKey answer_key;

// Save for test t (0 or 1), the management disk in the drive: the record of
// the test disk goes to the management disk, with the student's slot.
void save_command(int16_t t, Roster* roster);
// Load for test t (0 or 1), the management disk in the drive: a registered
// student's record goes onto a test disk, whose test program is started.
void load_command(int16_t t, Roster* roster);

// Pre: the message window is shown. Clears it, writes line at (0, 4) in the
// attribute and the key prompt at (3, 4), then waits for SPACE (ESC ends the
// program with status -99).
void message_box(const char* line, int16_t attribute);

// Joins the three pieces of a message line into out, cut to fit.
void compose_line(char* out, size_t size, const char* first, const char* title, const char* last);
