#include "frame/owners.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/roster.h"
#include "frame/textfile.h"
#include "platform/platform.h"

namespace {

constexpr char kOwnerEnd[] = ".own";

std::string disk_name(const TestFiles& files) { return std::string(".") + files.test_score_file + kOwnerEnd; }

// A token as read: 32 hex digits, else not known.
void take_token(const char* text, char token[kTokenSize]) {
  token[0] = 0;
  for (size_t i = 0; i < kTokenSize - 1; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return;
  }
  std::memcpy(token, text, kTokenSize - 1);
  token[kTokenSize - 1] = 0;
}

}  // namespace

std::string owners_table(const TestFiles& files) { return std::string(".") + files.roster_file + kOwnerEnd; }

void read_owners(SlotOwners* owners, const TestFiles& files) {
  for (auto& token : owners->token) token[0] = 0;
  TextReader reader;
  std::string name = owners_table(files);
  if (!text_open(&reader, name.c_str())) return;
  read_owners_text(&reader, owners);
  text_close(&reader);
}

void read_owners_text(TextReader* reader, SlotOwners* owners) {
  for (auto& token : owners->token) token[0] = 0;
  for (int n = 1; n <= kSlotCount; ++n) {
    char line[64];
    if (text_getline(reader, line, sizeof line) == 0) break;
    take_token(line, owners->token[n]);
  }
}

void write_owners(const SlotOwners* owners, const TestFiles& files) {
  std::string name = owners_table(files);
  std::string text;
  for (int n = 1; n <= kSlotCount; ++n) text += std::string(owners->token[n][0] != 0 ? owners->token[n] : "*") + "\r\n";
  // A table that cannot be written (a folder that takes no new file) only
  // leaves the slots to be told apart by name, as before tokens were kept.
  platform::replace_disk_file(name.c_str(), text.data(), text.size(), {files.roster_file, true});
}

void read_disk_owner(const TestFiles& files, char token[kTokenSize]) {
  token[0] = 0;
  TextReader reader;
  std::string name = disk_name(files);
  if (!text_open(&reader, name.c_str())) return;
  char line[64];
  if (text_getline(&reader, line, sizeof line) > 0) take_token(line, token);
  text_close(&reader);
}

void write_disk_owner(const TestFiles& files, const char* token) {
  std::string name = disk_name(files);
  if (token[0] == 0) {
    platform::remove_disk_file(name.c_str());
    return;
  }
  // As for the table: a token that cannot be kept leaves the disk to be
  // told by its name alone.
  std::string text = std::string(token) + "\r\n";
  if (platform::replace_disk_file(name.c_str(), text.data(), text.size(), {files.test_score_file, false}) !=
      platform::DiskWrite::kDone)
    platform::remove_disk_file(name.c_str());
}

bool owner_matches(const SlotOwners* owners, int16_t slot, const char* disk_token) {
  if (slot < 1 || slot > kSlotCount) return false;
  const char* kept = owners->token[slot];
  return kept[0] == 0 || disk_token[0] == 0 || std::strcmp(kept, disk_token) == 0;
}

void new_owner_token(char token[kTokenSize]) { platform::random_token(token, kTokenSize - 1); }
