/*
 * Translates between CR LF on disk and LF in memory. Line and number reads all go through
 * text_getc, which hands out the one pushed character before it takes bytes from raw_getc. A
 * reader must be set up by text_open or text_open_bytes first. A writer goes through text_create,
 * then text_write, and the disk is not touched until text_replace or text_commit passes on the
 * gathered buffer.
 */
#include "frame/textfile.h"

#include <cstring>

#include "console/console.h"
#include "platform/platform.h"

namespace {

constexpr int kCtrlZ = 26;

int raw_getc(TextReader* reader) {
  int ch = std::fgetc(reader->file);
  if (ch == EOF && std::ferror(reader->file)) reader->failed = true;
  return ch;
}

}  // namespace

// Keeps the name and context pointers, not copies, so both must outlive the commit.
void text_create(TextWriter* writer, const char* name, const char* context, const platform::DataFile& data) {
  writer->name = name;
  writer->context = context;
  writer->data = data;
  writer->size = 0;
}

void text_write(TextWriter* writer, const char* text) {
  for (; *text != 0; ++text) {
    // Leaves room for a CR LF pair whatever the character, so the pair is never split at the
    // buffer's end.
    if (writer->size + 2 > sizeof writer->data_bytes) fatal(8, writer->context);
    if (*text == '\n') writer->data_bytes[writer->size++] = '\r';
    writer->data_bytes[writer->size++] = *text;
  }
}

platform::DiskWrite text_replace(TextWriter* writer) {
  return platform::replace_disk_file(writer->name, writer->data_bytes, writer->size, writer->data);
}

void text_failed(platform::DiskWrite result, const char* context, const char* reason) {
  fatal_about(result == platform::DiskWrite::kCannotOpen ? 7 : 8, context, reason);
}

void text_done(platform::DiskWrite result, const char* context) {
  if (result != platform::DiskWrite::kDone) text_failed(result, context, platform::disk_error());
}

void text_commit(TextWriter* writer) { text_done(text_replace(writer), writer->context); }

bool text_open(TextReader* reader, const char* name) {
  reader->opened = platform::open_disk_file(name, &reader->file);
  reader->at_end = false;
  reader->failed = false;
  reader->pushed = -1;
  return reader->file != nullptr;
}

void text_open_fatal(const TextReader* reader, const char* context) {
  fatal_about(reader->opened == platform::DiskOpen::kUnreadable ? 8 : 7, context, platform::disk_error());
}

bool text_open_bytes(TextReader* reader, const char* bytes, size_t size) {
  // A stream over no bytes at all is an empty file, not a failure.
  static char nothing = 0;
  reader->file = fmemopen(size == 0 ? &nothing : const_cast<char*>(bytes), size == 0 ? 1 : size, "rb");
  if (reader->file != nullptr && size == 0) std::fgetc(reader->file);
  reader->opened = reader->file != nullptr ? platform::DiskOpen::kOpened : platform::DiskOpen::kUnreadable;
  reader->at_end = false;
  reader->failed = false;
  reader->pushed = -1;
  return reader->file != nullptr;
}

void text_close(TextReader* reader) {
  if (reader->file != nullptr) std::fclose(reader->file);
  reader->file = nullptr;
}

int text_getc(TextReader* reader) {
  // Comes before the at_end test, so a character given back at the end of the file is still
  // delivered.
  if (reader->pushed >= 0) {
    int ch = reader->pushed;
    reader->pushed = -1;
    return ch;
  }
  if (reader->at_end) return EOF;
  int ch = raw_getc(reader);
  if (ch == '\r') {
    int next = raw_getc(reader);
    if (next == '\n') return '\n';
    // Goes back to the stream, not to pushed, so that it is translated in its turn: CR CR LF gives
    // CR, then LF.
    if (next != EOF) std::ungetc(next, reader->file);
    return '\r';
  }
  if (ch == EOF || ch == kCtrlZ) {
    reader->at_end = true;
    return EOF;
  }
  return ch;
}

void text_ungetc(TextReader* reader, int ch) {
  if (ch != EOF) reader->pushed = ch;
}

int text_getline(TextReader* reader, char* buffer, int size) {
  int n = 0;
  // Needs size of at least 1. The rest of a longer line is left for the next call.
  while (n < size - 1) {
    int ch = text_getc(reader);
    if (ch == EOF) break;
    buffer[n++] = static_cast<char>(ch);
    if (ch == '\n') break;
  }
  buffer[n] = 0;
  return n;
}

bool text_gets(TextReader* reader, char* buffer, int size) { return text_getline(reader, buffer, size) > 0; }

bool text_scan_int(TextReader* reader, int16_t* value) {
  int ch;
  do {
    ch = text_getc(reader);
  } while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f');
  bool negative = false;
  if (ch == '-' || ch == '+') {
    negative = ch == '-';
    ch = text_getc(reader);
  }
  if (ch < '0' || ch > '9') {
    // After a lone sign the sign stays consumed, and *value is left unset.
    text_ungetc(reader, ch);
    return false;
  }
  uint32_t magnitude = 0;
  while (ch >= '0' && ch <= '9') {
    magnitude = magnitude * 10u + static_cast<uint32_t>(ch - '0');
    // Masking at each digit also keeps the product within 32 bits: 70000 ends as 4464, 65535 as
    // -1.
    magnitude &= 0xFFFFu;  // a 16-bit field keeps the low 16 bits
    ch = text_getc(reader);
  }
  text_ungetc(reader, ch);
  uint16_t bits = static_cast<uint16_t>(negative ? (0x10000u - magnitude) & 0xFFFFu : magnitude);
  *value = static_cast<int16_t>(bits);
  return true;
}

int parse_int(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  // Stops taking digits once value reaches 100000, so it cannot overflow: "1234567" gives 123456.
  long value = 0;
  while (*text >= '0' && *text <= '9' && value < 100000) value = value * 10 + (*text++ - '0');
  return static_cast<int>(negative ? -value : value);
}
