#include "tools/report/disks.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "frame/records.h"
#include "frame/roster.h"
#include "frame/scores.h"
#include "frame/textfile.h"

namespace report {

namespace {

// Why a file could not be read through the frame's text reader: "" when it
// opens and reads to its end; else the system's reason. *missing is set when
// the file is not there at all.
std::string read_problem(const std::string& path, bool* missing, bool* empty) {
  *missing = false;
  *empty = false;
  TextReader reader;
  if (!text_open(&reader, path.c_str())) {
    int error = errno;
    *missing = error == ENOENT;
    return std::strerror(error);
  }
  int count = 0;
  while (text_getc(&reader) != EOF) ++count;
  bool failed = reader.failed;
  int error = errno;
  text_close(&reader);
  if (failed) return std::strerror(error != 0 ? error : EIO);
  *empty = count == 0;
  return "";
}

std::string folder_name(const std::string& folder) {
  char real[PATH_MAX];
  std::string path = realpath(folder.c_str(), real) != nullptr ? real : folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? path : name;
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

// The student's right answers, in all and by topic 1..3, counted as the
// printed sheet counts them.
void score(Student* s, const AnswerKey& key) {
  StudentTally tally = tally_answers(s->answers, key);
  s->right = tally.score;
  s->topic_right[0] = 0;
  for (int t = 1; t <= kTopics; ++t) s->topic_right[t] = tally.topic_score[t];
}

struct Checked {
  dev_t device;
  ino_t inode;
};

}  // namespace

bool read_disks(const std::vector<std::string>& folders, int test, ClassData* data, std::string* error,
                std::vector<std::string>* notes) {
  const TestFiles& files = test_files[test - 1];
  data->test = test;
  data->disks.clear();
  data->students.clear();
  std::vector<Checked> seen;
  std::string first_key;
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
    bool missing = false, empty = false;
    std::string roster_path = in_folder(folder, files.roster_file);
    std::string problem = read_problem(roster_path, &missing, &empty);
    if (!problem.empty()) {
      *error = "cannot read the roster " + roster_path + ": " + problem;
      return false;
    }
    std::string key_path = in_folder(folder, files.key_file);
    problem = read_problem(key_path, &missing, &empty);
    if (!problem.empty()) {
      *error = "cannot read the answer key " + key_path + ": " + problem;
      return false;
    }
    if (empty) {
      *error = "the answer key " + key_path + " is empty";
      return false;
    }

    // Checked above, so neither reader ends the program.
    Roster roster;
    clear_presence(&roster);
    read_file(&roster, roster_path.c_str());
    AnswerKey key{};
    read_scores(key_path.c_str(), &key);
    std::string entries(reinterpret_cast<const char*>(key.entries), sizeof key.entries);
    if (data->disks.empty()) {
      data->key = key;
      first_key = key_path;
    } else if (entries != std::string(reinterpret_cast<const char*>(data->key.entries), sizeof data->key.entries)) {
      *error = "the answer keys " + first_key + " and " + key_path + " differ; report these disks one at a time";
      return false;
    }

    int disk = static_cast<int>(data->disks.size());
    data->disks.push_back({folder, folder_name(folder)});
    std::string prefix = in_folder(folder, files.score_prefix);
    for (int16_t slot = 1; slot <= 32; ++slot) {
      if (roster.presence[slot - 1] != 1) continue;
      Student s{};
      s.disk = disk;
      s.slot = slot;
      char path[4200];
      score_file_name(path, sizeof path, prefix.c_str(), slot);
      problem = read_problem(path, &missing, &empty);
      ScoreRecord record{};
      if (problem.empty() && read_x(prefix.c_str(), slot, &record) == 0) {
        s.name = trimmed_name(record.name, sizeof record.name);
        s.standing = record_complete(record) ? Standing::kComplete : Standing::kInProgress;
        std::memcpy(s.answers, record.answers, sizeof s.answers);
        score(&s, key);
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
  for (int t = 0; t <= kTopics; ++t) data->topic_questions[t] = 0;
  for (int i = 0; i < kQuestions; ++i) {
    int16_t t = key_topic(data->key, i);
    if (t >= 1 && t <= kTopics) ++data->topic_questions[t];
  }
  return true;
}

}  // namespace report
