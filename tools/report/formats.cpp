// The report as text (80 columns) and as csv (RFC 4180), and the text
// helpers the formats share.
#include <cstdarg>
#include <cstdio>

#include "frame/records.h"
#include "platform/platform.h"
#include "tools/report/report.h"

namespace report {

// ---- Names and texts ---------------------------------------------------------

std::string cp437_to_utf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char buffer[4];
    size_t n = platform::utf8_encode(platform::kCp437ToUnicode[c], buffer);
    out.append(buffer, n);
  }
  return out;
}

std::string printable(const std::string& bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    char32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and control characters are not shown.
    static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && cp >= kLeast[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp >= 0x20 &&
            cp != 0x7F && !(cp >= 0x80 && cp < 0xA0);
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::string test_title(int test) { return "SCIENCE TEST #" + std::to_string(test); }

std::string topic_name(int topic) {
  std::string name = topic >= 0 && topic <= kTopics ? topic_names[topic] : "";
  size_t start = name.find_first_not_of(' ');
  size_t end = name.find_last_not_of(' ');
  return start == std::string::npos ? "" : name.substr(start, end - start + 1);
}

void appendf(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    size_t at = out->size();
    out->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&(*out)[at], static_cast<size_t>(n) + 1, format, again);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

std::string figure(const std::optional<Exact>& value, int decimals, const char* none) {
  return value ? format_exact(*value, decimals) : none;
}

std::string percent(const std::optional<float>& value, const char* none) { return value ? sheet_figure(*value) : none; }

namespace {

std::string number(const std::optional<int>& value, const char* none) { return value ? std::to_string(*value) : none; }

// Text padded with blanks to width columns (left-aligned).
std::string padded(const std::string& text, int width) {
  int w = platform::utf8_columns(text.data(), text.size());
  return w >= width ? text : text + std::string(static_cast<size_t>(width - w), ' ');
}

// ---- text ----------------------------------------------------------------------

void text_heading(std::string* out, const ClassData& data, const Summary& s) {
  appendf(out, "%s CLASS REPORT\n", test_title(data.test).c_str());
  std::string disks;
  for (const Disk& d : data.disks) disks += (disks.empty() ? "" : ", ") + printable(d.name);
  appendf(out, "%s %s\n", data.disks.size() == 1 ? "Disk:" : "Disks:", disks.c_str());
  appendf(out, "Complete tests: %d   In progress: %d   Left out (no readable score file): %d\n", s.students,
          s.in_progress, s.left_out);
}

void text_summary(std::string* out, const ClassData& data, const Summary& s) {
  *out += "\nSUMMARY\n";
  const char* none = "-";
  appendf(out, "  %-32s%8d\n", "Students (complete tests)", s.students);
  appendf(out, "  %-32s%8d\n", "Questions", kQuestions);
  appendf(out, "  %-32s%8s\n", "Mean number right", figure(s.mean, 2, none).c_str());
  appendf(out, "  %-32s%8s\n", "Median", figure(s.median, 2, none).c_str());
  appendf(out, "  %-32s%8s\n", "Standard deviation", figure(s.sd, 2, none).c_str());
  appendf(out, "  %-32s%8s\n", "Lowest number right", number(s.lowest, none).c_str());
  appendf(out, "  %-32s%8s\n", "Highest number right", number(s.highest, none).c_str());
  appendf(out, "  %-32s%8s\n", "KR-20 reliability", figure(s.kr20, 2, none).c_str());
  appendf(out, "  %-32s%8s\n", "Standard error of measurement", figure(s.sem, 2, none).c_str());
  appendf(out, "\n  %-26s%9s%17s\n", "Topic", "Questions", "Percent correct");
  for (int t = 1; t <= kTopics; ++t)
    appendf(out, "  %-26s%9d%17s\n", topic_name(t).c_str(), data.topic_questions[t],
            percent(s.topic_percent[t], none).c_str());
}

void text_students(std::string* out, const ClassData& data) {
  *out += "\nSTUDENTS\n";
  std::string header = "Slot " + padded("Name", 23) + " Status      Right   Pct";
  for (int t = 1; t <= kTopics; ++t) {
    char cell[16];
    std::snprintf(cell, sizeof cell, " T%d of %2d", t, data.topic_questions[t]);
    header += cell;
  }
  int disk = -1;
  for (const Student& s : data.students) {
    if (s.disk != disk) {
      disk = s.disk;
      if (data.disks.size() > 1)
        appendf(out, "%sDisk %s\n", disk > 0 ? "\n" : "", printable(data.disks[disk].name).c_str());
      *out += header + "\n";
    }
    bool complete = s.standing == Standing::kComplete;
    std::string row;
    appendf(&row, "%4d ", s.slot);
    row += padded(cp437_to_utf8(s.name), 23);
    appendf(&row, " %-11s", standing_word(s.standing));
    if (complete) {
      appendf(&row, " %5d %5s", s.right, sheet_figure(student_percent(s)).c_str());
      for (int t = 1; t <= kTopics; ++t)
        appendf(&row, " %2d %5s", s.topic_right[t], percent(student_topic_percent(data, s, t), "-").c_str());
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    *out += row + "\n";
  }
  if (data.students.empty()) *out += "  No students on the roster.\n";
  std::string legend;
  for (int t = 1; t <= kTopics; ++t) legend += (t > 1 ? ", T" : "T") + std::to_string(t) + " " + topic_name(t);
  appendf(out, "Topics: %s\n", legend.c_str());
}

void text_items(std::string* out, const std::vector<Item>& items) {
  *out += "\nITEMS\n";
  *out += "  Q Key Topic Right     p  Disc   Rpb   1   2   3   4 Blank  Flag\n";
  const char* none = "-";
  for (const Item& item : items) {
    std::string flag = item_flag(item);
    appendf(out, "%3d %3d %5d %5d %5s %5s %5s %3d %3d %3d %3d %5d%s%s\n", item.question, item.answer, item.topic,
            item.right, figure(item.p, 2, none).c_str(), figure(item.discrimination, 2, none).c_str(),
            figure(item.point_biserial, 2, none).c_str(), item.chose[1], item.chose[2], item.chose[3], item.chose[4],
            item.chose[0], flag.empty() ? "" : "  ", flag.c_str());
  }
  *out +=
      "p: the share right.  Disc: the upper minus the lower 27% of the class.\n"
      "Rpb: corrected point-biserial.  1-4, Blank: how many chose each answer.\n";
}

// ---- csv -----------------------------------------------------------------------

// A field of text: quoted when it holds a comma, a quote or a line end. Text
// that a spreadsheet would take for a formula gets a leading apostrophe, so
// that a name typed on a test disk can never run as one.
std::string csv_text(const std::string& text) {
  std::string field = text;
  if (!field.empty() && std::string("=+-@\t\r").find(field[0]) != std::string::npos) field = "'" + field;
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void csv_row(std::string* out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) *out += (i > 0 ? "," : "") + fields[i];
  *out += "\r\n";
}

}  // namespace

void write_text(std::string* out, const ClassData& data, const Summary& summary, const std::vector<Item>& items,
                Table table) {
  text_heading(out, data, summary);
  if (table == Table::kAll || table == Table::kSummary) text_summary(out, data, summary);
  if (table == Table::kAll || table == Table::kStudents) text_students(out, data);
  if (table == Table::kAll || table == Table::kItems) text_items(out, items);
}

void write_csv(std::string* out, const ClassData& data, const Summary& s, const std::vector<Item>& items, Table table) {
  if (table == Table::kSummary) {
    csv_row(out, {"students", "questions", "mean", "median", "sd", "min", "max", "kr20", "sem"});
    csv_row(out, {std::to_string(s.students), std::to_string(kQuestions), figure(s.mean, 2, ""),
                  figure(s.median, 2, ""), figure(s.sd, 2, ""), number(s.lowest, ""), number(s.highest, ""),
                  figure(s.kr20, 2, ""), figure(s.sem, 2, "")});
  } else if (table == Table::kItems) {
    csv_row(out, {"question", "answer", "topic", "right", "p", "discrimination", "point_biserial", "chose_1", "chose_2",
                  "chose_3", "chose_4", "blank", "flag"});
    for (const Item& item : items)
      csv_row(out, {std::to_string(item.question), std::to_string(item.answer), std::to_string(item.topic),
                    std::to_string(item.right), figure(item.p, 2, ""), figure(item.discrimination, 2, ""),
                    figure(item.point_biserial, 2, ""), std::to_string(item.chose[1]), std::to_string(item.chose[2]),
                    std::to_string(item.chose[3]), std::to_string(item.chose[4]), std::to_string(item.chose[0]),
                    item_flag(item)});
  } else {
    csv_row(out, {"disk", "slot", "name", "status", "right", "percent", "t1_right", "t1_questions", "t1_percent",
                  "t2_right", "t2_questions", "t2_percent", "t3_right", "t3_questions", "t3_percent"});
    for (const Student& st : data.students) {
      std::vector<std::string> row = {csv_text(printable(data.disks[st.disk].name)), std::to_string(st.slot),
                                      csv_text(cp437_to_utf8(st.name)), standing_word(st.standing)};
      bool complete = st.standing == Standing::kComplete;
      row.push_back(complete ? std::to_string(st.right) : "");
      row.push_back(complete ? sheet_figure(student_percent(st)) : "");
      for (int t = 1; t <= kTopics; ++t) {
        row.push_back(complete ? std::to_string(st.topic_right[t]) : "");
        row.push_back(complete ? std::to_string(data.topic_questions[t]) : "");
        row.push_back(complete ? percent(student_topic_percent(data, st, t), "") : "");
      }
      csv_row(out, row);
    }
  }
}

}  // namespace report
