// The terminal's description from the terminfo database, behind plain
// calls. The entry named by TERM is read once, at start-up, straight from
// the database's files (terminfo_format.h decodes it), so that the programs
// load no terminal library.
#pragma once

#include <string>

namespace platform {

// Loads the description of the terminal named by TERM, from the first
// folder of the database that holds it (see terminal_info.cpp for the
// order). False when TERM is unset, unknown, or names a generic or
// hard-copy terminal.
bool terminfo_load();

// A capability by its terminfo name ("cup", "smcup"), one of those the
// system uses (the table in terminal_info.cpp). A string is "" when the
// terminal lacks it, padding marks left out.
std::string terminfo_string(const char* name);
// A numeric capability; -1 when the terminal lacks it. "lines" and "cols"
// are the screen's size for a terminal that cannot tell it: LINES and
// COLUMNS when set, else the description's, else 24 and 80.
int terminfo_number(const char* name);
// A boolean capability; false when the terminal lacks it.
bool terminfo_flag(const char* name);

// A parameterised capability (as terminfo_string gave it) with its
// parameters filled in (terminfo_fill); "" when the capability is "".
std::string terminfo_apply(const std::string& capability, int p1, int p2 = 0);

}  // namespace platform
