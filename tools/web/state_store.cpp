/*
 * Turns the class's state into lines of text and back, and keeps that text in a private file.
 * write_state encodes and hands the text to write_private_file; read_state takes it from
 * read_private_file, which checks the file's owner and mode, and decodes it. Strings go as hex, so
 * no space or newline in a name or a sheet can break a line into wrong fields. A sheet belongs to
 * the session line last before it, so the order of lines matters. The closing "end" line shows
 * that the text is whole.
 */
#include "tools/web/state_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace web {

namespace {

// Twenty sheets of up to 4 MiB for each of a few teacher sessions, as hex.
constexpr size_t kStateMax = 512u << 20;
// A file with another first line is refused whole, so changing this text makes the kept files
// unreadable.
const char kFirstLine[] = "sciscore-web state 1";

// "A1" becomes "4131". An empty string becomes "-", since fields_of would skip an empty field and
// shift those after it.
std::string hex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  // One byte more for the NUL that sodium_bin2hex writes, taken off again below.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  out.pop_back();
  return out;
}

bool unhex(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2 != 0) return false;
  bytes->resize(text.size() / 2);
  size_t n = 0;
  const char* end = nullptr;
  // sodium_hex2bin can stop at a character that is not hex and still return 0, so the length and
  // the end reached are checked too.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes->data()), bytes->size(), text.data(), text.size(),
                     nullptr, &n, &end) != 0 ||
      n != bytes->size() || end != text.data() + text.size())
    return false;
  return true;
}

// Digits only, so no sign. Eighteen of them always fit in an int64_t, and stoll cannot throw.
bool number(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stoll(text);
  return true;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

}  // namespace

std::string state_file_in(const std::string& home) { return home + "/.sciscore-web-state"; }

std::string encode_state(const StoredState& state) {
  std::string out = std::string(kFirstLine) + "\n";
  for (const auto& [name, code] : state.codes) out += "code " + hex(name) + " " + hex(code) + "\n";
  for (const StoredSession& s : state.sessions) {
    out += "session " + hex(s.key) + " " + (s.teacher ? "teacher" : "station") + " " + hex(s.station) + " " +
           std::to_string(s.expires) + " " + std::to_string(s.next_sheet) + "\n";
    for (const Sheet& sheet : s.sheets) {
      std::string blocks;
      // Offsets 0 and 120 become "0,120"; a sheet without any gets "-", so that the line keeps its
      // six fields.
      for (size_t b : sheet.blocks) blocks += (blocks.empty() ? "" : ",") + std::to_string(b);
      out += "sheet " + std::to_string(sheet.id) + " " + hex(sheet.title) + " " + hex(sheet.when) + " " +
             (blocks.empty() ? "-" : blocks) + " " + hex(sheet.bytes) + "\n";
    }
  }
  return out + "end\n";
}

bool decode_state(const std::string& text, StoredState* state, std::string* error) {
  *state = StoredState{};
  std::istringstream in(text);
  std::string line;
  int n = 0;
  bool ended = false;
  // Empties the state as well, so a caller never gets the part read before the fault.
  auto fault = [&](const char* why) {
    *error = "line " + std::to_string(n) + ": " + why;
    *state = StoredState{};
    return false;
  };
  while (std::getline(in, line)) {
    ++n;
    if (n == 1) {
      if (line != kFirstLine) return fault("not a state file of this server");
      continue;
    }
    // Even an empty line after "end" is a fault.
    if (ended) return fault("more after the end");
    std::vector<std::string> f = fields_of(line);
    if (f.size() == 1 && f[0] == "end") {
      ended = true;
    } else if (f.size() == 3 && f[0] == "code") {
      std::string name, code;
      if (!unhex(f[1], &name) || !unhex(f[2], &code) || name.empty() || code.empty()) return fault("a broken code");
      state->codes[name] = code;
    } else if (f.size() == 6 && f[0] == "session") {
      StoredSession s;
      int64_t expires, next;
      if (!unhex(f[1], &s.key) || s.key.size() != 32 || (f[2] != "teacher" && f[2] != "station") ||
          !unhex(f[3], &s.station) || !number(f[4], &expires) || !number(f[5], &next) || next < 1)
        return fault("a broken session");
      s.teacher = f[2] == "teacher";
      // A teacher's session must have no station, and a station's must name one.
      if (s.teacher != s.station.empty()) return fault("a broken session");
      s.expires = expires;
      s.next_sheet = static_cast<uint64_t>(next);
      state->sessions.push_back(std::move(s));
    } else if (f.size() == 6 && f[0] == "sheet") {
      if (state->sessions.empty() || !state->sessions.back().teacher) return fault("a sheet of no teacher's session");
      Sheet sheet{};
      int64_t id;
      if (!number(f[1], &id) || !unhex(f[2], &sheet.title) || !unhex(f[3], &sheet.when) ||
          !unhex(f[5], &sheet.bytes))
        return fault("a broken sheet");
      sheet.id = static_cast<uint64_t>(id);
      if (f[4] != "-") {
        std::istringstream blocks(f[4]);
        for (std::string b; std::getline(blocks, b, ',');) {
          int64_t at;
          // Checked against the sheet's bytes, decoded just above. An offset equal to the length
          // is allowed: with 3 bytes, 3 passes and 4 does not.
          if (!number(b, &at) || static_cast<uint64_t>(at) > sheet.bytes.size()) return fault("a broken sheet");
          sheet.blocks.push_back(static_cast<size_t>(at));
        }
      }
      state->sessions.back().sheets.push_back(std::move(sheet));
    } else {
      return fault("not a line of a state file");
    }
  }
  if (n == 0) return fault("empty");
  // A file cut between two lines has only good lines; the missing "end" gives it away.
  if (!ended) return fault("cut short");
  return true;
}

