// The students' own pages. A page shows one student alone, and only what
// the student's own printed report would (the student's answers and scores,
// the key's answers to the questions missed): never another student's
// name or figures, nor the class's.
#include "tools/report/pages.h"

namespace report {

namespace {

// A question the student missed: one that counts, answered otherwise than
// the key (blank included).
struct Missed {
  // One more than the index into the answers and the key, which start at 0.
  int question;  // 1..40
  int16_t answer;
  int16_t topic;
  std::string right;  // "2", or "2 or 3" with an accepted answer
};

// Asks answered_right about each answer instead of reading the key, so accepted answers are listed
// too. They come in rising order, not the key's first: a key of 3 with 1 accepted gives "1 or 3".
// The index i starts at 0.
std::string right_answers(const Scoring& scoring, int i) {
  std::string out;
  for (int a = 1; a <= kAnswers; ++a)
    if (answered_right(scoring, static_cast<int16_t>(a), i)) out += (out.empty() ? "" : " or ") + std::to_string(a);
  return out;
}

// All three writers take their list from here, so text, html and csv show the same questions, in
// the test's order. Dropped questions are left out whatever was answered, and an accepted answer
// is no miss.
std::vector<Missed> missed_by(const ClassData& data, const Student& st) {
  std::vector<Missed> out;
  for (int i = 0; i < kQuestions; ++i) {
    if (data.scoring.dropped[i] || answered_right(data.scoring, st.answers[i], i)) continue;
    out.push_back({i + 1, st.answers[i], key_topic(data.scoring.key, i), right_answers(data.scoring, i)});
  }
  return out;
}

// For the two printed forms; the csv writer leaves a blank answer's field empty instead.
std::string answer_given(int16_t answer) { return answer == 0 ? "blank" : std::to_string(answer); }

// The student's disk is an index into data.disks and must be within it. The label is made
// printable but not escaped, so the html writer still has to escape it.
std::string disk_label(const ClassData& data, const Student& st) {
  return printable(data.disks[static_cast<size_t>(st.disk)].label);
}

// "24 of 40 (60.0%)"
std::string score_of(int right, int questions, const std::optional<float>& percent_right) {
  return std::to_string(right) + " of " + std::to_string(questions) + " (" + percent(percent_right, "-") + "%)";
}

// In print each student's section ends its sheet, except the last, which would otherwise be
// followed by an empty one. That exception works by :last-child, so write_pages_html must put no
// element after the last section in the body. The dashed line between students is for the screen
// only.
const char kPageStyle[] = R"(<style>
:root { color-scheme: light; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, Helvetica, sans-serif; font-size: 11pt;
  color: #111; background: #fff; max-width: 44em; margin: 1.5em auto; padding: 0 1em; }
section.student { border-bottom: 1px dashed #888; padding-bottom: 1em; margin-bottom: 2em; }
h1 { font-size: 1.4em; margin: 0 0 .2em; }
p.about { margin: .15em 0; color: #333; }
p.changes { margin: .4em 0; padding: .3em .5em; border-left: 4px solid #d55e00; }
table { border-collapse: collapse; margin: .5em 0 1em; }
th, td { padding: .15em .6em; border-bottom: 1px solid #ccc; text-align: right; }
th { background: #eee; }
.text { text-align: left; }
@page { size: auto; margin: 15mm; }
@media print {
  body { max-width: none; margin: 0; padding: 0; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  section.student { border: none; margin: 0; break-after: page; page-break-after: always; }
  section.student:last-child { break-after: auto; page-break-after: auto; }
  tr { break-inside: avoid; page-break-inside: avoid; }
}
</style>
)";

}  // namespace

// Reads each character once, so the "&" of an entity it has just written is not escaped again. A
// second call would do that, turning "&lt;" into "&amp;lt;", so escape once and last. The bytes of
// a UTF-8 character beyond ASCII match no case and pass unchanged.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void write_pages_text(std::string* out, const ClassData& data, const Context& context) {
  std::string changes = scoring_changes(data.scoring);
  bool first = true;
  for (const Student& st : data.students) {
    if (st.standing != Standing::kComplete) continue;
    // The form feed goes before every page but the first, so the output neither begins nor ends
    // with an empty sheet. A first still true after the loop means that no student had a complete
    // test.
    if (!first) *out += "\f";
    first = false;
    *out += test_title(data.test) + ": " + cp437_to_utf8(st.name) + "\n";
    *out += "Key: " + printable(data.scoring.title) + "   Made: " + context.date + "\n";
    wrapped(out, "Disk: ", disk_label(data, st) + ", slot " + std::to_string(st.slot));
    if (!changes.empty()) wrapped(out, "Re-scored: ", changes + ".");
    *out += "\nRight: " + score_of(st.right, data.questions, student_percent(data, st)) + "\n";
    // Topics count from 1. One with no questions to count is left out, instead of shown as "0 of
    // 0".
    for (int t = 1; t <= kTopics; ++t)
      if (data.topic_questions[t] > 0)
        *out += "  " + padded(topic_name(t), 26) +
                score_of(st.topic_right[t], data.topic_questions[t], student_topic_percent(data, st, t)) + "\n";
    std::vector<Missed> missed = missed_by(data, st);
    if (missed.empty()) {
      *out += "\nNo question missed.\n";
      continue;
    }
    *out += "\nQuestions missed: " + std::to_string(missed.size()) + "\n\n";
    *out += "Question  Your answer  Right answer  Topic\n";
    // The widths 8, 11 and 12 are the lengths of the headings above, with two spaces between;
    // change them together. Three right answers, "1 or 2 or 3", take 11 characters and still fit.
    for (const Missed& m : missed)
      appendf(out, "%8d  %11s  %-12s  %s\n", m.question, answer_given(m.answer).c_str(), m.right.c_str(),
              topic_name(m.topic).c_str());
  }
  if (first) *out += test_title(data.test) + ": no complete test, so no student's page.\n";
}

void write_pages_html(std::string* out, const ClassData& data, const Context& context) {
  std::string title = test_title(data.test) + ": each student's questions missed";
  *out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  appendf(out, "<title>%s</title>\n", escaped(title).c_str());
  *out += kPageStyle;
  *out += "</head>\n<body>\n";
  std::string changes = scoring_changes(data.scoring);
  bool any = false;
  for (const Student& st : data.students) {
    if (st.standing != Standing::kComplete) continue;
    any = true;
    // The name is turned into UTF-8, the charset the page declares, and escaped after that, so
    // that escaping works on the final text.
    appendf(out, "<section class=\"student\">\n<h1>%s</h1>\n", escaped(cp437_to_utf8(st.name)).c_str());
    appendf(out, "<p class=\"about\">%s &#183; Key: %s &#183; Made: %s &#183; Disk %s, slot %d</p>\n",
            escaped(test_title(data.test)).c_str(), escaped(printable(data.scoring.title)).c_str(),
            context.date.c_str(), escaped(disk_label(data, st)).c_str(), st.slot);
    if (!changes.empty()) appendf(out, "<p class=\"changes\">Re-scored: %s.</p>\n", escaped(changes).c_str());
    *out += "<table class=\"scores\">\n<tbody>\n";
    appendf(out, "<tr><th class=\"text\">Right</th><td>%s</td></tr>\n",
            score_of(st.right, data.questions, student_percent(data, st)).c_str());
    for (int t = 1; t <= kTopics; ++t)
      if (data.topic_questions[t] > 0)
        appendf(out, "<tr><th class=\"text\">%s</th><td>%s</td></tr>\n", escaped(topic_name(t)).c_str(),
                score_of(st.topic_right[t], data.topic_questions[t], student_topic_percent(data, st, t)).c_str());
    *out += "</tbody>\n</table>\n";
    std::vector<Missed> missed = missed_by(data, st);
    // The continue skips the closing tags at the end of the loop, so this branch has to close the
    // section itself.
    if (missed.empty()) {
      *out += "<p>No question missed.</p>\n</section>\n";
      continue;
    }
    appendf(out,
            "<table class=\"missed\">\n<caption class=\"text\">Questions missed: %zu</caption>\n<thead><tr>"
            "<th>Question</th><th>Your answer</th><th>Right answer</th><th class=\"text\">Topic</th></tr></thead>\n"
            "<tbody>\n",
            missed.size());
    // The answers need no escaping, being digits, "blank" and " or "; the topic's name is text and
    // gets it.
    for (const Missed& m : missed)
      appendf(out, "<tr><td>%d</td><td>%s</td><td>%s</td><td class=\"text\">%s</td></tr>\n", m.question,
              answer_given(m.answer).c_str(), m.right.c_str(), escaped(topic_name(m.topic)).c_str());
    *out += "</tbody>\n</table>\n</section>\n";
  }
  if (!any) appendf(out, "<p>%s: no complete test, so no student's page.</p>\n", escaped(test_title(data.test)).c_str());
  *out += "</body>\n</html>\n";
}

// One row for each question missed, so a student who missed none has no row at all.
void write_pages_csv(std::string* out, const ClassData& data) {
  *out += "disk,slot,student,name,question,answer,right_answer,topic,topic_name\r\n";
  for (const Student& st : data.students) {
    if (st.standing != Standing::kComplete) continue;
    // The fields left after the status is taken off must match the header's first four columns:
    // disk, slot, student and name. This relies on student_fields putting the status last.
    std::vector<std::string> who = student_fields(data, st);
    who.pop_back();  // no status: every student here has a complete test
    for (const Missed& m : missed_by(data, st)) {
      // A fresh copy for each row, as the insert lengthens it: four fields of the student's and
      // five of the question's make the header's nine.
      std::vector<std::string> row = who;
      row.insert(row.end(), {std::to_string(m.question), m.answer == 0 ? "" : std::to_string(m.answer), m.right,
                             std::to_string(m.topic), csv_text(topic_name(m.topic))});
      csv_row(out, row);
    }
  }
}

}  // namespace report
