// The terminal's description from the terminfo database, behind plain
// calls: the one place that sees the terminfo headers, whose capability
// macros (lines, columns, clear_screen, bell, ...) would collide with the
// names of the rest of the system.
#pragma once

#include <string>

namespace platform {

// Loads the description of the terminal named by TERM for the terminal on
// the descriptor. False when TERM is unset or unknown.
bool terminfo_load(int fd);

// A string capability by its terminfo name ("cup", "smcup"); "" when the
// terminal lacks it.
std::string terminfo_string(const char* name);
// A numeric capability; -1 when the terminal lacks it.
int terminfo_number(const char* name);
// A boolean capability; false when the terminal lacks it.
bool terminfo_flag(const char* name);

// A parameterised capability (as terminfo_string gave it) with its
// parameters filled in; "" when the capability is "". The plain forms of
// most moves are filled in directly, the others by terminfo's tiparm.
std::string terminfo_apply(const std::string& capability, int p1, int p2 = 0);
// The same, always by tiparm (for the test that holds the two together).
std::string terminfo_apply_with_tiparm(const std::string& capability, int p1, int p2 = 0);

}  // namespace platform
