// sciscore-report: reports one test of a teacher's management disks.
//
// An ordinary Linux command-line tool beside the disk maker, not a program
// of the emulated PC: it reads its command line, reads the disks with the
// programs' own readers (opening every file for reading only, so the disks
// are never changed), and writes its report to standard output or to a file
// of its own outside the disks.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/report/disks.h"
#include "tools/report/output.h"
#include "tools/report/report.h"

#ifndef PROGRAM_VERSION
// Stands in only when the build defines no version of its own; --version then prints
// "sciscore-report unknown".
#define PROGRAM_VERSION "unknown"
#endif

namespace {

const char* const kTool = "sciscore-report";

// More disks than any teacher keeps; it bounds the sums the statistics use.
constexpr size_t kMostDisks = 5000;

// The exit status of a report written without a student whose score file
// could not be read.
constexpr int kIncomplete = 3;

// The three shapes main can write. Only kCsv changes another option's default: without --table it
// takes the students table in place of kAll.
enum class Format { kText, kCsv, kHtml };

// The command line once checked. Both arrays are indexed by question number less one, and bit a of
// accepted[i] stands for answer a, so bit 0 stays clear. main copies the two arrays bytewise into
// the scoring, so their element types and lengths must stay those of the arrays there.
struct Options {
  int test = 1;
  Format format = Format::kText;
  report::Table table = report::Table::kAll;
  bool table_given = false;
  bool bom = false;
  std::string output;  // empty: standard output
  std::string key;     // empty: the disks' own key
  bool dropped[report::kQuestions] = {};
  unsigned accepted[report::kQuestions] = {};
  std::vector<std::string> disks;
};

// A message as it goes to standard error: folder names and what else came
// from outside shown as the report shows them, never a terminal's escape.
void say(const char* kind, const std::string& message) {
  // Only message goes through printable; kind is printed as it is, so pass a literal there and put
  // text from outside into message.
  std::fprintf(stderr, "%s: %s%s\n", kTool, kind, report::printable(message).c_str());
}

// Ends the run with status 1, for failures while working; bad_usage ends it with 2 for a wrong
// command line. Neither returns, so callers go on as if the checked condition holds.
[[noreturn]] void fail(const std::string& message) {
  say("", message);
  std::exit(1);
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: %s [--test 1|2] [--format text|csv|html] [--table TABLE] [--output FILE]\n"
               "                       [--drop Q[,Q...]] [--accept Q=A[,A...]] [--key FILE] [--bom]\n"
               "                       [DISK...]\n"
               "Reports one test of the management disks DISK (default: the current folder):\n"
               "a summary of the class, each student's scores, and an analysis of each question.\n"
               "\n"
               "Options:\n"
               "  --test 1|2         the test to report (default 1)\n"
               "  --format FORMAT    text (default; all tables in 80 columns), csv (one table)\n"
               "                     or html (one page with charts)\n"
               "  --table TABLE      that table only (csv: the table to export, default\n"
               "                     students): summary, classes, distribution, students,\n"
               "                     items, distractors or responses\n"
               "  --output FILE      write the report to FILE (never onto a disk) instead of\n"
               "                     standard output\n"
               "  --drop Q[,Q...]    re-score with these questions counted for no one\n"
               "  --accept Q=A[,A...]  re-score with the answers A right on question Q as well\n"
               "                     as the key's (repeat, or Q=A,B,Q2=C, for more questions)\n"
               "  --key FILE         re-score with the corrected key FILE (a key file as on a\n"
               "                     disk) instead of the disks' own\n"
               "  --bom              begin the report with a UTF-8 byte-order mark (for\n"
               "                     spreadsheets that guess the encoding)\n"
               "  -h, --help         show this help\n"
               "  --version          show the version\n"
               "\n"
               "The disks are only read, also when re-scoring. Several disks are reported\n"
               "together, each folder once.\n",
               kTool);
}

[[noreturn]] void bad_usage(const std::string& message) {
  say("", message);
  usage(stderr);
  std::exit(2);
}

// A whole number from first to last (digits only), or -1.
int whole_number(const std::string& text) {
  // Three digits at most keep n within 999, so the sum below cannot overflow. Leading zeros pass:
  // "007" is 7. The callers check the range, and as their ranges begin at 1 they refuse the -1 as
  // well.
  if (text.empty() || text.size() > 3) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Empty parts are kept: "3,,5" gives "3", "" and "5", and an empty text gives one empty part.
// whole_number then turns an empty part into -1, so a stray comma is refused instead of passed
// over.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t end; (end = text.find(by, at)) != std::string::npos; at = end + 1) parts.push_back(text.substr(at, end - at));
  parts.push_back(text.substr(at));
  return parts;
}

