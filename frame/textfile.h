// Text files as DOS keeps them: CR LF ends a line on disk, LF in memory; a
// CR not followed by LF stays; a Ctrl-Z byte ends the file. Files are opened
// by bare name in the current directory (the disk in the drive). On writing
// every LF becomes CR LF and no Ctrl-Z is written.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

struct TextReader {
  FILE* file;
  platform::DiskOpen opened;  // what text_open found
  bool at_end;     // the end of the file (or a Ctrl-Z) has been reached
  bool failed;     // a read error happened
  int pushed;      // one character given back, or -1
};

// Opens name for reading; false when it cannot be opened (reader->opened
// then says whether it is missing, refused or unreadable, and
// platform::disk_error() why). The whole file is read at once, so that a
// read error shows here, as an unreadable file.
bool text_open(TextReader* reader, const char* name);
// Ends the program for a file text_open could not open: fatal 8 ("I/O
// error") when it is there but cannot be read, else fatal 7 ("can't open
// file"), with the context and a line naming the file and the reason.
[[noreturn]] void text_open_fatal(const TextReader* reader, const char* context);
void text_close(TextReader* reader);
// Opens bytes already read (a file read once by its caller) as a reader of
// the same text; false only when memory runs out. The bytes must stay until
// text_close.
bool text_open_bytes(TextReader* reader, const char* bytes, size_t size);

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

// A text file being written. The new contents are gathered whole, then
// replace the old file at once (platform::replace_disk_file): a failure or a
// kill at any instant leaves the old file or the new one, each whole. The
// files of this system are small; a text beyond the buffer is an I/O error.
struct TextWriter {
  const char* name;
  const char* context;  // the writer's context for fatal
  platform::DataFile data;  // for a file of the disk's own data
  size_t size;
  char data_bytes[8192];
};

// Starts the new contents of name (a file of the disk's own data with the
// rules of data: platform.h).
void text_create(TextWriter* writer, const char* name, const char* context, const platform::DataFile& data = {});
// Adds text, each LF as CR LF.
void text_write(TextWriter* writer, const char* text);
// Replaces the file with the text. A file that takes no writing ends the
// program with fatal 7 ("can't open file"), any other failure with fatal 8
// ("I/O error"), both with the writer's context and a line with the file
// and the reason; the old file is then as it was.
void text_commit(TextWriter* writer);
// The same, the result returned instead (platform::disk_error() says why it
// failed), for a caller that takes back what it wrote before it ends the
// program with text_failed.
platform::DiskWrite text_replace(TextWriter* writer);
// Ends the program for a write that failed as text_commit does, with the
// reason as it was given.
[[noreturn]] void text_failed(platform::DiskWrite result, const char* context, const char* reason);
// Returns when the write was done; else ends the program as text_commit
// does, with platform::disk_error() for the reason.
void text_done(platform::DiskWrite result, const char* context);

// Parses a decimal integer from text the way atoi does: blanks skipped, an
// optional sign, digits; 0 when none.
int parse_int(const char* text);
