// Text files as DOS keeps them: CR LF ends a line on disk, LF in memory; a
// CR not followed by LF stays; a Ctrl-Z byte ends the file. Files are opened
// by bare name in the current directory (the disk in the drive). On writing
// every LF becomes CR LF and no Ctrl-Z is written.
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
// As text_gets, returning the number of characters read (0 when nothing
// could be read). A zero byte read from the file counts as a character, so
// the count can pass the text's length.
int text_getline(TextReader* reader, char* buffer, int size);

// Reads a decimal integer as a formatted read of "%d" does: white space
// (line ends included) skipped, an optional sign, the digits. Returns false
// when no number stands there; the characters looked at stay consumed, as
// with the C library.
bool text_scan_int(TextReader* reader, int16_t* value);

// A text file being written. The new contents go to a file of their own
// beside the old one (".<name>.tmp<pid>" in the same folder), which is
// flushed, synced and renamed over the old name when complete: a failure or a
// crash while writing leaves the old file whole.
struct TextWriter {
  FILE* file;
  const char* context;  // the writer's context for fatal
  char target[4096];    // the name the complete file gets
  char temp[4200];      // the file being written
};

// Creates the new file for name. When a file of that name could not be opened
// for writing, or the new file cannot be created: fatal 7 ("can't open
// file") with context.
void text_create(TextWriter* writer, const char* name, const char* context);
// Writes text, each LF as CR LF. A failed write removes the new file and
// ends the program: fatal 8 ("I/O error") with the writer's context.
void text_write(TextWriter* writer, const char* text);
// Flushes, syncs and closes the new file, renames it over the old name and
// syncs the folder. Any failure before the rename removes the new file and
// ends the program with fatal 8; the old file is then untouched.
void text_commit(TextWriter* writer);

// Parses a decimal integer from text the way atoi does: blanks skipped, an
// optional sign, digits; 0 when none.
int parse_int(const char* text);
