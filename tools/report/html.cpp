// The report as one self-contained page: its style and its charts (inline
// SVG) are in the page itself, and it names no other file, font or script,
// so that it opens the same anywhere and fetches nothing. It prints on A4
// and on Letter alike: the page margins are the paper's, and the tables and
// charts fit the narrower of the two.
#include <cstdio>

#include "tools/report/report.h"

namespace report {

namespace {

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

const char kNone[] = "&#8211;";  // an en dash where a figure has no value

// The chart class of a question: a wrong-looking key first, then hard, easy.
const char* item_class(const Item& item) {
  if (item.check_key) return "check";
  if (item.hard) return "hard";
  if (item.easy) return "easy";
  return "plain";
}

const char kStyle[] = R"(<style>
:root { color-scheme: light; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, Helvetica, sans-serif; font-size: 10pt;
  color: #111; background: #fff; max-width: 62em; margin: 1.5em auto; padding: 0 1em; }
h1 { font-size: 1.5em; margin: 0 0 .3em; }
h2 { font-size: 1.15em; margin: 1.5em 0 .5em; padding-bottom: .15em; border-bottom: 1px solid #888;
  break-after: avoid; page-break-after: avoid; }
p.about { margin: .15em 0; color: #333; }
table { border-collapse: collapse; margin: .3em 0 1em; }
th, td { padding: .12em .45em; border-bottom: 1px solid #ddd; text-align: right; vertical-align: top; }
th { background: #eee; font-weight: bold; }
.text { text-align: left; }
td.text { white-space: nowrap; }
tr.other td { color: #666; }
tr.check td { background: #fbe3e3; }
table.figures th { text-align: left; background: none; font-weight: normal; }
figure { margin: .4em 0 1.2em; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-size: .9em; color: #333; margin-top: .2em; }
svg { display: block; width: 100%; max-width: 44em; height: auto; }
svg text { font-size: 11px; fill: #222; }
svg .axis { stroke: #444; stroke-width: 1; }
svg .guide { stroke: #888; stroke-width: 1; stroke-dasharray: 4 3; }
.bar { fill: #4a74b0; }
.plain { fill: #4a74b0; }
.hard { fill: #dd8a2a; }
.easy { fill: #3d9a5c; }
.check { fill: #c62f2f; }
p.legend span { display: inline-block; width: .9em; height: .9em; margin: 0 .3em 0 1em; vertical-align: -.1em; }
span.plain { background: #4a74b0; } span.hard { background: #dd8a2a; }
span.easy { background: #3d9a5c; } span.check { background: #c62f2f; }
@page { margin: 14mm 12mm; }
@media print {
  body { max-width: none; margin: 0; padding: 0; font-size: 8.5pt; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  svg { max-width: 170mm; }
  section { break-before: auto; }
}
</style>
)";

// The class's scores: students by number right, 0 to 40.
void histogram(std::string* out, const Summary& s) {
  const double left = 40, right = 630, top = 16, bottom = 196;
  int most = 0;
  for (int count : s.histogram) most = count > most ? count : most;
  int scale = most < 1 ? 1 : most;
  double slot = (right - left) / (kQuestions + 1);
  *out +=
      "<figure id=\"histogram\">\n<svg viewBox=\"0 0 640 230\" role=\"img\" "
      "aria-label=\"Students by number right\">\n";
  appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, bottom, right, bottom);
  appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, top, left, bottom);
  appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%d</text>\n", left - 6, top + 4, scale);
  appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">0</text>\n", left - 6, bottom + 4);
  for (int score = 0; score <= kQuestions; ++score) {
    double x = left + slot * score;
    if (score % 5 == 0)
      appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>\n", x + slot / 2, bottom + 16, score);
    int count = s.histogram[score];
    if (count == 0) continue;
    double height = (bottom - top) * count / scale;
    appendf(out,
            "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>%d right: %d "
            "student%s</title></rect>\n",
            x + 1, bottom - height, slot - 2, height, score, count, count == 1 ? "" : "s");
  }
  if (s.students == 0)
    appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">No complete tests</text>\n", (left + right) / 2,
            (top + bottom) / 2);
  appendf(out, "<text x=\"%.1f\" y=\"226\" text-anchor=\"middle\">number right</text>\n", (left + right) / 2);
  *out += "</svg>\n<figcaption>Students by number right, of the complete tests.</figcaption>\n</figure>\n";
}

// The class's percent correct by topic, 0 to 100.
void topic_chart(std::string* out, const Summary& s) {
  const double left = 190, right = 580, row = 34, top = 10;
  *out +=
      "<figure id=\"topics\">\n<svg viewBox=\"0 0 640 136\" role=\"img\" "
      "aria-label=\"Percent correct by topic\">\n";
  for (int t = 1; t <= kTopics; ++t) {
    double y = top + row * (t - 1);
    appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 8, y + 17,
            escaped(topic_name(t)).c_str());
    double width = s.topic_percent[t] ? (right - left) * static_cast<double>(*s.topic_percent[t]) / 100.0 : 0;
    appendf(out,
            "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"24\"><title>%s: %s%%</title>"
            "</rect>\n",
            left, y, width, escaped(topic_name(t)).c_str(), percent(s.topic_percent[t], kNone).c_str());
    appendf(out, "<text x=\"%.1f\" y=\"%.1f\">%s%s</text>\n", left + width + 6, y + 17,
            percent(s.topic_percent[t], kNone).c_str(), s.topic_percent[t] ? "%" : "");
  }
  double base = top + row * kTopics;
  appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, top - 4, left, base);
  for (int mark = 0; mark <= 100; mark += 25)
    appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d%%</text>\n",
            left + (right - left) * mark / 100.0, base + 16, mark);
  *out +=
      "</svg>\n<figcaption>The class's percent correct by topic, as on the printed class average."
      "</figcaption>\n</figure>\n";
}

// Each question's share right, coloured by its flag.
void item_chart(std::string* out, const std::vector<Item>& items) {
  const double left = 40, right = 630, top = 16, bottom = 196;
  double slot = (right - left) / kQuestions;
  *out +=
      "<figure id=\"difficulty\">\n<svg viewBox=\"0 0 640 230\" role=\"img\" "
      "aria-label=\"Share right by question\">\n";
  appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, bottom, right, bottom);
  appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, top, left, bottom);
  for (double level : {0.30, 0.90}) {
    double y = bottom - (bottom - top) * level;
    appendf(out, "<line class=\"guide\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, y, right, y);
    appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.2f</text>\n", left - 6, y + 4, level);
  }
  appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">1</text>\n", left - 6, top + 4);
  appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">0</text>\n", left - 6, bottom + 4);
  for (const Item& item : items) {
    double x = left + slot * (item.question - 1);
    if (item.question == 1 || item.question % 5 == 0)
      appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>\n", x + slot / 2, bottom + 16,
              item.question);
    if (!item.p) continue;
    double height = (bottom - top) * to_double(*item.p);
    std::string flag = item_flag(item);
    appendf(out,
            "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>Question %d: p %s%s%s"
            "</title></rect>\n",
            item_class(item), x + 1.5, bottom - height, slot - 3, height, item.question,
            format_exact(*item.p, 2).c_str(), flag.empty() ? "" : ", ", flag.c_str());
  }
  appendf(out, "<text x=\"%.1f\" y=\"226\" text-anchor=\"middle\">question</text>\n", (left + right) / 2);
  *out +=
      "</svg>\n<p class=\"legend\"><span class=\"plain\"></span>no flag<span class=\"hard\"></span>hard "
      "(p &lt; 0.30)<span class=\"easy\"></span>easy (p &gt; 0.90)<span class=\"check\"></span>check key "
      "(negative point-biserial)</p>\n<figcaption>Each question's share right (p), coloured by its flag."
      "</figcaption>\n</figure>\n";
}

void summary_section(std::string* out, const ClassData& data, const Summary& s) {
  *out += "<section id=\"summary\">\n<h2>Summary</h2>\n<table class=\"figures\">\n";
  auto line = [&](const char* label, const std::string& value) {
    appendf(out, "<tr><th>%s</th><td>%s</td></tr>\n", label, value.c_str());
  };
  line("Students (complete tests)", std::to_string(s.students));
  line("Questions", std::to_string(kQuestions));
  line("Mean number right", figure(s.mean, 2, kNone));
  line("Median", figure(s.median, 2, kNone));
  line("Standard deviation", figure(s.sd, 2, kNone));
  line("Lowest number right", s.lowest ? std::to_string(*s.lowest) : kNone);
  line("Highest number right", s.highest ? std::to_string(*s.highest) : kNone);
  line("KR-20 reliability", figure(s.kr20, 2, kNone));
  line("Standard error of measurement", figure(s.sem, 2, kNone));
  *out +=
      "</table>\n<table class=\"topics\">\n<thead><tr><th class=\"text\">Topic</th><th>Questions</th>"
      "<th>Percent correct</th></tr></thead>\n<tbody>\n";
  for (int t = 1; t <= kTopics; ++t)
    appendf(out, "<tr><td class=\"text\">%s</td><td>%d</td><td>%s</td></tr>\n", escaped(topic_name(t)).c_str(),
            data.topic_questions[t], percent(s.topic_percent[t], kNone).c_str());
  *out += "</tbody>\n</table>\n";
  histogram(out, s);
  topic_chart(out, s);
  *out += "</section>\n";
}

void students_section(std::string* out, const ClassData& data) {
  *out +=
      "<section id=\"students\">\n<h2>Students</h2>\n<table class=\"students\">\n<thead><tr>"
      "<th class=\"text\">Disk</th><th>Slot</th><th class=\"text\">Name</th><th class=\"text\">Status</th>"
      "<th>Right</th><th>Percent</th>";
  for (int t = 1; t <= kTopics; ++t)
    appendf(out, "<th title=\"%s\">T%d right</th><th>T%d of</th><th>T%d %%</th>", escaped(topic_name(t)).c_str(), t, t,
            t);
  *out += "</tr></thead>\n<tbody>\n";
  for (const Student& st : data.students) {
    bool complete = st.standing == Standing::kComplete;
    appendf(out, "<tr%s><td class=\"text\">%s</td><td>%d</td><td class=\"text\">%s</td><td class=\"text\">%s</td>",
            complete ? "" : " class=\"other\"", escaped(printable(data.disks[st.disk].name)).c_str(), st.slot,
            escaped(cp437_to_utf8(st.name)).c_str(), standing_word(st.standing));
    if (complete) {
      appendf(out, "<td>%d</td><td>%s</td>", st.right, sheet_figure(student_percent(st)).c_str());
      for (int t = 1; t <= kTopics; ++t)
        appendf(out, "<td>%d</td><td>%d</td><td>%s</td>", st.topic_right[t], data.topic_questions[t],
                percent(student_topic_percent(data, st, t), kNone).c_str());
    } else {
      *out += "<td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td>";
    }
    *out += "</tr>\n";
  }
  std::string legend;
  for (int t = 1; t <= kTopics; ++t) legend += (t > 1 ? ", T" : "T") + std::to_string(t) + " " + escaped(topic_name(t));
  appendf(out, "</tbody>\n</table>\n<p class=\"about\">%s: right, questions and percent by topic.</p>\n</section>\n",
          legend.c_str());
}

void items_section(std::string* out, const std::vector<Item>& items) {
  *out += "<section id=\"items\">\n<h2>Items</h2>\n";
  item_chart(out, items);
  *out +=
      "<table class=\"items\">\n<thead><tr><th>Question</th><th>Answer</th><th>Topic</th><th>Right</th>"
      "<th>p</th><th>Discrimination</th><th>Point-biserial</th><th>Chose 1</th><th>Chose 2</th>"
      "<th>Chose 3</th><th>Chose 4</th><th>Blank</th><th class=\"text\">Flag</th></tr></thead>\n<tbody>\n";
  for (const Item& item : items)
    appendf(out,
            "<tr%s><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%d</td><td>%d</td>"
            "<td>%d</td><td>%d</td><td>%d</td><td class=\"text\">%s</td></tr>\n",
            item.check_key ? " class=\"check\"" : "", item.question, item.answer, item.topic, item.right,
            figure(item.p, 2, kNone).c_str(), figure(item.discrimination, 2, kNone).c_str(), figure(item.point_biserial, 2, kNone).c_str(),
            item.chose[1], item.chose[2], item.chose[3], item.chose[4], item.chose[0], item_flag(item).c_str());
  *out +=
      "</tbody>\n</table>\n<p class=\"about\">p: the share of the class that answered right. Discrimination: "
      "the share right in the upper 27% of the class by total score minus the share in the lower 27%. "
      "Point-biserial: the correlation of the question with the total of the other 39.</p>\n</section>\n";
}

}  // namespace

void write_html(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
                Table table) {
  std::string title = test_title(data.test) + " class report";
  *out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  appendf(out, "<title>%s</title>\n", escaped(title).c_str());
  *out += kStyle;
  *out += "</head>\n<body>\n";
  appendf(out, "<h1>%s</h1>\n", escaped(title).c_str());
  std::string disks;
  for (const Disk& d : data.disks) disks += (disks.empty() ? "" : ", ") + escaped(printable(d.name));
  appendf(out, "<p class=\"about\">%s %s</p>\n", data.disks.size() == 1 ? "Disk:" : "Disks:", disks.c_str());
  appendf(out,
          "<p class=\"about\">Complete tests: %d &#183; In progress: %d &#183; Left out (score file missing or "
          "unreadable): %d</p>\n",
          summary.students, summary.in_progress, summary.left_out);
  if (table == Table::kAll || table == Table::kSummary) summary_section(out, data, summary);
  if (table == Table::kAll || table == Table::kStudents) students_section(out, data);
  if (table == Table::kAll || table == Table::kItems) items_section(out, items);
  *out += "</body>\n</html>\n";
}

}  // namespace report
