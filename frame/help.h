// The help page: the program's help file, read once at start-up into the
// help buffer, shown on F1 in the help window.
#pragma once

// Help lines 1..74 as read, each at most 74 characters with its line end.
// Row 0 is never filled.
struct HelpText {
  char rows[75][75];
};

// Fills the help buffer from help_file_name (frame/program.h): fatal 7
// "HELP_FILE" when it cannot be opened, fatal 8 on a read error, each with
// a line naming the file and the reason.
void help_file(HelpText* help);
// Shows the page the help file's control line names, until SPACE.
void show_help(HelpText* help);
