// The report as an Excel workbook, made with libxlsxwriter. Each table is
// the csv format's, read back field by field, so the two never differ in
// their rows or columns: a field of digits (with a point and decimals) is
// written as a number with a format of as many decimals, anything else as
// text, and never as a formula. A first sheet, "report", holds what the text
// report's heading says.
//
// libxlsxwriter writes only to a file of its own naming: it makes the
// workbook in a new private folder (mode 0700, under TMPDIR), and the bytes
// are read back from there, so the report's own file is written as every
// other format's is.
#include "tools/report/xlsx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

namespace report {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows of a csv table as write_csv makes it (RFC 4180).
Rows read_csv(const std::string& text) {
  Rows rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"')
        field += c;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        field += '"', ++i;
      else
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  if (rows.back().empty() && field.empty()) rows.pop_back();
  return rows;
}

// The columns that hold text even when it looks like a number (a name of
// digits, a disk's label).
const std::set<std::string> kTextColumns = {"disk",  "student", "name",       "status",
                                            "key_title", "scoring", "flag", "topic_name"};

// A field of digits with at most one point, and the decimals after it; -1
// for any other text.
int decimals_of(const std::string& field) {
  size_t i = field[0] == '-' ? 1 : 0;
  if (i >= field.size()) return -1;
  int decimals = -1;
  bool digits = false;
  for (; i < field.size(); ++i) {
    char c = field[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (decimals >= 0) ++decimals;
    } else if (c == '.' && decimals < 0 && digits) {
      decimals = 0;
    } else {
      return -1;
    }
  }
  return decimals == 0 ? -1 : decimals < 0 ? 0 : decimals;
}

// The field's value, read digit by digit (not in the locale's way).
double value_of(const std::string& field) {
  double value = 0, scale = 1;
  bool after = false;
  for (char c : field) {
    if (c == '.') after = true;
    if (c < '0' || c > '9') continue;
    value = value * 10 + (c - '0');
    if (after) scale *= 10;
  }
  return (field[0] == '-' ? -value : value) / scale;
}

// Text as the csv's field holds it, less the apostrophe the csv puts before
// a name that a spreadsheet would take for a formula: the workbook holds
// text as text.
std::string text_of(const std::string& field) {
  if (field.size() > 1 && field[0] == '\'' && std::strchr(kFormulaStarts, field[1]) != nullptr) return field.substr(1);
  return field;
}

// Characters of UTF-8 text, for the columns' widths.
size_t characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

struct Book {
  lxw_workbook* workbook;
  lxw_format* header;
  std::map<int, lxw_format*> numbers;  // by decimals
};

lxw_format* number_format(Book* book, int decimals) {
  lxw_format*& f = book->numbers[decimals];
  if (f == nullptr) {
    f = workbook_add_format(book->workbook);
    format_set_num_format(f, decimals == 0 ? "0" : ("0." + std::string(static_cast<size_t>(decimals), '0')).c_str());
  }
  return f;
}

void add_sheet(Book* book, const char* name, const Rows& rows) {
  lxw_worksheet* sheet = workbook_add_worksheet(book->workbook, name);
  std::vector<size_t> widths;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& field = rows[r][c];
      auto row = static_cast<lxw_row_t>(r);
      auto col = static_cast<lxw_col_t>(c);
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], characters(field));
      if (field.empty()) continue;
      bool text = r == 0 || c >= rows[0].size() || kTextColumns.count(rows[0][c]) != 0;
      int decimals = text ? -1 : decimals_of(field);
      if (r == 0)
        worksheet_write_string(sheet, row, col, field.c_str(), book->header);
      else if (decimals >= 0)
        worksheet_write_number(sheet, row, col, value_of(field), number_format(book, decimals));
      else
        worksheet_write_string(sheet, row, col, text_of(field).c_str(), nullptr);
    }
  for (size_t c = 0; c < widths.size(); ++c)
    worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                         static_cast<double>(std::min<size_t>(std::max<size_t>(widths[c], 4), 48) + 2), nullptr);
  worksheet_freeze_panes(sheet, 1, 0);
}

// The heading of the text report, a line each.
Rows heading(const ClassData& data, const Context& context) {
  std::string disks;
  for (const Disk& d : data.disks) disks += (disks.empty() ? "" : ", ") + printable(d.label);
  Rows rows = {{"report", "sciscore-report"},
               {"test", test_title(data.test)},
               {"key_title", printable(data.scoring.title)},
               {"date", context.date},
               {"disks", disks}};
  std::string changes = scoring_changes(data.scoring);
  if (!changes.empty()) rows.push_back({"scoring", "re-scored: " + changes});
  for (const std::string& note : context.notes) rows.push_back({"note", printable(note)});
  return rows;
}

// The report's day, midnight UTC, as the workbook's time of making: the
// same report made again is the same file.
time_t made_on(const std::string& date) {
  struct tm day {};
  if (std::sscanf(date.c_str(), "%d-%d-%d", &day.tm_year, &day.tm_mon, &day.tm_mday) != 3) return 0;
  day.tm_year -= 1900;
  day.tm_mon -= 1;
  return timegm(&day);
}

}  // namespace

std::string write_xlsx(std::string* out, const ClassData& data, const Summary& summary,
                       const std::vector<Item>& items, const Context& context, Table table) {
  static const struct {
    Table table;
    const char* name;
  } kSheets[] = {{Table::kSummary, "summary"},         {Table::kClasses, "classes"},
                 {Table::kDistribution, "distribution"}, {Table::kStudents, "students"},
                 {Table::kItems, "items"},               {Table::kDistractors, "distractors"},
                 {Table::kResponses, "responses"},       {Table::kMissed, "missed"}};
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/sciscore-report.XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr)
    return "cannot make a private folder for the workbook in " + folder.substr(0, folder.rfind('/')) + ": " +
           std::strerror(errno);
  std::string path = folder + "/report.xlsx";

  lxw_workbook_options options{};
  options.tmpdir = &folder[0];
  Book book{workbook_new_opt(path.c_str(), &options), nullptr, {}};
  std::string problem;
  if (book.workbook == nullptr) {
    problem = "cannot make the workbook";
  } else {
    lxw_doc_properties properties{};
    std::string title = test_title(data.test) + " class report";
    properties.title = &title[0];
    properties.created = made_on(context.date);
    workbook_set_properties(book.workbook, &properties);
    book.header = workbook_add_format(book.workbook);
    format_set_bold(book.header);
    add_sheet(&book, "report", heading(data, context));
    for (const auto& s : kSheets) {
      if (table != Table::kAll && table != s.table) continue;
      if (table == Table::kAll && s.table == Table::kClasses && data.disks.size() < 2) continue;
      std::string csv;
      write_csv(&csv, data, summary, items, s.table);
      add_sheet(&book, s.name, read_csv(csv));
    }
    lxw_error error = workbook_close(book.workbook);
    if (error != LXW_NO_ERROR) problem = std::string("cannot make the workbook: ") + lxw_strerror(error);
  }
  if (problem.empty()) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    char buffer[65536];
    ssize_t n = 0;
    while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
    if (fd < 0 || n < 0) problem = std::string("cannot read the workbook back: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
  }
  unlink(path.c_str());
  rmdir(folder.c_str());
  return problem;
}

}  // namespace report
