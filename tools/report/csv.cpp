// The report as csv: one table in RFC 4180 (a header row, CR LF line ends,
// fields with a comma, a quote or a line end quoted), in UTF-8.
#include <cstdio>
#include <string_view>

#include "frame/scores.h"
#include "tools/report/pages.h"
#include "tools/report/quality.h"
#include "tools/report/report.h"

namespace report {

// A field of text: quoted when it holds a comma, a quote or a line end. Text
// that a spreadsheet would take for a formula gets a leading apostrophe, so
// that a name typed on a test disk can never run as one.
std::string csv_text(const std::string& text) {
  // The apostrophe goes in before the test for quoting, so that it lands inside the quotes: =a,b
  // comes out as "'=a,b".
  std::string field = text;
  if (!field.empty() && std::string_view(kFormulaStarts).find(field[0]) != std::string_view::npos) field = "'" + field;
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  // A quote within the field is written twice, so a"b becomes "a""b".
  for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Joins the fields as they stand. Text that could hold a comma, a quote or a line end must have
// been through csv_text already; numbers and fixed words need not.
void csv_row(std::string* out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) *out += (i > 0 ? "," : "") + fields[i];
  *out += "\r\n";
}

// The five leading columns, disk to status, shared by the students and the responses tables. Both
// headers must begin with the same five in this order.
std::vector<std::string> student_fields(const ClassData& data, const Student& st) {
  return {csv_text(printable(data.disks[static_cast<size_t>(st.disk)].label)), std::to_string(st.slot),
          csv_text(student_key(data, st)), csv_text(cp437_to_utf8(st.name)), standing_word(st.standing)};
}

namespace {

// One header and one row. A figure that is undefined, such as kr20 for a class without spread,
// leaves its field empty, so that it can't be read as a zero.
void summary(std::string* out, const ClassData& data, const Summary& s, const Quality& q) {
  csv_row(out, {"students", "questions", "mean", "median", "sd", "min", "max", "kr20", "kr21", "sem", "key_title",
                "scoring", "good_questions", "fair_questions", "poor_questions", "unrated_questions"});
  csv_row(out, {std::to_string(s.students), std::to_string(data.questions), figure(s.mean, 2, ""),
                figure(s.median, 2, ""), figure(s.sd, 2, ""), number(s.lowest, ""), number(s.highest, ""),
                figure(s.kr20, 2, ""), figure(s.kr21, 2, ""), figure(s.sem, 2, ""),
                csv_text(printable(data.scoring.title)), csv_text(scoring_changes(data.scoring)), std::to_string(q.good),
                std::to_string(q.fair), std::to_string(q.poor), std::to_string(q.unrated)});
}

// Takes the disk's name unquoted and quotes it here; a caller that quoted it first would have its
// quotes doubled.
void classes_row(std::string* out, const std::string& disk, const Summary& s) {
  std::vector<std::string> row = {csv_text(disk), std::to_string(s.students), figure(s.mean, 2, ""),
                                  figure(s.sd, 2, ""), figure(s.kr20, 2, "")};
  // One field for each topic up to kTopics, while the header in classes names t1 to t3 outright:
  // the two must change together.
  for (int t = 1; t <= kTopics; ++t) row.push_back(percent(s.topic_percent[t], ""));
  csv_row(out, row);
}

void classes(std::string* out, const ClassData& data, const Summary& all) {
  csv_row(out, {"disk", "students", "mean", "sd", "kr20", "t1_percent", "t2_percent", "t3_percent"});
  // Each disk's row is worked out afresh from its own complete students. The last row comes from
  // the caller's summary and is not an average of the rows above it.
  for (size_t d = 0; d < data.disks.size(); ++d)
    classes_row(out, printable(data.disks[d].label), summarize(data, static_cast<int>(d)));
  classes_row(out, "(all)", all);
}

// Ends at the number of counted questions, as no total can pass it once questions are dropped.
// Totals with no students keep their row: counts of 1, 0 and 3 give 1, 1 and 4 at or below.
void distribution(std::string* out, const ClassData& data, const Summary& s) {
  csv_row(out, {"right", "students", "at_or_below"});
  int below = 0;
  for (int right = 0; right <= data.questions; ++right) {
    below += s.histogram[right];
    csv_row(out, {std::to_string(right), std::to_string(s.histogram[right]), std::to_string(below)});
  }
}

// The score the printed sheet gives the student (against the disks' own
// key, all 40 questions), beside the re-scored one, and how the report
// scored: "" when as the disks' key does.
void add_sheet_score(std::vector<std::string>* row, const Student& st, const std::string& scoring) {
  // sheet_right is -1 when the disk's own key could not be read whole, which can happen when a key
  // file is given in its place.
  bool known = st.standing == Standing::kComplete && st.sheet_right >= 0;
  row->push_back(known ? std::to_string(st.sheet_right) : "");
  row->push_back(known ? sheet_figure(sheet_percent(st.sheet_right, kQuestions)) : "");
  row->push_back(scoring);
}

void students(std::string* out, const ClassData& data) {
  csv_row(out, {"disk", "slot", "student", "name", "status", "right", "questions", "percent", "t1_right",
                "t1_questions", "t1_percent", "t2_right", "t2_questions", "t2_percent", "t3_right", "t3_questions",
                "t3_percent", "sheet_right", "sheet_percent", "scoring"});
  // Quoted once here for all rows; add_sheet_score appends it as it is.
  std::string scoring = csv_text(scoring_changes(data.scoring));
  for (const Student& st : data.students) {
    std::vector<std::string> row = student_fields(data, st);
    // A duplicate is not complete either, so its scores stay empty and a sum over the column
    // counts the student once.
    bool complete = st.standing == Standing::kComplete;
    row.push_back(complete ? std::to_string(st.right) : "");
    row.push_back(complete ? std::to_string(data.questions) : "");
    row.push_back(complete ? sheet_figure(student_percent(data, st)) : "");
    for (int t = 1; t <= kTopics; ++t) {
      row.push_back(complete ? std::to_string(st.topic_right[t]) : "");
      row.push_back(complete ? std::to_string(data.topic_questions[t]) : "");
      // A topic with no counted questions shows 0 questions and an empty percent, as there is
      // nothing to divide by.
      row.push_back(complete ? percent(student_topic_percent(data, st, t), "") : "");
    }
    add_sheet_score(&row, st, scoring);
    csv_row(out, row);
  }
}

void responses(std::string* out, const ClassData& data) {
  std::vector<std::string> header = {"disk", "slot", "student", "name", "status"};
  for (int q = 1; q <= kQuestions; ++q) header.push_back("q" + std::to_string(q));
  for (const char* column : {"right", "sheet_right", "sheet_percent", "scoring"}) header.push_back(column);
  csv_row(out, header);
  std::string scoring = csv_text(scoring_changes(data.scoring));
  for (const Student& st : data.students) {
    std::vector<std::string> row = student_fields(data, st);
    // Students in progress and duplicates have a record, so their answers show even though their
    // totals stay empty.
    bool read = st.standing != Standing::kMissing && st.standing != Standing::kUnreadable;
    // A 0 is a question left blank. Other values are written as read, even those outside 1 to 4.
    for (int16_t a : st.answers) row.push_back(read && a != 0 ? std::to_string(a) : "");
    row.push_back(st.standing == Standing::kComplete ? std::to_string(st.right) : "");
    add_sheet_score(&row, st, scoring);
    csv_row(out, row);
  }
}

void items(std::string* out, const ClassData& data, const std::vector<Item>& items) {
  std::vector<std::string> header = {"question", "answer",           "topic",    "right",    "p",
                                     "discrimination", "point_biserial", "alpha_if_deleted", "chose_1", "chose_2",
                                     "chose_3",  "chose_4",          "blank",    "flag",     "scoring"};
  // With one disk the p column already says it all, so the columns for each disk are left out.
  bool several = data.disks.size() > 1;
  if (several)
    for (const Disk& d : data.disks) header.push_back(csv_text("p_" + printable(d.label)));
  csv_row(out, header);
  for (const Item& item : items) {
    std::vector<std::string> row = {std::to_string(item.question), std::to_string(item.answer),
                                    std::to_string(item.topic), std::to_string(item.right), figure(item.p, 2, ""),
                                    figure(item.discrimination, 2, ""), figure(item.point_biserial, 2, ""),
                                    figure(item.alpha_if_deleted, 2, "")};
    for (int a = 1; a <= kAnswers; ++a) row.push_back(std::to_string(item.choices[a].chose));
    // Counts answers of 0 only. An answer outside 1 to 4 is in neither chose nor blank, so these
    // columns can add up to less than the class.
    row.push_back(std::to_string(item.blank));
    // Goes out without csv_text: the flag words hold no comma or quote, and several are joined by
    // semicolons.
    row.push_back(item_flag(item));
    row.push_back(csv_text(question_change(data.scoring, item.question - 1)));
    // A dropped item leaves analyse_items with disk_p empty, so dropped must be tested before
    // disk_p is indexed.
    if (several)
      for (size_t d = 0; d < data.disks.size(); ++d)
        row.push_back(item.dropped ? "" : figure(item.disk_p[d], 2, ""));
    csv_row(out, row);
  }
}

void distractors(std::string* out, const std::vector<Item>& items) {
  csv_row(out, {"question", "option", "right", "chose", "upper", "lower", "point_biserial"});
  for (const Item& item : items)
    for (int a = 1; a <= kAnswers; ++a) {
      const Choice& c = item.choices[a];
      // Students tied at a group's cut share its places, so upper and lower may be fractions. With
      // 1 chooser beyond the cut, and 1 of the 4 tied for 2 places choosing it, the count is (1 x
      // 4 + 2 x 1) / 4, written 1.50; a whole count has no decimals.
      csv_row(out, {std::to_string(item.question), std::to_string(a), c.right ? "yes" : "", std::to_string(c.chose),
                    c.upper ? format_count(*c.upper) : "", c.lower ? format_count(*c.lower) : "",
                    figure(c.point_biserial, 2, "")});
    }
}

}  // namespace

// Appends a single table to out. The summary and the items must have been worked out from the same
// data, as nothing here checks that they agree.
void write_csv(std::string* out, const ClassData& data, const Summary& s, const std::vector<Item>& all_items,
               Table table) {
  switch (table) {
    case Table::kSummary:
      summary(out, data, s, rate_questions(all_items));
      break;
    case Table::kClasses:
      classes(out, data, s);
      break;
    case Table::kDistribution:
      distribution(out, data, s);
      break;
    case Table::kItems:
      items(out, data, all_items);
      break;
    case Table::kDistractors:
      distractors(out, all_items);
      break;
    case Table::kResponses:
      responses(out, data);
      break;
    case Table::kMissed:
      write_pages_csv(out, data);
      break;
    // A csv holds one table, so asking for all of them gives the students table.
    case Table::kAll:
    case Table::kStudents:
      students(out, data);
      break;
  }
}

}  // namespace report
