#include "tools/report/disks.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "frame/owners.h"
#include "frame/records.h"
#include "frame/roster.h"
#include "frame/scores.h"
#include "frame/textfile.h"
#include "platform/disk_folder.h"
#include "platform/platform.h"
#include "tools/keys/key_check.h"

namespace report {

namespace {

// Why the last disk call on the file failed, without the file's name.
std::string disk_reason(const std::string& path) {
  std::string why = platform::disk_error();
  size_t slash = path.find_last_of('/');
  std::string name = (slash == std::string::npos ? path : path.substr(slash + 1)) + ": ";
  if (why.compare(0, name.size(), name) == 0) why.erase(0, name.size());
  return why.empty() ? std::strerror(EIO) : why;
}

std::string real_path(const std::string& folder) {
  char real[PATH_MAX];
  std::string path = realpath(folder.c_str(), real) != nullptr ? real : folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string in_folder(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A name as shown: up to its line end, without trailing blanks.
std::string trimmed_name(const char* text, size_t limit) {
  std::string name(text, strnlen(text, limit));
  size_t end = name.find('\n');
  if (end != std::string::npos) name.resize(end);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
  return name;
}

// The key that scores: dropped questions count toward nothing, so the
// frame's count of the sheet passes them over.
AnswerKey counted_key(const Scoring& scoring) {
  AnswerKey key = scoring.key;
  for (int i = 0; i < kQuestions; ++i)
    if (scoring.dropped[i]) key.entries[i] = -1, key.entries[kQuestions + i] = 0;
  return key;
}

// The student's right answers, in all and by topic 1..3: counted as the
// printed sheet counts them, then the answers accepted besides the key's.
void score(Student* s, const Scoring& scoring, const AnswerKey& counted) {
  StudentTally tally = tally_answers(s->answers, counted);
  s->right = tally.score;
  s->topic_right[0] = 0;
  for (int t = 1; t <= kTopics; ++t) s->topic_right[t] = tally.topic_score[t];
  for (int i = 0; i < kQuestions; ++i) {
    if (s->answers[i] == key_correct(counted, i) || !answered_right(scoring, s->answers[i], i)) continue;
    ++s->right;
    int16_t t = key_topic(counted, i);
    if (t >= 1 && t <= kTopics) ++s->topic_right[t];
  }
}

struct Checked {
  dev_t device;
  ino_t inode;
};

// Checks the bytes of the key file at path and reads them as the programs
// read a key. "" when it is whole, else the message naming it.
std::string take_key(const std::string& path, const std::string& bytes, int test, AnswerKey* key, std::string* title,
                     std::string* digits) {
  std::string text;
  TextReader reader;
  if (!text_open_bytes(&reader, bytes.data(), bytes.size())) return "cannot read the answer key " + path;
  for (int c = text_getc(&reader); c != EOF; c = text_getc(&reader)) text += static_cast<char>(c);
  text_close(&reader);
  if (text.empty()) return "the answer key " + path + " is empty";
  std::string problem = key_check::problem(text, key_check::Form::kDisk, test, title, digits);
  if (!problem.empty()) return "the answer key " + path + " is not whole: " + problem;
  *key = AnswerKey{};
  text_open_bytes(&reader, bytes.data(), bytes.size());
  read_key_text(&reader, key);
  text_close(&reader);
  return "";
}

// The given key file, outside the disks.
std::string read_key(const std::string& path, int test, AnswerKey* key, std::string* title, std::string* digits) {
  std::string bytes;
  if (platform::read_disk_file(path.c_str(), &bytes) != platform::DiskOpen::kOpened)
    return "cannot read the answer key " + path + ": " + disk_reason(path);
  return take_key(path, bytes, test, key, title, digits);
}

// Each disk's label: the last components of its real path, as few as make
// it differ from every other disk's ("p1/management", "p2/management").
void label_disks(std::vector<Disk>* disks) {
  std::vector<std::string> paths;
  for (const Disk& d : *disks) paths.push_back(real_path(d.folder));
  auto tail = [](const std::string& path, int parts) {
    size_t at = path.size();
    for (int k = 0; k < parts; ++k) {
      if (at == 0) return path;
      size_t slash = path.find_last_of('/', at - 1);
      if (slash == std::string::npos) return path;
      at = slash;
    }
    std::string t = path.substr(at + 1);
    return t.empty() ? path : t;
  };
  // One round for each number of components, counting the tails of that
  // many, so that a school of thousands of disks is labelled at once.
  std::vector<bool> done(disks->size(), false);
  for (int parts = 1, left = static_cast<int>(disks->size()); left > 0; ++parts) {
    std::vector<std::string> tails;
    std::unordered_map<std::string, int> count;
    for (const std::string& path : paths) ++count[tails.emplace_back(tail(path, parts))];
    for (size_t i = 0; i < disks->size(); ++i) {
      if (done[i] || (count[tails[i]] > 1 && tails[i] != paths[i])) continue;
      (*disks)[i].label = tails[i];
      done[i] = true;
      --left;
    }
  }
}

// What makes two records the same: every field as read.
std::string record_bytes(const ScoreRecord& r) {
  std::string bytes(r.name, strnlen(r.name, sizeof r.name));
  bytes.resize(sizeof r.name, 0);
  for (int16_t v : {r.number1, r.number2, r.status, r.slot}) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  bytes.append(reinterpret_cast<const char*>(r.answers), sizeof r.answers);
  return bytes;
}

// Reads the roster of the disk as the programs read it: "" when it can be
// taken, else the message naming it. A roster that is not whole while score
// files of its test stand beside it is refused, as the programs refuse it,
// rather than taken for free slots.
std::string read_roster(const platform::DiskFolder& dir, const TestFiles& files, const std::string& path,
                        Roster* roster) {
  std::string bytes;
  if (platform::read_folder_file(dir, files.roster_file, &bytes) != platform::DiskOpen::kOpened)
    return "cannot read the roster " + path + ": " + disk_reason(path);
  TextReader reader;
  if (!text_open_bytes(&reader, bytes.data(), bytes.size())) return "cannot read the roster " + path;
  RosterRead read = read_rows(&reader, roster);
  text_close(&reader);
  if (read.damage == nullptr) return "";
  bool score_files = false;
  for (int16_t slot = 1; slot <= kSlotCount && !score_files; ++slot) {
    char name[64];
    score_file_name(name, sizeof name, files.score_prefix, slot);
    score_files = platform::folder_holds(dir, name);
  }
  if (!score_files) return "";
  char reason[4400];
  roster_not_whole(reason, sizeof reason, path.c_str(), read);
  return reason;
}

void read_owners_bytes(const platform::DiskFolder& dir, const std::string& name, SlotOwners* owners) {
  for (auto& token : owners->token) token[0] = 0;
  std::string bytes;
  TextReader reader;
  if (platform::read_folder_file(dir, name.c_str(), &bytes) != platform::DiskOpen::kOpened ||
      !text_open_bytes(&reader, bytes.data(), bytes.size()))
    return;
  read_owners_text(&reader, owners);
  text_close(&reader);
}

// Reads the student's score file: the record, or why the student is left out.
void read_student(const platform::DiskFolder& dir, const TestFiles& files, const Roster& roster, Student* s,
                  std::vector<std::string>* notes) {
  char name[64];
  score_file_name(name, sizeof name, files.score_prefix, s->slot);
  std::string path = in_folder(dir.path, name), bytes, problem;
  platform::DiskOpen opened = platform::read_folder_file(dir, name, &bytes);
  ScoreRecord record{};
  bool read = false;
  TextReader reader;
  if (opened != platform::DiskOpen::kOpened) {
    problem = disk_reason(path);
  } else if (text_open_bytes(&reader, bytes.data(), bytes.size())) {
    read = read_record_text(&reader, &record) == RecordRead::kRead;
    text_close(&reader);
  }
  if (read) {
    s->name = trimmed_name(record.name, sizeof record.name);
    s->standing = record_complete(record) ? Standing::kComplete : Standing::kInProgress;
    s->record = record;
    std::memcpy(s->answers, record.answers, sizeof s->answers);
    return;
  }
  // The roster line's name field is all that is known of the student.
  bool missing = opened == platform::DiskOpen::kMissing;
  s->name = trimmed_name(roster.rows[s->slot], 23);
  s->standing = missing ? Standing::kMissing : Standing::kUnreadable;
  std::string why = missing           ? "is missing"
                    : problem.empty() ? "is not a score record"
                                      : "cannot be read (" + problem + ")";
  notes->push_back("the score file " + path + " of slot " + std::to_string(s->slot) + " " + why +
                   "; the student is left out");
}

// A student whom an earlier disk holds too (a backup of a disk given beside
// it) counts there only. Two students are the same only by their slots'
// tokens (the test disk saved into each), or, where a disk keeps no token
// for one of them, by the same record byte for byte: never by name and slot
// alone, and two tokens that differ are two students whatever their
// answers. One note for each pair of disks.
void mark_copies(ClassData* data, std::vector<std::string>* notes) {
  struct First {
    int any = -1;       // the disk that holds the record first
    int untokened = -1;  // the same, of those with no token
  };
  std::unordered_map<std::string, First> records;
  // token -> the disk that holds it first, and its record there
  std::unordered_map<std::string, std::pair<int, std::string>> tokens;
  struct Pair {
    int same = 0;     // the same record
    int changed = 0;  // the same token, another record
  };
  std::map<std::pair<int, int>, Pair> pairs;  // (earlier, later disk)
  for (Student& s : data->students) {
    if (s.standing != Standing::kComplete && s.standing != Standing::kInProgress) continue;
    std::string bytes = record_bytes(s.record);
    bool tokened = s.token[0] != 0;
    First& first = records[bytes];
    int earlier = -1;
    bool same_record = true;
    if (tokened) {
      auto [at, added] = tokens.emplace(s.token, std::make_pair(s.disk, bytes));
      if (!added && at->second.first != s.disk) {
        earlier = at->second.first;
        same_record = at->second.second == bytes;
      } else if (first.untokened >= 0 && first.untokened != s.disk) {
        earlier = first.untokened;
      }
    } else if (first.any >= 0 && first.any != s.disk) {
      earlier = first.any;
    }
    if (first.any < 0) first.any = s.disk;
    if (!tokened && first.untokened < 0) first.untokened = s.disk;
    if (earlier < 0) continue;
    s.standing = Standing::kDuplicate;
    s.copy_of = earlier;
    Pair& pair = pairs[{earlier, s.disk}];
    ++(same_record ? pair.same : pair.changed);
  }
  for (const auto& [disks, n] : pairs) {
    const std::string& earlier = data->disks[static_cast<size_t>(disks.first)].folder;
    const std::string& later = data->disks[static_cast<size_t>(disks.second)].folder;
    if (n.same > 0)
      notes->push_back("the disks " + earlier + " and " + later + " hold the same " +
                       (n.same == 1 ? "score record of 1 student" : "score records of " + std::to_string(n.same) + " students") +
                       " (a copy of a disk?); each is counted once, on " + earlier);
    if (n.changed > 0)
      notes->push_back("the disks " + earlier + " and " + later + " hold " +
                       (n.changed == 1 ? "1 student" : std::to_string(n.changed) + " students") +
                       " saved from the same test disk with other answers (an older copy of a disk?); each is "
                       "counted once, as on " + earlier);
  }
}

}  // namespace

bool read_disks(const std::vector<std::string>& folders, int test, ClassData* data, std::string* error,
                std::vector<std::string>* notes) {
  const TestFiles& files = test_files[test - 1];
  Scoring& scoring = data->scoring;
  data->test = test;
  data->disks.clear();
  data->students.clear();
  std::string given_digits, title;
  if (!scoring.key_file.empty()) {
    *error = read_key(scoring.key_file, test, &scoring.key, &scoring.title, &given_digits);
    if (!error->empty()) return false;
  }

  std::vector<Checked> seen;
  std::string first_key, first_digits;
  std::string owners_name = owners_table(files);
  platform::DiskFolder dir;
  for (const std::string& folder : folders) {
    // Each disk's folder is listed once and each of its files read once:
    // what a report shows is one reading of each file, whatever changes on
    // the disk meanwhile.
    if (int failed = platform::open_disk_folder(folder, &dir); failed != 0) {
      *error = failed == ENOTDIR ? folder + " is not a folder" : folder + ": " + std::strerror(failed);
      return false;
    }
    bool again = false;
    for (const Checked& c : seen) again = again || (c.device == dir.device && c.inode == dir.inode);
    if (again) continue;
    seen.push_back({dir.device, dir.inode});

    std::string bytes;
    if (platform::read_folder_file(dir, management_label, &bytes) != platform::DiskOpen::kOpened) {
      *error = folder + " is not a management disk: its label file " + in_folder(folder, management_label) +
               " cannot be opened";
      return false;
    }
    std::string roster_path = in_folder(folder, files.roster_file);
    Roster roster;
    clear_presence(&roster);
    if (std::string problem = read_roster(dir, files, roster_path, &roster); !problem.empty()) {
      *error = problem;
      return false;
    }
    // The disks' own keys: each whole, and all the same. A corrected key
    // given for the report stands instead of them; the first disk's key, if
    // whole, tells what it changes.
    std::string key_path = in_folder(folder, files.key_file);
    AnswerKey key{};
    std::string digits, problem;
    if (platform::read_folder_file(dir, files.key_file, &bytes) != platform::DiskOpen::kOpened)
      problem = "cannot read the answer key " + key_path + ": " + disk_reason(key_path);
    else
      problem = take_key(key_path, bytes, test, &key, &title, &digits);
    if (scoring.key_file.empty()) {
      if (!problem.empty()) {
        *error = problem;
        return false;
      }
      if (data->disks.empty()) {
        scoring.key = key;
        scoring.title = title;
        first_key = key_path;
        first_digits = digits;
      } else if (digits != first_digits) {
        *error = "the answer keys " + first_key + " and " + key_path + " differ; report these disks one at a time";
        return false;
      }
    } else if (data->disks.empty() && problem.empty()) {
      for (int i = 0; i < kQuestions; ++i) {
        auto at = static_cast<size_t>(i);
        if (digits[at] != given_digits[at]) scoring.key_changed.push_back(i + 1);
        if (digits[kQuestions + at] != given_digits[kQuestions + at]) scoring.topic_changed.push_back(i + 1);
      }
    }

    // Which test disk each slot was saved from; a table that is missing or
    // cannot be read knows none, as for the programs.
    SlotOwners owners;
    read_owners_bytes(dir, owners_name, &owners);
    int disk = static_cast<int>(data->disks.size());
    data->disks.push_back({folder, ""});
    bool sheet_key = problem.empty();
    for (int16_t slot = 1; slot <= 32; ++slot) {
      if (roster.presence[slot - 1] != 1) continue;
      Student s{};
      s.disk = disk;
      s.slot = slot;
      std::snprintf(s.token, sizeof s.token, "%s", owners.token[slot]);
      read_student(dir, files, roster, &s, notes);
      s.sheet_right = sheet_key && s.standing == Standing::kComplete ? tally_answers(s.answers, key).score : -1;
      data->students.push_back(s);
    }
  }
  close_disk_folder(&dir);

  label_disks(&data->disks);
  mark_copies(data, notes);
  AnswerKey counted = counted_key(scoring);
  for (Student& s : data->students)
    if (s.standing == Standing::kComplete) score(&s, scoring, counted);
  data->questions = counted_questions(scoring);
  for (int t = 0; t <= kTopics; ++t) data->topic_questions[t] = 0;
  for (int i = 0; i < kQuestions; ++i) {
    int16_t t = key_topic(counted, i);
    if (t >= 1 && t <= kTopics) ++data->topic_questions[t];  // a dropped question has none
  }
  return true;
}

}  // namespace report
