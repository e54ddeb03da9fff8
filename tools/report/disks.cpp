#include "tools/report/disks.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "frame/records.h"
#include "frame/roster.h"
#include "frame/scores.h"
#include "frame/textfile.h"
#include "platform/platform.h"
#include "tools/keys/key_check.h"

namespace report {

namespace {

// Reads a file whole through the frame's text reader (CR LF as LF, up to a
// Ctrl-Z): "" when it opens and reads to its end; else the reason (the
// system's, or why the disk's reader refused the file: a folder, a pipe, a
// link of another user's), with *missing set when the file is not there at
// all.
std::string read_text(const std::string& path, std::string* text, bool* missing) {
  *missing = false;
  text->clear();
  TextReader reader;
  if (!text_open(&reader, path.c_str())) {
    *missing = reader.opened == platform::DiskOpen::kMissing;
    std::string why = platform::disk_error();
    size_t slash = path.find_last_of('/');
    std::string name = (slash == std::string::npos ? path : path.substr(slash + 1)) + ": ";
    if (why.compare(0, name.size(), name) == 0) why.erase(0, name.size());
    return why.empty() ? std::strerror(EIO) : why;
  }
  for (int c = text_getc(&reader); c != EOF; c = text_getc(&reader)) *text += static_cast<char>(c);
  bool failed = reader.failed;
  text_close(&reader);
  if (failed) return std::strerror(EIO);
  return "";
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

// Reads and checks the key file at path as the programs read it. "" when
// it is whole, else the message naming it.
std::string read_key(const std::string& path, int test, AnswerKey* key, std::string* title, std::string* digits) {
  std::string text;
  bool missing = false;
  std::string problem = read_text(path, &text, &missing);
  if (!problem.empty()) return "cannot read the answer key " + path + ": " + problem;
  if (text.empty()) return "the answer key " + path + " is empty";
  problem = key_check::problem(text, key_check::Form::kDisk, test, title, digits);
  if (!problem.empty()) return "the answer key " + path + " is not whole: " + problem;
  // Checked above, so the reader does not end the program.
  *key = AnswerKey{};
  read_scores(path.c_str(), key);
  return "";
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
  for (size_t i = 0; i < disks->size(); ++i) {
    for (int parts = 1;; ++parts) {
      std::string mine = tail(paths[i], parts);
      bool shared = false;
      for (size_t j = 0; j < paths.size() && !shared; ++j) shared = j != i && tail(paths[j], parts) == mine;
      if (!shared || mine == paths[i]) {
        (*disks)[i].label = mine;
        break;
      }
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

// A record that an earlier disk holds too is a copy (a backup of a disk
// given beside it): it counts there only. One note for each pair of disks.
void mark_copies(ClassData* data, std::vector<std::string>* notes) {
  std::unordered_map<std::string, int> first;  // record -> the disk that holds it first
  std::map<std::pair<int, int>, int> pairs;    // (earlier, later disk) -> students
  for (Student& s : data->students) {
    if (s.standing != Standing::kComplete && s.standing != Standing::kInProgress) continue;
    auto [at, added] = first.emplace(record_bytes(s.record), s.disk);
    if (added || at->second == s.disk) continue;
    s.standing = Standing::kDuplicate;
    s.copy_of = at->second;
    ++pairs[{at->second, s.disk}];
  }
  for (const auto& [disks, n] : pairs) {
    const std::string& earlier = data->disks[static_cast<size_t>(disks.first)].folder;
    const std::string& later = data->disks[static_cast<size_t>(disks.second)].folder;
    notes->push_back("the disks " + earlier + " and " + later + " hold the same " +
                     (n == 1 ? "score record of 1 student" : "score records of " + std::to_string(n) + " students") +
                     " (a copy of a disk?); each is counted once, on " + earlier);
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
  for (const std::string& folder : folders) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
      *error = folder + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      *error = folder + " is not a folder";
      return false;
    }
    bool again = false;
    for (const Checked& c : seen) again = again || (c.device == st.st_dev && c.inode == st.st_ino);
    if (again) continue;
    seen.push_back({st.st_dev, st.st_ino});

    std::string label = in_folder(folder, management_label);
    if (read_label(label.c_str()) != 0) {
      *error = folder + " is not a management disk: its label file " + label + " cannot be opened";
      return false;
    }
    bool missing = false;
    std::string text;
    std::string roster_path = in_folder(folder, files.roster_file);
    std::string problem = read_text(roster_path, &text, &missing);
    if (!problem.empty()) {
      *error = "cannot read the roster " + roster_path + ": " + problem;
      return false;
    }
    // The disks' own keys: each whole, and all the same. A corrected key
    // given for the report stands instead of them; the first disk's key, if
    // whole, tells what it changes.
    std::string key_path = in_folder(folder, files.key_file);
    AnswerKey key{};
    std::string digits;
    problem = read_key(key_path, test, &key, &title, &digits);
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
      for (int i = 0; i < kQuestions; ++i)
        if (digits[static_cast<size_t>(i)] != given_digits[static_cast<size_t>(i)] ||
            digits[static_cast<size_t>(kQuestions + i)] != given_digits[static_cast<size_t>(kQuestions + i)])
          scoring.key_changed.push_back(i + 1);
    }

    // Checked above, so the reader does not end the program.
    Roster roster;
    clear_presence(&roster);
    read_file(&roster, roster_path.c_str());
    int disk = static_cast<int>(data->disks.size());
    data->disks.push_back({folder, ""});
    std::string prefix = in_folder(folder, files.score_prefix);
    for (int16_t slot = 1; slot <= 32; ++slot) {
      if (roster.presence[slot - 1] != 1) continue;
      Student s{};
      s.disk = disk;
      s.slot = slot;
      char path[4200];
      score_file_name(path, sizeof path, prefix.c_str(), slot);
      problem = read_text(path, &text, &missing);
      ScoreRecord record{};
      if (problem.empty() && read_x(prefix.c_str(), slot, &record) == 0) {
        s.name = trimmed_name(record.name, sizeof record.name);
        s.standing = record_complete(record) ? Standing::kComplete : Standing::kInProgress;
        s.record = record;
        std::memcpy(s.answers, record.answers, sizeof s.answers);
      } else {
        // The roster line's name field is all that is known of the student.
        s.name = trimmed_name(roster.rows[slot], 23);
        s.standing = missing ? Standing::kMissing : Standing::kUnreadable;
        std::string why = missing           ? "is missing"
                          : problem.empty() ? "is not a score record"
                                            : "cannot be read (" + problem + ")";
        notes->push_back("the score file " + std::string(path) + " of slot " + std::to_string(slot) + " " + why +
                         "; the student is left out");
      }
      data->students.push_back(s);
    }
  }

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
