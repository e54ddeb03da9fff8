// The report as one self-contained page: its style and its charts (inline
// SVG) are in the page itself, and it names no other file, font or script,
// so that it opens the same anywhere and fetches nothing. It prints on A4
// and on Letter alike: the page margins are the paper's, and the tables and
// charts fit the narrower of the two.
//
// The charts' colours are of the Okabe-Ito set, which stays apart under
// red-green colour blindness, each with a contrast of at least 3:1 on white;
// every flag is marked by its letter as well.
#include <algorithm>
#include <cstdio>

#include "tools/report/pages.h"
#include "tools/report/quality.h"
#include "tools/report/report.h"

namespace report {

namespace {

// It is markup already, so the figures that may fall back to it go into the page without
// escaped(), which would show the entity's own characters.
const char kNone[] = "&#8211;";  // an en dash where a figure has no value

// For text that comes from outside the program, such as disk labels, notes and the key's title.
// Escaping comes last, so that its result can go straight into the markup and must not be escaped
// a second time.
std::string shown(const std::string& text) { return escaped(printable(text)); }

// The chart class of a question: a wrong-looking key first, then hard, easy.
const char* item_class(const Item& item) {
  // The order settles an item with more than one flag: one that is both hard and suspect is drawn
  // as "check". An item with no flag but low discrimination or a drop falls through to "plain",
  // and its letters alone tell it apart. The four names must match the fill rules in kStyle.
  if (item.check_key) return "check";
  if (item.hard) return "hard";
  if (item.easy) return "easy";
  return "plain";
}

// Appended whole and not through appendf, since its percent signs (width: 100%) would be taken for
// formats. The bar classes appear twice, as a fill for the SVG bars and as a background for the
// legend's swatches, so a colour has to be changed in both places.
const char kStyle[] = R"(<style>
:root { color-scheme: light; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, Helvetica, sans-serif; font-size: 10pt;
  color: #111; background: #fff; max-width: 62em; margin: 1.5em auto; padding: 0 1em; }
h1 { font-size: 1.5em; margin: 0 0 .3em; }
h2 { font-size: 1.15em; margin: 1.5em 0 .5em; padding-bottom: .15em; border-bottom: 1px solid #888;
  break-after: avoid; page-break-after: avoid; }
p.about { margin: .15em 0; color: #333; }
p.changes { margin: .4em 0; padding: .3em .5em; border-left: 4px solid #d55e00; }
ul.notes { margin: .3em 0; color: #333; }
table { border-collapse: collapse; margin: .3em 0 1em; }
th, td { padding: .12em .45em; border-bottom: 1px solid #ddd; text-align: right; vertical-align: top; }
th { background: #eee; font-weight: bold; }
.text { text-align: left; }
td.text { white-space: nowrap; }
td.label { text-align: left; overflow-wrap: anywhere; }
td.flag { text-align: left; }
caption { text-align: left; font-weight: bold; padding: .2em 0; }
td.answers { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; text-align: left; }
td.right { font-weight: bold; }
tr.other td { color: #666; }
tr.check td { background: #eee; font-weight: bold; }
table.figures th { text-align: left; background: none; font-weight: normal; }
figure { margin: .4em 0 1.2em; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-size: .9em; color: #333; margin-top: .2em; }
svg { display: block; width: 100%; max-width: 44em; height: auto; }
svg text { font-size: 11px; fill: #222; }
svg text.flag { font-size: 9px; font-weight: bold; }
svg .axis { stroke: #444; stroke-width: 1; }
svg .guide { stroke: #888; stroke-width: 1; stroke-dasharray: 4 3; }
.bar { fill: #0072b2; }
.plain { fill: #0072b2; }
.hard { fill: #d55e00; }
.easy { fill: #009e73; }
.check { fill: #000000; }
p.legend span.swatch { display: inline-block; width: .9em; height: .9em; margin: 0 .3em 0 1em; vertical-align: -.1em; }
span.plain { background: #0072b2; } span.hard { background: #d55e00; }
span.easy { background: #009e73; } span.check { background: #000000; }
@media screen { section { overflow-x: auto; } }
@page { margin: 14mm 12mm; }
@media print {
  body { max-width: none; margin: 0; padding: 0; font-size: 8.5pt; }
  table { font-size: 7.5pt; }
  th, td { padding: .1em .3em; }
  td.flag { min-width: 9em; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  svg { max-width: 170mm; }
  section { break-before: auto; }
}
</style>
)";

// A step between the marks of an axis from 0 to top: 1, 2, 5, 10, 20 ...,
// at most five steps.
int axis_step(int top) {
  // The outer loop has no end test because the step grows until it fits. For a top of 23, step 1
  // reaches 5 and step 2 reaches 10, but step 5 reaches 25, so 5 is returned; a top of 5 gives 1
  // and a top of 6 gives 2.
  for (int step = 1;; step *= 10)
    for (int m : {1, 2, 5})
      if (top <= 5 * step * m) return step * m;
}

// The class's scores: students by number right, 0 to 40.
void histogram(std::string* out, const Summary& s) {
  // Positions are in the units of the viewBox, 640 by 230, whatever size the page draws it at. In
  // SVG y grows downward, so bottom is the larger number and heights are subtracted from it.
  const double left = 48, right = 630, top = 16, bottom = 196;
  int most = 0;
  for (int count : s.histogram) most = std::max(most, count);
  int step = axis_step(std::max(most, 1));
  // Rounds the tallest count up to a whole number of steps, so that the last mark is the top of
  // the axis: 23 with a step of 5 gives (23 + 4) / 5 * 5 = 25. Taking at least 1 keeps the scale
  // from being 0, by which the heights below are divided, when no one has a score.
  int scale = (std::max(most, 1) + step - 1) / step * step;
  // One slot more than there are questions, because 0 right is a score too: 41 slots of about 14.2
  // units.
  double slot = (right - left) / (kQuestions + 1);
  *out +=
      "<figure id=\"histogram\">\n<svg viewBox=\"0 0 640 230\" role=\"img\" "
      "aria-label=\"Students by number right\">\n";
  appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, bottom, right, bottom);
  appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, top, left, bottom);
  for (int mark = 0; mark <= scale; mark += step) {
    // The product is a double before the division, so nothing is cut to a whole number: mark 5 on
    // a scale of 25 lies at 196 - 180 * 5 / 25 = 160.
    double y = bottom - (bottom - top) * mark / scale;
    appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left - 4, y, left, y);
    appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%d</text>\n", left - 6, y + 4, mark);
  }
  appendf(out,
          "<text x=\"12\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 12 %.1f)\">students</text>\n",
          (top + bottom) / 2, (top + bottom) / 2);
  // The axis label is written before the test for an empty count, so that a score no one got still
  // has its number under the axis.
  for (int score = 0; score <= kQuestions; ++score) {
    double x = left + slot * score;
    if (score % 5 == 0)
      appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>\n", x + slot / 2, bottom + 16, score);
    int count = s.histogram[score];
    if (count == 0) continue;
    // Uses the same scale as the marks, so a bar ends level with its count on the axis: 10
    // students on a scale of 25 make a bar 72 units high.
    double height = (bottom - top) * count / scale;
    appendf(out,
            "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>%d right: %d "
            "student%s</title></rect>\n",
            x + 1, bottom - height, slot - 2, height, score, count, count == 1 ? "" : "s");
  }
  // With no complete test there are no bars, and the axis runs from 0 to 1; the words in the
  // middle tell the reader that the chart is empty on purpose.
  if (s.students == 0)
    appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">No complete tests</text>\n", (left + right) / 2,
            (top + bottom) / 2);
  appendf(out, "<text x=\"%.1f\" y=\"226\" text-anchor=\"middle\">number right</text>\n", (left + right) / 2);
  *out += "</svg>\n<figcaption>Students by number right, of the complete tests.</figcaption>\n</figure>\n";
}

// The class's percent correct by topic, 0 to 100.
void topic_chart(std::string* out, const Summary& s) {
  // The rows are laid out from these figures, but the viewBox height of 136 is written out by
  // hand: three rows of 34 from 10 end at 112, with the percent marks 16 below. Another number of
  // topics or another row height needs a new viewBox.
  const double left = 190, right = 580, row = 34, top = 10;
  *out +=
      "<figure id=\"topics\">\n<svg viewBox=\"0 0 640 136\" role=\"img\" "
      "aria-label=\"Percent correct by topic\">\n";
  // Topics count from 1, in topic_percent as in topic_name(), so the row's place takes t - 1.
  for (int t = 1; t <= kTopics; ++t) {
    double y = top + row * (t - 1);
    appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 8, y + 17,
            escaped(topic_name(t)).c_str());
    // A topic without a percent gets a bar of no width. Otherwise 390 units stand for 100 percent,
    // so 50 percent is 195 wide.
    double width = s.topic_percent[t] ? (right - left) * static_cast<double>(*s.topic_percent[t]) / 100.0 : 0;
    appendf(out,
            "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"24\"><title>%s: %s%%</title>"
            "</rect>\n",
            left, y, width, escaped(topic_name(t)).c_str(), percent(s.topic_percent[t], kNone).c_str());
    // The figure stands just right of the bar's end, at 586 for a full bar, which leaves it 54
    // units before the edge. The percent sign is left off when a dash stands in for the figure.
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

// Each question's share right, coloured by its flag and marked with the
// flags' letters.
void item_chart(std::string* out, const std::vector<Item>& items) {
  // The top is lower than in the histogram to leave room above a bar of share 1 for its flag
  // letters, which are stacked upward.
  const double left = 40, right = 630, top = 30, bottom = 196;
  double slot = (right - left) / kQuestions;
  *out +=
      "<figure id=\"difficulty\">\n<svg viewBox=\"0 0 640 230\" role=\"img\" "
      "aria-label=\"Share right by question\">\n";
  appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, bottom, right, bottom);
  appendf(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, top, left, bottom);
  // The guides stand at the bounds that the legend below gives for H and E. They are literals here
  // and in the legend's text, so a change to a bound must be made in both.
  for (double level : {0.30, 0.90}) {
    double y = bottom - (bottom - top) * level;
    appendf(out, "<line class=\"guide\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", left, y, right, y);
    appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.2f</text>\n", left - 6, y + 4, level);
  }
  appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">1</text>\n", left - 6, top + 4);
  appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">0</text>\n", left - 6, bottom + 4);
  for (const Item& item : items) {
    // Placed by question number, which counts from 1, and not by position in the list, so a bar
    // stays over its own number whatever the order of the items.
    double x = left + slot * (item.question - 1);
    if (item.question == 1 || item.question % 5 == 0)
      appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>\n", x + slot / 2, bottom + 16,
              item.question);
    // p may have no value; then no bar is drawn, the height stays 0 and the letters stand just
    // above the axis. Otherwise p is a share from 0 to 1 of the 166 units: 0.5 is 83 high.
    double height = item.p ? (bottom - top) * to_double(*item.p) : 0;
    std::string flag = item_flag(item);
    if (item.p) {
      // A share of 0 still gets a mark on the axis, so that it is seen.
      double drawn = std::max(height, 3.0);
      // The bar is 3 units narrower than its slot, to part it from its neighbours. The tooltip
      // gives p itself, so a bar raised to the least height still tells its true share.
      appendf(out,
              "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>Question %d: p %s%s%s"
              "</title></rect>\n",
              item_class(item), x + 1.5, bottom - drawn, slot - 3, drawn, item.question,
              format_exact(*item.p, 2).c_str(), flag.empty() ? "" : ", ", escaped(flag).c_str());
      // The letters are placed from the height as drawn, or they would overlap a bar that was
      // raised to 3 units.
      height = drawn;
    }
    // The flags' letters above the bar, one above the other.
    std::string letters = item_letters(item);
    // Spaces would take a place of their own in the stack below and leave gaps in it.
    letters.erase(std::remove(letters.begin(), letters.end(), ' '), letters.end());
    // The first letter goes on top and the last one 3 units above the bar: of two letters, the
    // first is 12 units up and the second 3. The subtraction in size_t cannot wrap, as k is less
    // than the size inside the loop.
    for (size_t k = 0; k < letters.size(); ++k)
      appendf(out, "<text class=\"flag\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%c</text>\n", x + slot / 2,
              bottom - height - 3 - 9.0 * static_cast<double>(letters.size() - 1 - k), letters[k]);
  }
  appendf(out, "<text x=\"%.1f\" y=\"226\" text-anchor=\"middle\">question</text>\n", (left + right) / 2);
  *out += "</svg>\n<p class=\"legend\">";
  *out += "<span class=\"swatch plain\"></span>no flag";
  *out += "<span class=\"swatch hard\"></span>H hard (p &lt; 0.30)";
  *out += "<span class=\"swatch easy\"></span>E easy (p &gt; 0.90)";
  *out += "<span class=\"swatch check\"></span>K check key";
  *out += " &#183; L low discrimination (point-biserial under 0.20) &#183; D dropped</p>\n";
  *out +=
      "<figcaption>Each question's share right (p), coloured by its flag, with the flags' letters above it."
      "</figcaption>\n</figure>\n";
}

// Gives the figures of the whole class, then the topic table, then the two charts that draw the
// same summary.
void summary_section(std::string* out, const ClassData& data, const Summary& s, const Quality& quality) {
  *out += "<section id=\"summary\">\n<h2>Summary</h2>\n<table class=\"figures\">\n";
  // Neither label nor value is escaped here, so that the dash for a missing figure comes out as a
  // dash. Text that may hold markup characters has to be escaped before it is passed in.
  auto line = [&](const char* label, const std::string& value) {
    appendf(out, "<tr><th>%s</th><td>%s</td></tr>\n", label, value.c_str());
  };
  line("Students (complete tests)", std::to_string(s.students));
  line("Questions", std::to_string(data.questions));
  line("Mean number right", figure(s.mean, 2, kNone));
  line("Median", figure(s.median, 2, kNone));
  line("Standard deviation", figure(s.sd, 2, kNone));
  line("Lowest number right", number(s.lowest, kNone));
  line("Highest number right", number(s.highest, kNone));
  line("KR-20 reliability", figure(s.kr20, 2, kNone));
  line("KR-21 reliability", figure(s.kr21, 2, kNone));
  line("Standard error of measurement", figure(s.sem, 2, kNone));
  // Written without the helper above because this cell needs a class and an id of its own.
  appendf(out, "<tr><th>Questions</th><td class=\"text\" id=\"quality\">%s</td></tr>\n",
          quality_words(quality).c_str());
  appendf(out, "</table>\n<p class=\"about\">%s</p>\n", kQualityRule);
  *out +=
      "<table class=\"topics\">\n<thead><tr><th class=\"text\">Topic</th><th>Questions</th>"
      "<th>Percent correct</th></tr></thead>\n<tbody>\n";
  for (int t = 1; t <= kTopics; ++t)
    appendf(out, "<tr><td class=\"text\">%s</td><td>%d</td><td>%s</td></tr>\n", escaped(topic_name(t)).c_str(),
            data.topic_questions[t], percent(s.topic_percent[t], kNone).c_str());
  *out += "</tbody>\n</table>\n";
  histogram(out, s);
  topic_chart(out, s);
  *out += "</section>\n";
}

// Writes five cells and one for each topic, in the order of the headings in classes_section; the
// two must be changed together. The label has to be escaped already, and all marks the closing row
// for the disks together.
void classes_row(std::string* out, const std::string& label, const Summary& s, bool all) {
  appendf(out, "<tr%s><td class=\"text\">%s</td><td>%d</td><td>%s</td><td>%s</td><td>%s</td>",
          all ? " class=\"all\"" : "", label.c_str(), s.students, figure(s.mean, 2, kNone).c_str(),
          figure(s.sd, 2, kNone).c_str(), figure(s.kr20, 2, kNone).c_str());
  for (int t = 1; t <= kTopics; ++t) appendf(out, "<td>%s</td>", percent(s.topic_percent[t], kNone).c_str());
  *out += "</tr>\n";
}

void classes_section(std::string* out, const ClassData& data, const Summary& all) {
  *out +=
      "<section id=\"classes\">\n<h2>Classes</h2>\n<table class=\"classes\">\n<thead><tr>"
      "<th class=\"text\">Disk</th><th>Students</th><th>Mean</th><th>SD</th><th>KR-20</th>";
  for (int t = 1; t <= kTopics; ++t) appendf(out, "<th>%s %%</th>", escaped(topic_name(t)).c_str());
  *out += "</tr></thead>\n<tbody>\n";
  // Each disk is summarized afresh by its index. The last row takes the summary handed in and does
  // not add up the rows, since a mean could not be summed and neither could a deviation or a
  // reliability.
  for (size_t d = 0; d < data.disks.size(); ++d)
    classes_row(out, shown(data.disks[d].label), summarize(data, static_cast<int>(d)), false);
  classes_row(out, "All disks", all, true);
  *out += "</tbody>\n</table>\n</section>\n";
}

void distribution_section(std::string* out, const ClassData& data, const Summary& s) {
  *out +=
      "<section id=\"distribution\">\n<h2>Score distribution</h2>\n<table class=\"distribution\">\n"
      "<thead><tr><th>Right</th><th>Students</th><th>At or below</th></tr></thead>\n<tbody>\n";
  // Counts from score 0 on, also over scores that get no row. With 2 students at 12, none at 13
  // and 3 at 14, the rows read 12, 2, 2; then 13, 0, 2; then 14, 3, 5.
  int below = 0;
  for (int right = 0; right <= data.questions; ++right) {
    below += s.histogram[right];
    // The test for students comes first because lowest and highest have no value in an empty class
    // and must not be read then. Scores inside the range that no one got still get a row.
    if (s.students > 0 && right >= *s.lowest && right <= *s.highest)
      appendf(out, "<tr><td>%d</td><td>%d</td><td>%d</td></tr>\n", right, s.histogram[right], below);
  }
  *out += "</tbody>\n</table>\n</section>\n";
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
    // Right answers and percents are given for complete tests alone; the others are listed with
    // their standing, in grey, so that no registered student drops out of sight.
    bool complete = st.standing == Standing::kComplete;
    // st.disk must be a valid index into data.disks. Names are held in code page 437 and the page
    // declares UTF-8, so they are converted before they are escaped.
    appendf(out, "<tr%s><td class=\"text\">%s</td><td>%d</td><td class=\"text\">%s</td><td class=\"text\">%s</td>",
            complete ? "" : " class=\"other\"", shown(data.disks[static_cast<size_t>(st.disk)].label).c_str(), st.slot,
            escaped(cp437_to_utf8(st.name)).c_str(), standing_word(st.standing));
    if (complete) {
      // The eleven empty cells of the other branch stand for these two and three for each of the
      // three topics. A column added here needs an empty cell there as well, or the rows differ in
      // length.
      appendf(out, "<td>%d</td><td>%s</td>", st.right, sheet_figure(student_percent(data, st)).c_str());
      for (int t = 1; t <= kTopics; ++t)
        appendf(out, "<td>%d</td><td>%d</td><td>%s</td>", st.topic_right[t], data.topic_questions[t],
                percent(student_topic_percent(data, st, t), kNone).c_str());
    } else {
      *out += "<td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td>";
    }
    *out += "</tr>\n";
  }
  appendf(out, "</tbody>\n</table>\n<p class=\"about\">%s: right, questions and percent by topic.</p>\n</section>\n",
          escaped(topic_legend()).c_str());
}

void items_section(std::string* out, const ClassData& data, const std::vector<Item>& items, const Summary& s) {
  *out += "<section id=\"items\">\n<h2>Items</h2>\n";
  item_chart(out, items);
  // Columns of p by disk go beside the others for two disks up to kDisksBeside. One disk would
  // repeat the class's p, and for more than the limit write_html adds a table of their own.
  bool several = data.disks.size() > 1 && data.disks.size() <= kDisksBeside;
  *out +=
      "<table class=\"items\">\n<thead><tr><th>Question</th><th>Answer</th><th>Topic</th><th>Right</th>"
      "<th>p</th><th>Discrim&#173;ination</th><th>Point-biserial</th><th>Alpha if deleted</th><th>Chose 1</th>"
      "<th>Chose 2</th><th>Chose 3</th><th>Chose 4</th><th>Blank</th><th class=\"text\">Flag</th>";
  // The same flag guards the headings here and the cells in the rows below, so that both have the
  // same number of columns.
  if (several)
    for (const Disk& d : data.disks) appendf(out, "<th>p %s</th>", shown(d.label).c_str());
  *out += "</tr></thead>\n<tbody>\n";
  for (const Item& item : items) {
    std::string flag = item_flag(item);
    std::string letters = item_letters(item);
    // question_change() takes an index from 0, while item.question counts from 1.
    std::string change = question_change(data.scoring, item.question - 1);
    // The teacher's change follows the flag in brackets, or stands in brackets alone where there
    // is no flag.
    if (!change.empty()) flag += (flag.empty() ? "(" : " (") + change + ")";
    // The dot between letters and words is an entity, so just the words are escaped. The strings
    // made within the call live until appendf returns, which is as long as their c_str() pointers
    // are needed.
    appendf(out,
            "<tr%s><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
            "<td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td class=\"flag\">%s%s</td>",
            item.check_key ? " class=\"check\"" : "", item.question, item.answer, item.topic, item.right,
            figure(item.p, 2, kNone).c_str(), figure(item.discrimination, 2, kNone).c_str(),
            figure(item.point_biserial, 2, kNone).c_str(), figure(item.alpha_if_deleted, 2, kNone).c_str(),
            item.choices[1].chose, item.choices[2].chose, item.choices[3].chose, item.choices[4].chose, item.blank,
            letters.empty() ? "" : (letters + " &#183; ").c_str(), escaped(flag).c_str());
    // Reads disk_p by the disk's index, so it must hold an entry for each disk. A dropped question
    // shows a dash there without a look at disk_p.
    if (several)
      for (size_t d = 0; d < data.disks.size(); ++d)
        appendf(out, "<td>%s</td>", item.dropped ? kNone : figure(item.disk_p[d], 2, kNone).c_str());
    *out += "</tr>\n";
  }
  *out +=
      "</tbody>\n</table>\n<p class=\"about\">p: the share of the class that answered right. Discrimination: "
      "the share right in the upper 27% of the class by total score minus the share in the lower 27%. "
      "Point-biserial: the correlation of the question with the total of the other questions. Alpha if "
      "deleted: KR-20 of the test without the question.</p>\n";
  if (s.students < kFewStudents)
    appendf(out, "<p class=\"about\">Fewer than %d complete tests: the flags mean little.</p>\n", kFewStudents);
  *out += "</section>\n";
}

void distractors_section(std::string* out, const std::vector<Item>& items) {
  *out += "<section id=\"distractors\">\n<h2>Distractors</h2>\n<table class=\"distractors\">\n<thead><tr>"
          "<th rowspan=\"2\">Question</th>";
  // Each answer's heading spans four columns, matched by the four headings in the second row and
  // the four cells per answer in the body.
  for (int a = 1; a <= kAnswers; ++a) appendf(out, "<th colspan=\"4\">Answer %d</th>", a);
  *out += "</tr><tr>";
  for (int a = 1; a <= kAnswers; ++a) *out += "<th>Chose</th><th>Upper</th><th>Lower</th><th>Rpb</th>";
  *out += "</tr></thead>\n<tbody>\n";
  for (const Item& item : items) {
    appendf(out, "<tr%s><td>%d</td>", item.check_key ? " class=\"check\"" : "", item.question);
    for (int a = 1; a <= kAnswers; ++a) {
      // choices is indexed by the answer's own number, from 1 to kAnswers.
      const Choice& c = item.choices[a];
      const char* cls = c.right ? " class=\"right\"" : "";
      // The star marks a right answer in plain text as well as by bold type, and more than one
      // answer of a question can bear it. Upper and lower may be fractions, since tied students
      // are shared out at the cut, and they show a dash when they have no value.
      appendf(out, "<td%s>%d%s</td><td%s>%s</td><td%s>%s</td><td%s>%s</td>", cls, c.chose, c.right ? "*" : "", cls,
              c.upper ? format_count(*c.upper).c_str() : kNone, cls, c.lower ? format_count(*c.lower).c_str() : kNone,
              cls, figure(c.point_biserial, 2, kNone).c_str());
    }
    *out += "</tr>\n";
  }
  *out +=
      "</tbody>\n</table>\n<p class=\"about\">*: an answer that counts as right. Upper, Lower: how many of the "
      "upper and the lower 27% of the class chose the answer (students tied at a cut count in equal parts). "
      "Rpb: the point-biserial of choosing the answer against the total of the other questions.</p>\n</section>\n";
}

void responses_section(std::string* out, const ClassData& data) {
  *out +=
      "<section id=\"responses\">\n<h2>Responses</h2>\n<table class=\"responses\">\n<thead><tr>"
      "<th class=\"text\">Disk</th><th>Slot</th><th class=\"text\">Name</th><th class=\"text\">Status</th>"
      "<th class=\"text\">Answers 1&#8211;40 (. blank)</th></tr></thead>\n<tbody>\n";
  for (const Student& st : data.students) {
    std::string answers;
    // A record that was not read has no answers to show, so its cell stays empty and is not filled
    // with dots, which would read as forty blanks. Tests in progress do show theirs. One character
    // per answer keeps a character's place equal to its question number: 3 gives '3', 0 gives a
    // dot.
    if (st.standing != Standing::kMissing && st.standing != Standing::kUnreadable)
      for (int16_t a : st.answers) answers += a == 0 ? '.' : static_cast<char>('0' + a % 10);
    appendf(out,
            "<tr><td class=\"text\">%s</td><td>%d</td><td class=\"text\">%s</td><td class=\"text\">%s</td>"
            "<td class=\"answers\">%s</td></tr>\n",
            shown(data.disks[static_cast<size_t>(st.disk)].label).c_str(), st.slot,
            escaped(cp437_to_utf8(st.name)).c_str(), standing_word(st.standing), answers.c_str());
  }
  *out += "</tbody>\n</table>\n</section>\n";
}

}  // namespace

// Appends the page to *out. The summary and the items must have been worked out from the same
// data, because the sections look up disks, topics and scoring changes in data to go with them.
void write_html(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
                const Context& context, Table table) {
  // This table has a page writer of its own, so the call is handed over before anything is
  // appended; otherwise *out would hold two page heads.
  if (table == Table::kMissed) return write_pages_html(out, data, context);
  std::string title = test_title(data.test) + " class report";
  *out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  appendf(out, "<title>%s</title>\n", escaped(title).c_str());
  *out += kStyle;
  *out += "</head>\n<body>\n";
  appendf(out, "<h1>%s</h1>\n", escaped(title).c_str());
  appendf(out, "<p class=\"about\">Key: %s &#183; Made: %s</p>\n", shown(data.scoring.title).c_str(),
          context.date.c_str());
  std::string disks;
  // The labels are escaped as they are joined, so the joined text goes into the page as it is.
  for (const Disk& d : data.disks) disks += (disks.empty() ? "" : ", ") + shown(d.label);
  appendf(out, "<p class=\"about\">%s %s</p>\n", data.disks.size() == 1 ? "Disk:" : "Disks:", disks.c_str());
  // Accounts for the records that the figures leave out. The part on copies is written just when
  // there are some, and its temporary string lasts until appendf returns.
  appendf(out,
          "<p class=\"about\">Complete tests: %d &#183; In progress: %d &#183; Left out (score file missing or "
          "unreadable): %d%s</p>\n",
          summary.students, summary.in_progress, summary.left_out,
          summary.duplicates > 0
              ? (" &#183; Copies of a record on an earlier disk, counted there: " + std::to_string(summary.duplicates))
                    .c_str()
              : "");
  // Empty when the scoring is as on the disks; otherwise the reader is warned near the top, before
  // any figure, that the numbers will not match the printed sheet.
  std::string changes = scoring_changes(data.scoring);
  if (!changes.empty())
    appendf(out, "<p class=\"changes\">Re-scored: %s. The figures differ from the printed score sheet's.</p>\n",
            escaped(changes).c_str());
  if (!context.notes.empty()) {
    *out += "<ul class=\"notes\">\n";
    for (const std::string& note : context.notes) appendf(out, "<li>%s</li>\n", shown(note).c_str());
    *out += "</ul>\n";
  }
  // The full report and a single table share the code below; the order of these lines is the order
  // of the sections on the page.
  bool all = table == Table::kAll;
  bool several = data.disks.size() > 1;
  if (all || table == Table::kSummary) summary_section(out, data, summary, rate_questions(items));
  // In the full report the table by class is left out for one disk, whose row would repeat the
  // total. Asked for by name, it is written for one disk too.
  if ((all && several) || table == Table::kClasses) classes_section(out, data, summary);
  if (all || table == Table::kDistribution) distribution_section(out, data, summary);
  if (all || table == Table::kStudents) students_section(out, data);
  if (all || table == Table::kItems) items_section(out, data, items, summary);
  // Takes the place of the columns that items_section leaves out past the same limit, so the two
  // tests must stay opposites or the figures by disk would appear twice or not at all.
  if ((all || table == Table::kItems) && data.disks.size() > kDisksBeside) disk_p_section(out, data, items);
  if (all || table == Table::kDistractors) distractors_section(out, items);
  // The answers of each student are written on request alone and are not part of the full report.
  if (table == Table::kResponses) responses_section(out, data);
  *out += "</body>\n</html>\n";
}

}  // namespace report