// Gives the number as typed, from 1; callers take one off before indexing. A bad number ends the
// program here, so the index is always in range.
int question_number(const std::string& option, const std::string& text) {
  int q = whole_number(text);
  if (q < 1 || q > report::kQuestions) bad_usage(option + " takes questions 1 to 40, not '" + text + "'");
  return q;
}

// Only sets flags, so repeated --drop options add up and a question named twice does no harm.
void parse_drop(Options* options, const std::string& value) {
  for (const std::string& part : split(value, ',')) options->dropped[question_number("--drop", part) - 1] = true;
}

// Q=A[,A...], and more questions as Q=A,B,Q2=C.
void parse_accept(Options* options, const std::string& value) {
  // The question last named holds for the answers after it. "3=1,2,7=4" sets bits 1 and 2 for
  // question 3 (the value 6) and bit 4 for question 7 (the value 16). It starts at 0 for each
  // option, so each --accept value must begin with a Q= of its own.
  int question = 0;
  for (const std::string& part : split(value, ',')) {
    std::string answer = part;
    size_t equals = part.find('=');
    if (equals != std::string::npos) {
      question = question_number("--accept", part.substr(0, equals));
      answer = part.substr(equals + 1);
    } else if (question == 0) {
      bad_usage("--accept takes Q=A[,A...], not '" + value + "'");
    }
    int a = whole_number(answer);
    if (a < 1 || a > report::kAnswers) bad_usage("--accept takes answers 1 to 4, not '" + answer + "'");
    options->accepted[question - 1] |= 1u << a;
  }
}

// Reads from left to right, with options and disks in any order. Rules that join several options
// wait until the loop is over, since the other option may still come.
Options parse_arguments(int argc, char** argv) {
  Options options;
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An empty argument and a lone "-" count as disk names, as does everything after "--", which
    // lets a folder's name begin with a dash.
    if (operands_only || arg.empty() || arg[0] != '-' || arg == "-") {
      options.disks.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    // Help and version answer at once: arguments after them are not looked at, while a mistake
    // before them has already ended the run.
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("%s %s\n", kTool, PROGRAM_VERSION);
      std::exit(0);
    }
    std::string name = arg, value;
    bool inline_value = false;
    size_t equals = arg.find('=');
    // Only the first "=" parts name from value, so "--accept=3=1" gives the name "--accept" and
    // the value "3=1", whose own "=" is left for parse_accept.
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inline_value = true;
    }
    if (arg == "--bom") {
      options.bom = true;
      continue;
    }
    // The name is checked before a value is taken, so an unknown option at the end of the line is
    // called unknown, not short of a value. It also lets the last branch below take --output
    // without a test; a new option needs adding both here and in the chain.
    if (name != "--test" && name != "--format" && name != "--table" && name != "--output" && name != "--drop" &&
        name != "--accept" && name != "--key")
      bad_usage("unknown option " + name);
    if (!inline_value) {
      if (i + 1 >= argc) bad_usage(name + " needs a value");
      // The next argument is taken whatever it looks like, even with a leading dash, and the loop
      // then goes on after it.
      value = argv[++i];
    }
    if (name == "--test") {
      if (value != "1" && value != "2") bad_usage("--test takes 1 or 2, not '" + value + "'");
      options.test = value[0] - '0';
    } else if (name == "--format") {
      if (value == "text")
        options.format = Format::kText;
      else if (value == "csv")
        options.format = Format::kCsv;
      else if (value == "html")
        options.format = Format::kHtml;
      else
        bad_usage("--format takes text, csv or html, not '" + value + "'");
    } else if (name == "--table") {
      static const struct {
        const char* name;
        report::Table table;
      } kTables[] = {{"summary", report::Table::kSummary},         {"classes", report::Table::kClasses},
                     {"distribution", report::Table::kDistribution}, {"students", report::Table::kStudents},
                     {"items", report::Table::kItems},               {"distractors", report::Table::kDistractors},
                     {"responses", report::Table::kResponses}};
      bool known = false;
      for (const auto& t : kTables)
        if (value == t.name) options.table = t.table, known = true;
      if (!known)
        bad_usage("--table takes summary, classes, distribution, students, items, distractors or responses, not '" +
                  value + "'");
      // Keeps a --table apart from the default kAll, so that the csv default set after the loop
      // never overrides a table the user chose.
      options.table_given = true;
    } else if (name == "--drop") {
      parse_drop(&options, value);
    } else if (name == "--accept") {
      parse_accept(&options, value);
    } else if (name == "--key") {
      if (value.empty()) bad_usage("--key needs a file name");
      options.key = value;
    } else {
      // Refused because an empty output means standard output to main; "--output=" would otherwise
      // pass as if it had not been given. An empty --key is refused likewise, as it would mean the
      // disks' own key.
      if (value.empty()) bad_usage("--output needs a file name");
      options.output = value;
    }
  }
  for (int i = 0; i < report::kQuestions; ++i)
    if (options.dropped[i] && options.accepted[i] != 0)
      bad_usage("question " + std::to_string(i + 1) + " is both dropped and given accepted answers");
  bool every = true;
  for (bool dropped : options.dropped) every = every && dropped;
  if (every) bad_usage("--drop of every question leaves nothing to score");
  // From here on the list is never empty, so the current folder is handled as a named disk would
  // be, also when main has the report's place checked against the disks.
  if (options.disks.empty()) options.disks.push_back(".");
  if (options.disks.size() > kMostDisks) bad_usage("at most " + std::to_string(kMostDisks) + " disks at a time");
  // Waits until here because --format and --table may come in either order.
  if (options.format == Format::kCsv && !options.table_given) options.table = report::Table::kStudents;
  return options;
}

