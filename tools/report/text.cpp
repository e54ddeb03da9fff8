// The report as text: every table in 80 columns, in UTF-8.
#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "tools/report/report.h"

namespace report {

namespace {

// Only wrapped and distractors_table measure against this. The other tables have their column
// widths written into their format strings, so a column added there has to be summed by hand
// against the 80.
constexpr int kWidth = 80;
// Stands in a figure's column where there is no value, so that a missing figure cannot be read as
// a zero.
const char kNone[] = "-";

int columns(const std::string& text) { return platform::utf8_columns(text.data(), text.size()); }

// Text padded with blanks to width columns (left-aligned).
std::string padded(const std::string& text, int width) {
  // Width is taken in columns, not bytes: a printf width such as %-23s counts bytes and would
  // misalign a name with accented letters. Text already too wide comes back whole, never cut, and
  // pushes the rest of its row to the right.
  int w = columns(text);
  return w >= width ? text : text + std::string(static_cast<size_t>(width - w), ' ');
}

// The words of text in lines of at most 80 columns: the first after lead,
// the others after as many blanks. A word longer than a line stands alone.
void wrapped(std::string* out, const std::string& lead, const std::string& text) {
  // Measured in columns like the text, so the following lines stay under the first word even when
  // lead holds letters of several bytes.
  std::string indent(static_cast<size_t>(columns(lead)), ' ');
  std::string line = lead;
  // True while the line holds no word yet. It lets a word too long for any line go out on its own
  // instead of wrapping forever onto empty lines, and it keeps a blank from being put before the
  // first word.
  bool empty = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // Two blanks in a row give an empty word here, so runs of blanks close up to one. Text without
    // words still writes the lead as a line.
    if (word.empty()) continue;
    // The 1 is the blank before the word: a line of 75 columns takes a word of 4 (75 + 1 + 4 = 80)
    // but not one of 5.
    if (!empty && columns(line) + 1 + columns(word) > kWidth) {
      *out += line + "\n";
      line = indent;
      empty = true;
    }
    // The first word follows lead directly, so lead must bring its own closing blank, as "Note: "
    // does.
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  *out += line + "\n";
}

void heading(std::string* out, const ClassData& data, const Summary& s, const Context& context) {
  appendf(out, "%s CLASS REPORT\n", test_title(data.test).c_str());
  appendf(out, "Key: %s   Made: %s\n", printable(data.scoring.title).c_str(), context.date.c_str());
  std::string disks;
  for (const Disk& d : data.disks) disks += (disks.empty() ? "" : ", ") + printable(d.label);
  wrapped(out, data.disks.size() == 1 ? "Disk: " : "Disks: ", disks);
  appendf(out, "Complete tests: %d   In progress: %d   Left out (no readable score file): %d\n", s.students,
          s.in_progress, s.left_out);
  if (s.duplicates > 0)
    appendf(out, "Copies of a record on an earlier disk, counted there: %d\n", s.duplicates);
  std::string changes = scoring_changes(data.scoring);
  if (!changes.empty())
    wrapped(out, "Re-scored: ", changes + ". The figures differ from the printed score sheet's.");
  for (const std::string& note : context.notes) wrapped(out, "Note: ", printable(note));
}

// Figures are passed as strings, not numbers, so that one without a value puts its dash in the
// same right-aligned column.
void summary_table(std::string* out, const ClassData& data, const Summary& s) {
  *out += "\nSUMMARY\n";
  appendf(out, "  %-32s%8d\n", "Students (complete tests)", s.students);
  appendf(out, "  %-32s%8d\n", "Questions", data.questions);
  appendf(out, "  %-32s%8s\n", "Mean number right", figure(s.mean, 2, kNone).c_str());
  appendf(out, "  %-32s%8s\n", "Median", figure(s.median, 2, kNone).c_str());
  appendf(out, "  %-32s%8s\n", "Standard deviation", figure(s.sd, 2, kNone).c_str());
  appendf(out, "  %-32s%8s\n", "Lowest number right", number(s.lowest, kNone).c_str());
  appendf(out, "  %-32s%8s\n", "Highest number right", number(s.highest, kNone).c_str());
  appendf(out, "  %-32s%8s\n", "KR-20 reliability", figure(s.kr20, 2, kNone).c_str());
  appendf(out, "  %-32s%8s\n", "KR-21 reliability", figure(s.kr21, 2, kNone).c_str());
  appendf(out, "  %-32s%8s\n", "Standard error of measurement", figure(s.sem, 2, kNone).c_str());
  appendf(out, "\n  %-26s%9s%17s\n", "Topic", "Questions", "Percent correct");
  for (int t = 1; t <= kTopics; ++t)
    appendf(out, "  %-26s%9d%17s\n", topic_name(t).c_str(), data.topic_questions[t],
            percent(s.topic_percent[t], kNone).c_str());
}

// The label goes through padded because a folder name may hold letters of several bytes; the
// figures after it are plain ASCII, where printf widths are enough. A full row takes 4 + 2 + 20 +
// 9 + 6 * 7 = 77 columns.
void classes_row(std::string* out, const std::string& number, const std::string& label, const Summary& s) {
  std::string row = padded(number, 4) + "  " + padded(label, 20);
  appendf(&row, "%9d%7s%7s%7s", s.students, figure(s.mean, 2, kNone).c_str(), figure(s.sd, 2, kNone).c_str(),
          figure(s.kr20, 2, kNone).c_str());
  for (int t = 1; t <= kTopics; ++t) appendf(&row, "%7s", percent(s.topic_percent[t], kNone).c_str());
  *out += row + "\n";
}

void classes_table(std::string* out, const ClassData& data, const Summary& all) {
  *out += "\nCLASSES\n";
  *out += "   #  Disk                 Students   Mean     SD  KR-20   T1 %   T2 %   T3 %\n";
  // Each disk's figures are worked out afresh from its own students. The last row takes the
  // summary handed in, which therefore has to be the one over all disks.
  for (size_t d = 0; d < data.disks.size(); ++d)
    classes_row(out, "  D" + std::to_string(d + 1), printable(data.disks[d].label),
                summarize(data, static_cast<int>(d)));
  classes_row(out, "", "All disks", all);
  appendf(out, "Topics: %s\n", topic_legend().c_str());
}

void distribution_table(std::string* out, const Summary& s) {
  *out += "\nSCORE DISTRIBUTION\n";
  // The loop below dereferences lowest and highest, which have no value to give without a complete
  // student, so this return must stay ahead of it.
  if (s.students == 0) {
    *out += "  No complete tests.\n";
    return;
  }
  *out += "  Right  Students  At or below\n";
  // Running total that includes the row's own students. With 2 students at 18, none at 19 and 3 at
  // 20, the last column reads 2, 2, 5; a score no one got between the lowest and highest keeps its
  // row.
  int below = 0;
  for (int right = *s.lowest; right <= *s.highest; ++right) {
    below += s.histogram[right];
    appendf(out, "  %5d  %8d  %11d\n", right, s.histogram[right], below);
  }
}

// Before the first student of each disk: the disk's label (with several
// disks) and the table's header.
void disk_heading(std::string* out, const ClassData& data, const Student& s, int* disk, const std::string& header) {
  // Relies on the students being ordered by disk. The caller starts its disk at -1, so the first
  // student also brings a header; a disk without students gets none.
  if (s.disk == *disk) return;
  *disk = s.disk;
  if (data.disks.size() > 1)
    appendf(out, "%sDisk %s\n", *disk > 0 ? "\n" : "", printable(data.disks[static_cast<size_t>(*disk)].label).c_str());
  *out += header + "\n";
}

void students_table(std::string* out, const ClassData& data) {
  *out += "\nSTUDENTS\n";
  std::string header = "Slot " + padded("Name", 23) + " Status      Right   Pct";
  for (int t = 1; t <= kTopics; ++t) {
    char cell[16];
    // Nine characters for a topic of up to 99 questions, the same as the " %2d %5s" each student's
    // row prints below it; change both together.
    std::snprintf(cell, sizeof cell, " T%d of %2d", t, data.topic_questions[t]);
    header += cell;
  }
  int disk = -1;
  for (const Student& s : data.students) {
    disk_heading(out, data, s, &disk, header);
    std::string row;
    appendf(&row, "%4d ", s.slot);
    row += padded(cp437_to_utf8(s.name), 23);
    appendf(&row, " %-11s", standing_word(s.standing));
    // The scored fields hold only for complete students. Other rows end at the status, and the
    // blanks that pad it are stripped below.
    if (s.standing == Standing::kComplete) {
      appendf(&row, " %5d %5s", s.right, sheet_figure(student_percent(data, s)).c_str());
      for (int t = 1; t <= kTopics; ++t)
        appendf(&row, " %2d %5s", s.topic_right[t], percent(student_topic_percent(data, s, t), kNone).c_str());
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    *out += row + "\n";
  }
  if (data.students.empty()) *out += "  No students on the roster.\n";
  appendf(out, "Topics: %s\n", topic_legend().c_str());
}

void items_table(std::string* out, const std::vector<Item>& items, const Summary& s) {
  *out += "\nITEMS\n";
  *out += "  Q Key Topic Right     p  Disc   Rpb Alpha   1   2   3   4 Blank  Flag\n";
  for (const Item& item : items) {
    // Fetched first so that a question without flags ends its row at the blank count, with no
    // trailing blanks.
    std::string letters = item_letters(item);
    appendf(out, "%3d %3d %5d %5d %5s %5s %5s %5s %3d %3d %3d %3d %5d%s%s\n", item.question, item.answer, item.topic,
            item.right, figure(item.p, 2, kNone).c_str(), figure(item.discrimination, 2, kNone).c_str(),
            figure(item.point_biserial, 2, kNone).c_str(), figure(item.alpha_if_deleted, 2, kNone).c_str(),
            item.choices[1].chose, item.choices[2].chose, item.choices[3].chose, item.choices[4].chose, item.blank,
            letters.empty() ? "" : "  ", letters.c_str());
  }
  *out +=
      "p: the share right.  Disc: the upper minus the lower 27% of the class.\n"
      "Rpb: corrected point-biserial.  Alpha: KR-20 without the question.\n"
      "1-4, Blank: how many chose each answer.\n";
  // Built from kFlags, so letters, words and meanings here follow that table.
  std::string legend;
  for (const Flag& flag : kFlags)
    legend += (legend.empty() ? "" : ", ") + std::string(1, flag.letter) + " " + flag.word + " (" + flag.meaning + ")";
  wrapped(out, "Flags: ", legend + ".");
  if (s.students < kFewStudents)
    appendf(out, "Fewer than %d complete tests: the flags mean little.\n", kFewStudents);
}

void items_by_disk(std::string* out, const ClassData& data, const std::vector<Item>& items) {
  *out += "\nITEMS BY DISK (p on each disk; D1, D2 ... as under CLASSES)\n";
  // Twelve disks take 3 + 12 * 6 = 75 columns; a thirteenth would make 81.
  constexpr size_t kPerBlock = 12;
  for (size_t first = 0; first < data.disks.size(); first += kPerBlock) {
    // One past the block's last disk. Fifteen disks give D1 to D12, then D13 to D15, with every
    // question repeated in each block.
    size_t last = std::min(data.disks.size(), first + kPerBlock);
    std::string header = "  Q";
    for (size_t d = first; d < last; ++d) appendf(&header, "%6s", ("D" + std::to_string(d + 1)).c_str());
    *out += (first > 0 ? "\n" : "") + header + "\n";
    for (const Item& item : items) {
      std::string row;
      appendf(&row, "%3d", item.question);
      // A dropped question shows a dash without its disk_p being read; any other needs an entry
      // there for every disk.
      for (size_t d = first; d < last; ++d)
        appendf(&row, "%6s", item.dropped ? kNone : figure(item.disk_p[d], 2, kNone).c_str());
      *out += row + "\n";
    }
  }
}

// The counts' column width: 4, or the widest count; as many answers side by
// side as keep 80 columns (the fractional counts of a large class's ties
// take more).
void distractors_table(std::string* out, const std::vector<Item>& items) {
  // Measured over all questions and answers before anything is printed, so every block shares one
  // width.
  int width = 4;
  for (const Item& item : items)
    for (int a = 1; a <= kAnswers; ++a)
      for (const auto& count : {item.choices[a].upper, item.choices[a].lower})
        if (count) width = std::max(width, static_cast<int>(format_count(*count).size()));
  // Wider counts close up to the answer's mark.
  int gap = width == 4 ? 1 : 0;
  // The 9 is the blank and mark, the two blanks between the figures and the 5 columns of Rpb.
  // Width 4 gives 9 + 1 + 8 = 18 an answer, and four take 3 + 72 = 75 columns. Width 5 drops the
  // gap: 19 each, 79 in all. Width 6 gives 21, or 87, so the answers go two by two.
  int per_answer = 9 + gap + 2 * width;
  // Halved from 4 to 2 to 1, so the blocks always divide the answers evenly and last below never
  // passes kAnswers.
  int side_by_side = kAnswers;
  while (side_by_side > 1 && 3 + side_by_side * per_answer > kWidth) side_by_side /= 2;
  *out += "\nDISTRACTORS\n";
  for (int first = 1; first <= kAnswers; first += side_by_side) {
    int last = first + side_by_side - 1;
    if (first > 1) *out += "\n";
    *out += "   ";
    // Each heading fills per_answer columns: per_answer - 5, a blank, the digit and three blanks,
    // which the last answer leaves off.
    for (int a = first; a <= last; ++a) appendf(out, "%*s %d%s", per_answer - 5, "Answer", a, a < last ? "   " : "");
    *out += "\n  Q";
    // These widths add up to per_answer as well (2 + gap + width, 1 + width, 6) and must change
    // with the row format below.
    for (int a = first; a <= last; ++a) appendf(out, "%*s%*s%6s", 2 + gap + width, "Up", 1 + width, "Low", "Rpb");
    *out += "\n";
    for (const Item& item : items) {
      std::string row;
      appendf(&row, "%3d", item.question);
      for (int a = first; a <= last; ++a) {
        const Choice& c = item.choices[a];
        // An empty string printed at width gap gives the one blank after the mark, or nothing when
        // the counts are wide.
        appendf(&row, " %c%*s%*s %*s %5s", c.right ? '*' : ' ', gap, "", width,
                c.upper ? format_count(*c.upper).c_str() : kNone,
                width, c.lower ? format_count(*c.lower).c_str() : kNone, figure(c.point_biserial, 2, kNone).c_str());
      }
      *out += row + "\n";
    }
  }
  *out +=
      "Up, Low: how many of the upper and the lower 27% of the class chose the answer\n"
      "(students tied at a cut count in equal parts).  Rpb: choosing the answer\n"
      "against the total of the other questions.  *: an answer that counts as right.\n";
}

void responses_table(std::string* out, const ClassData& data) {
  *out += "\nRESPONSES (. for a blank)\n";
  int disk = -1;
  for (const Student& s : data.students) {
    disk_heading(out, data, s, &disk, "  # " + padded("Name", 23) + " Answers 1-40");
    std::string row;
    appendf(&row, "%3d ", s.slot);
    row += padded(cp437_to_utf8(s.name), 23) + " ";
    // Students in progress and copies have their answers shown too; only a missing or unreadable
    // score file leaves none to show.
    bool read = s.standing != Standing::kMissing && s.standing != Standing::kUnreadable;
    // One character an answer, so the place in the string is the question's number.
    if (read)
      for (int16_t a : s.answers) row += a == 0 ? '.' : static_cast<char>('0' + a % 10);
    // The status follows the answers after a blank, or stands in their place when there are none.
    if (s.standing != Standing::kComplete) row += std::string(read ? " " : "") + standing_word(s.standing);
    *out += row + "\n";
  }
  if (data.students.empty()) *out += "  No students on the roster.\n";
}

}  // namespace

// Appends to out: the heading whatever the table asked for, then the tables in a fixed order.
void write_text(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
                const Context& context, Table table) {
  bool all = table == Table::kAll;
  // With a single disk the classes table would only repeat the summary, so the full report leaves
  // it out; asked for by name, it is printed all the same.
  bool several = data.disks.size() > 1;
  heading(out, data, summary, context);
  if (all || table == Table::kSummary) summary_table(out, data, summary);
  if ((all && several) || table == Table::kClasses) classes_table(out, data, summary);
  if (all || table == Table::kDistribution) distribution_table(out, summary);
  if (all || table == Table::kStudents) students_table(out, data);
  if (all || table == Table::kItems) items_table(out, items, summary);
  // Follows the items table only with several disks, since for one it would repeat the p column.
  if ((all && several) || (table == Table::kItems && several)) items_by_disk(out, data, items);
  if (all || table == Table::kDistractors) distractors_table(out, items);
  // Not part of the full report: the responses are printed only when asked for by name.
  if (table == Table::kResponses) responses_table(out, data);
}

}  // namespace report
