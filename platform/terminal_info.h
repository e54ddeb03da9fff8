// The terminal's description and its locale, set up once at start-up for
// the terminal backend: the entry named by TERM, read straight from the
// terminfo database's files (terminfo_format.h decodes it) so that the
// programs load no terminal library, and turned into the record of
// capabilities the renderer draws with.
#pragma once

#include <string>

#include "platform/charset.h"
#include "platform/keydecode.h"
#include "platform/terminfo_format.h"

namespace platform {

// Loads the description of the terminal named by TERM, from the first
// folder of the database that holds it (see terminal_info.cpp for the
// order). False when TERM is unset or unknown.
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

// Whether TERM names the terminal as xterm's or compatible with it
// ("xterm", "xterm-256color"): such a terminal takes xterm's own sequences
// that terminfo does not describe (the window's title, its size).
bool term_is_xterm();

// Whether TERM names a terminal known to keep a stack of window titles
// (xterm's, tmux, kitty, alacritty), so that the title it had comes back
// at the end.
bool term_keeps_titles();

// What the terminal can do, as its terminfo description says. The
// parameterised strings are filled in when used (terminfo_fill, with the
// terminal's own variables). setaf and setab hold each colour's string; one
// left empty is filled in from setaf_form or setab_form at its first use,
// with the colour in the terminal's order (or the PC's, with the old setf
// and setb forms).
struct Capabilities {
  std::string cup, clear, sgr0, bold, blink, rev, smul, el;
  std::string smcup, rmcup, smkx, rmkx, civis, cnorm;
  std::string smacs, rmacs, enacs, acsc;     // line drawing
  std::string cud1, cuu1, cuf1, cub1, cr;
  std::string cud, cuu, cuf, cub, hpa, vpa;  // parameterised
  std::string setaf[16];                     // by terminal colour
  std::string setab[8];
  std::string setaf_form, setab_form;
  bool setaf_in_pc_order = false, setab_in_pc_order = false;
  bool auto_margins = false;
  bool eat_newline_glitch = false;
  int colors = 0;  // 0 when the terminal has no colours to use
  // The window's title: its text goes between these ("" when the terminal
  // has no title to set, or none that could be put back); with title_stack
  // the title the terminal had is kept on its stack of titles and put back
  // at the end, else title_off takes the status line away at the end.
  std::string title_start, title_end;
  bool title_stack = false;
  std::string title_off;
  TerminfoVariables variables;  // %PA..%PZ, kept from one filled-in string to the next
};

// The capabilities of the terminal whose description terminfo_load loaded.
// A generic or hard-copy terminal gets none: no cursor addressing.
Capabilities terminal_capabilities();

// The character set of the locale the environment names (LC_ALL, LC_CTYPE,
// LANG).
Charset locale_charset();

// The keys of the loaded terminal in that character set: its own function
// key strings with it.
TerminalKeys terminal_keys(const Charset& charset);

}  // namespace platform