bool write_private_file(const std::string& path, const std::string& bytes, std::string* error) {
  // A new name no one else can have put there first (a sticky folder's
  // other users cannot plant it, nor hold it).
  unsigned char random[8];
  randombytes_buf(random, sizeof random);
  std::string temporary = path + "." + hex(std::string(reinterpret_cast<char*>(random), sizeof random)) + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  bool done = true;
  // write may take only part of the bytes, so it goes on from where it stopped; an interrupted
  // call is tried again.
  for (size_t at = 0; done && at < bytes.size();) {
    ssize_t w = write(fd, bytes.data() + at, bytes.size() - at);
    if (w < 0 && errno == EINTR) continue;
    done = w > 0;
    if (done) at += static_cast<size_t>(w);
  }
  // Synced before the rename: otherwise a crash could leave the real name on a file whose bytes
  // never reached the disk.
  done = done && fsync(fd) == 0;
  // Kept now, as close and unlink may change errno.
  int saved = errno;
  if (close(fd) != 0) done = false;
  // The rename replaces the old file in one step; until then a failure leaves it untouched, and
  // only the temporary file is removed.
  if (done && rename(temporary.c_str(), path.c_str()) != 0) {
    saved = errno;
    done = false;
  }
  if (!done) {
    unlink(temporary.c_str());
    *error = path + ": " + std::strerror(saved);
    return false;
  }
  // The new name reaches the disk with the folder.
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  // A path without a slash means the current folder. A failure here is not reported, as the new
  // file is already in place.
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool read_private_file(const std::string& path, size_t max, std::string* bytes, bool* missing, std::string* error) {
  *missing = false;
  bytes->clear();
  // O_NOFOLLOW refuses a symbolic link as the last part of the path; O_NONBLOCK keeps the open
  // from waiting on a named pipe before the check below can refuse it.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat s;
  // Asked of the open descriptor, so the file checked is the file read. Mode 0640 leaves 040 under
  // the mask and is refused; 0600 leaves 0.
  if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_uid != geteuid() || (s.st_mode & 077) != 0) {
    close(fd);
    *error = path + " must be a file of this user that no one else may read or write (chmod 600)";
    return false;
  }
  if (static_cast<uint64_t>(s.st_size) > max) {
    close(fd);
    *error = path + " is too large";
    return false;
  }
  bytes->resize(static_cast<size_t>(s.st_size));
  size_t at = 0;
  while (at < bytes->size()) {
    ssize_t r = read(fd, bytes->data() + at, bytes->size() - at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    at += static_cast<size_t>(r);
  }
  close(fd);
  // A file that shrank meanwhile comes back short; decode_state then misses its "end".
  bytes->resize(at);
  return true;
}

bool read_state(const std::string& path, StoredState* state, std::string* error) {
  *state = StoredState{};
  std::string text;
  bool missing;
  // A missing file returns true with the state empty, though error has been filled in; go by the
  // return value.
  if (!read_private_file(path, kStateMax, &text, &missing, error)) return missing;
  if (!decode_state(text, state, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool write_state(const std::string& path, const StoredState& state, std::string* error) {
  return write_private_file(path, encode_state(state), error);
}

}  // namespace web
