// The compiled terminfo format, as the terminfo database (ncurses' tic)
// stores a terminal's description: pure functions over bytes, for the
// terminal backend to read one entry at start-up without a library.
//
// An entry (term(5)) is a header of six little-endian 16-bit counts (magic,
// names size, booleans, numbers, strings, string table size), the names,
// one byte per boolean, a pad byte to an even offset, the numbers (16 bits,
// or 32 bits under the second magic number), one 16-bit offset per string
// into the string table, and the string table. An extended section of
// user-defined capabilities may follow; the system uses none of them.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Where an entry's sections lie within its bytes.
struct TerminfoEntry {
  std::string bytes;
  size_t flags_at = 0, flag_count = 0;
  size_t numbers_at = 0, number_count = 0, number_size = 2;
  size_t offsets_at = 0, string_count = 0;
  size_t table_at = 0, table_size = 0;
};

// The largest entry terminfo readers take; bytes past it are not read.
constexpr size_t kTerminfoMaxEntry = 32768;

// Lays out an entry's bytes; false (and entry left empty) when they are
// not a whole compiled entry: a wrong magic number, a negative count, or a
// section cut short.
bool terminfo_decode(std::string bytes, TerminfoEntry& entry);

// A capability by its index in the standard order of its kind. Absent and
// cancelled capabilities, and indexes past the entry's counts, read as
// false, -1 and "" (a string whose offset lies outside the table or that
// has no terminating NUL is absent too).
bool terminfo_entry_flag(const TerminfoEntry& entry, int index);
int terminfo_entry_number(const TerminfoEntry& entry, int index);
std::string terminfo_entry_string(const TerminfoEntry& entry, int index);

// The variables %PA..%PZ of one terminal, which keep their values from one
// filled-in string to the next.
struct TerminfoVariables {
  int kept[26] = {};
};

// A parameterised string with its numeric parameters filled in, as
// terminfo's tparm fills them: %p1..%p9 (parameters past the second are
// 0), %d %o %x %X %c %s with printf's flags, width and precision, %l, %i,
// constants %'c' and %{n}, the arithmetic, bit, logic and comparison
// operators, %P and %g variables (a-z for this call, A-Z in `variables`),
// and %? %t %e %; conditions. A popped string is "" and a popped
// number 0 when the stack is empty; a %c of 0 sends 0200, as tparm does,
// and the string ends at any other NUL (a %c of 256).
std::string terminfo_fill(const std::string& capability, int p1, int p2, TerminfoVariables& variables);

// The string without the padding marks "$<5>", "$<2*/>" that tputs would
// turn into delays: the bytes go straight to the terminal, and a terminal
// emulator needs no delays.
std::string terminfo_without_padding(std::string value);

}  // namespace platform
