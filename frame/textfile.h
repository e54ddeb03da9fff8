// Text files as DOS keeps them: CR LF ends a line on disk, LF in memory; a
// CR not followed by LF stays; a Ctrl-Z byte ends the file. Files are opened
// by bare name in the current directory (the disk in the drive).
#pragma once

#include <cstdint>
#include <cstdio>

struct TextReader {
  FILE* file;
  bool at_end;     // the end of the file (or a Ctrl-Z) has been reached
  bool failed;     // a read error happened
  int pushed;      // one character given back, or -1
};

// Opens name for reading; false when it cannot be opened.
bool text_open(TextReader* reader, const char* name);
void text_close(TextReader* reader);

// Returns the next character after translation, or EOF at the end of the
// file, at a Ctrl-Z, or on a read error.
int text_getc(TextReader* reader);
void text_ungetc(TextReader* reader, int ch);

// Reads at most size - 1 characters into buffer, stopping after a line end;
// always zero-terminates. Returns false when nothing at all could be read.
bool text_gets(TextReader* reader, char* buffer, int size);

// Reads a decimal integer as a formatted read of "%d" does: white space
// (line ends included) skipped, an optional sign, the digits. Returns false
// when no number stands there; the characters looked at stay consumed, as
// with the C library.
bool text_scan_int(TextReader* reader, int16_t* value);

// Parses a decimal integer from text the way atoi does: blanks skipped, an
// optional sign, digits; 0 when none.
int parse_int(const char* text);
