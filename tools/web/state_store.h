// What the server keeps of a class across its own restarts: the stations'
// codes, the open sessions (by the hash of their token, never the token
// itself, with the time each ends) and the sheets printed to the teacher's
// browser. One file beside the password file, of the server's user alone,
// replaced whole at each change.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/web/pc_process.h"

namespace web {

struct StoredSession {
  std::string key;      // token_key of the session's token (32 bytes)
  bool teacher = false;
  std::string station;  // a station session's station
  int64_t expires = 0;  // Unix time after which the session has ended, had no key or request come
  uint64_t next_sheet = 1;
  std::vector<Sheet> sheets;
};

struct StoredState {
  std::map<std::string, std::string> codes;  // station name -> code
  std::vector<StoredSession> sessions;
};

std::string state_file_in(const std::string& home);

// The file's text, and back. The reader takes nothing from a file that is
// not whole and well formed: false with the line at fault.
std::string encode_state(const StoredState& state);
bool decode_state(const std::string& text, StoredState* state, std::string* error);

// Reads the state; a missing file is an empty state. Refuses a file that is
// not a regular file of the server's user, or that others may read or
// write, as it refuses such a password file.
bool read_state(const std::string& path, StoredState* state, std::string* error);
bool write_state(const std::string& path, const StoredState& state, std::string* error);

// A file of the server's user alone (mode 0600), written under a new name
// beside it, synced, and renamed over the old one (the folder synced too).
bool write_private_file(const std::string& path, const std::string& bytes, std::string* error);
// Reads such a file whole, up to max bytes, refusing one that is not a
// regular file of this user or that others may read or write; false, with
// *missing set when there is no file at all.
bool read_private_file(const std::string& path, size_t max, std::string* bytes, bool* missing, std::string* error);

}  // namespace web