// The day the report is made: today here, or the day of SOURCE_DATE_EPOCH
// (in UTC) for a report that must come out the same each time.
std::string report_date() {
  std::time_t now = std::time(nullptr);
  struct tm day {};
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  // A variable that is set but empty counts as not set. The test of end refuses anything after the
  // digits, such as "12x".
  if (epoch != nullptr && *epoch != 0) {
    char* end = nullptr;
    long long seconds = std::strtoll(epoch, &end, 10);
    if (*end != 0 || seconds < 0) fail("SOURCE_DATE_EPOCH is not a count of seconds: '" + std::string(epoch) + "'");
    now = static_cast<std::time_t>(seconds);
    // UTC makes the day depend on the number alone: 86399 gives 1970-01-01 and 86400 gives
    // 1970-01-02 in every time zone.
    gmtime_r(&now, &day);
  } else {
    localtime_r(&now, &day);
  }
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

}  // namespace

// Ends with 0 for a whole report, 1 for a failure, 2 for a wrong command line and 3 when a
// student's score file could not be read. The report is built in memory before any of it goes out,
// so a failure while reading the disks leaves no half-written report.
int main(int argc, char** argv) {
  Options options = parse_arguments(argc, argv);
  report::OutputFile output;
  // The place is settled before the disks are read, so a refused name is told at once; the text
  // itself is written only at the end, through the same output.
  if (!options.output.empty()) {
    std::string problem = report::place_output(options.output, options.disks, &output);
    if (!problem.empty()) fail(problem);
  }

  report::ClassData data{};
  // The re-scoring choices must be in data before read_disks, which gets them with it; the summary
  // and the item analysis then work from that same data.
  data.scoring.key_file = options.key;
  std::memcpy(data.scoring.dropped, options.dropped, sizeof options.dropped);
  std::memcpy(data.scoring.accepted, options.accepted, sizeof options.accepted);
  report::Context context;
  context.date = report_date();
  std::string error;
  if (!report::read_disks(options.disks, options.test, &data, &error, &context.notes)) fail(error);

  report::Summary summary = report::summarize(data);
  std::vector<report::Item> items = report::analyse_items(data);
  // Added before the notes are printed, so it reaches standard error as well as the context handed
  // to the text and html writers. write_csv gets no context, so with csv the notes show on
  // standard error only.
  if (summary.students < report::kFewStudents)
    context.notes.push_back(std::to_string(summary.students) + " complete test" +
                            (summary.students == 1 ? "" : "s") + ", fewer than " +
                            std::to_string(report::kFewStudents) + ": the questions' flags mean little");
  std::string changes = report::scoring_changes(data.scoring);
  for (const std::string& note : context.notes) say("note: ", note);
  if (!changes.empty()) say("note: ", "re-scored: " + changes);

  // The mark goes in before the writer is handed the string, as it has to be the first bytes of
  // the report.
  std::string text = options.bom ? "\xEF\xBB\xBF" : "";
  if (options.format == Format::kText)
    report::write_text(&text, data, summary, items, context, options.table);
  else if (options.format == Format::kCsv)
    report::write_csv(&text, data, summary, items, options.table);
  else
    report::write_html(&text, data, summary, items, context, options.table);

  if (!options.output.empty()) {
    std::string problem = report::write_output(output, text);
    if (!problem.empty()) fail(problem);
  } else {
    // A short report can fit whole in the stream's buffer, so fwrite succeeds even on a full
    // device and the error shows only when fflush sends it on. Both results are needed before the
    // report counts as written.
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout))
      fail(std::string("cannot write the report: ") + std::strerror(errno));
  }
  // A score file that is there but cannot be read is not a missing one: the
  // report of the others is written, and the status says it is not whole.
  for (const report::Student& s : data.students)
    if (s.standing == report::Standing::kUnreadable) return kIncomplete;
  return 0;
}
