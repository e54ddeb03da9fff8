#include "frame/textfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/console.h"

namespace {

constexpr int kCtrlZ = 26;

int raw_getc(TextReader* reader) {
  int ch = std::fgetc(reader->file);
  if (ch == EOF && std::ferror(reader->file)) reader->failed = true;
  return ch;
}

// Gives up on the new file and ends the program; the old file stays as it was.
[[noreturn]] void abandon(TextWriter* writer) {
  if (writer->file != nullptr) std::fclose(writer->file);
  writer->file = nullptr;
  unlink(writer->temp);
  fatal(8, writer->context);
}

// The file a write to name reaches: name itself, or where a symbolic link of
// that name points, so that the link stays a link.
void resolve_target(TextWriter* writer, const char* name) {
  std::snprintf(writer->target, sizeof writer->target, "%s", name);
  struct stat link;
  char real[PATH_MAX];
  if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode) && realpath(name, real) != nullptr)
    std::snprintf(writer->target, sizeof writer->target, "%s", real);
}

// The folder part of the target ("." for a bare name), into folder.
void folder_of(const char* target, char* folder, size_t size) {
  const char* slash = std::strrchr(target, '/');
  if (slash == nullptr)
    std::snprintf(folder, size, ".");
  else if (slash == target)
    std::snprintf(folder, size, "/");
  else
    std::snprintf(folder, size, "%.*s", static_cast<int>(slash - target), target);
}

}  // namespace

void text_create(TextWriter* writer, const char* name, const char* context) {
  writer->file = nullptr;
  writer->context = context;
  resolve_target(writer, name);
  const char* slash = std::strrchr(writer->target, '/');
  const char* base = slash != nullptr ? slash + 1 : writer->target;
  std::snprintf(writer->temp, sizeof writer->temp, "%.*s.%s.tmp%ld",
                static_cast<int>(base - writer->target), writer->target, base, static_cast<long>(getpid()));
  // Where opening the old file for writing would fail, replacing it fails too.
  struct stat old;
  bool exists = stat(writer->target, &old) == 0;
  if (exists && (!S_ISREG(old.st_mode) || access(writer->target, W_OK) != 0)) fatal(7, context);
  int fd = open(writer->temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fatal(7, context);
  if (exists) (void)fchmod(fd, old.st_mode & 07777);
  writer->file = fdopen(fd, "wb");
  if (writer->file == nullptr) {
    close(fd);
    unlink(writer->temp);
    fatal(7, context);
  }
}

void text_write(TextWriter* writer, const char* text) {
  for (; *text != 0; ++text) {
    if (*text == '\n' && std::fputc('\r', writer->file) == EOF) abandon(writer);
    if (std::fputc(static_cast<unsigned char>(*text), writer->file) == EOF) abandon(writer);
  }
}

void text_commit(TextWriter* writer) {
  if (std::fflush(writer->file) != 0) abandon(writer);
  if (fsync(fileno(writer->file)) != 0) abandon(writer);
  int closed = std::fclose(writer->file);
  writer->file = nullptr;
  if (closed != 0) abandon(writer);
  if (std::rename(writer->temp, writer->target) != 0) abandon(writer);
  // The rename itself reaches the disk with the folder. A file system that
  // cannot sync a folder (EINVAL) has nothing more to do.
  char folder[4096];
  folder_of(writer->target, folder, sizeof folder);
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  int synced = fsync(dir);
  int error = errno;
  close(dir);
  if (synced != 0 && error != EINVAL) fatal(8, writer->context);
}

bool text_open(TextReader* reader, const char* name) {
  reader->file = std::fopen(name, "rb");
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
    text_ungetc(reader, ch);
    return false;
  }
  uint32_t magnitude = 0;
  while (ch >= '0' && ch <= '9') {
    magnitude = magnitude * 10u + static_cast<uint32_t>(ch - '0');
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
  long value = 0;
  while (*text >= '0' && *text <= '9' && value < 100000) value = value * 10 + (*text++ - '0');
  return static_cast<int>(negative ? -value : value);
}
