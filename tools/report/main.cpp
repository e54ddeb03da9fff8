// sciscore-report: reports one test of a teacher's management disks.
//
// An ordinary Linux command-line tool beside the disk maker, not a program
// of the emulated PC: it reads its command line, reads the disks with the
// programs' own readers (opening every file for reading only, so the disks
// are never changed), and writes its report to standard output or to a file
// of its own outside the disks.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/report/disks.h"
#include "tools/report/report.h"

#ifndef PROGRAM_VERSION
#define PROGRAM_VERSION "unknown"
#endif

namespace {

const char* const kTool = "sciscore-report";

// More disks than any teacher keeps; it bounds the sums the statistics use.
constexpr size_t kMostDisks = 300;

enum class Format { kText, kCsv, kHtml };

struct Options {
  int test = 1;
  Format format = Format::kText;
  report::Table table = report::Table::kAll;
  bool table_given = false;
  std::string output;  // empty: standard output
  std::vector<std::string> disks;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  std::exit(1);
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: %s [--test 1|2] [--format text|csv|html] [--table summary|students|items]\n"
               "                       [--output FILE] [DISK...]\n"
               "Reports one test of the management disks DISK (default: the current folder):\n"
               "a summary of the class, each student's scores, and an analysis of each question.\n"
               "\n"
               "Options:\n"
               "  --test 1|2         the test to report (default 1)\n"
               "  --format FORMAT    text (default; all tables in 80 columns), csv (one table)\n"
               "                     or html (one page with charts)\n"
               "  --table TABLE      summary, students or items: that table only (csv: the\n"
               "                     table to export, default students)\n"
               "  --output FILE      write the report to FILE (never onto a disk) instead of\n"
               "                     standard output\n"
               "  -h, --help         show this help\n"
               "  --version          show the version\n"
               "\n"
               "The disks are only read. Several disks are reported together, each folder once.\n",
               kTool);
}

[[noreturn]] void bad_usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  usage(stderr);
  std::exit(2);
}

Options parse_arguments(int argc, char** argv) {
  Options options;
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (operands_only || arg.empty() || arg[0] != '-' || arg == "-") {
      options.disks.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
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
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inline_value = true;
    }
    if (name != "--test" && name != "--format" && name != "--table" && name != "--output")
      bad_usage("unknown option " + name);
    if (!inline_value) {
      if (i + 1 >= argc) bad_usage(name + " needs a value");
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
      if (value == "summary")
        options.table = report::Table::kSummary;
      else if (value == "students")
        options.table = report::Table::kStudents;
      else if (value == "items")
        options.table = report::Table::kItems;
      else
        bad_usage("--table takes summary, students or items, not '" + value + "'");
      options.table_given = true;
    } else {
      if (value.empty()) bad_usage("--output needs a file name");
      options.output = value;
    }
  }
  if (options.disks.empty()) options.disks.push_back(".");
  if (options.disks.size() > kMostDisks) bad_usage("at most " + std::to_string(kMostDisks) + " disks at a time");
  if (options.format == Format::kCsv && !options.table_given) options.table = report::Table::kStudents;
  return options;
}

std::string real_folder(const std::string& folder) {
  char real[PATH_MAX];
  return realpath(folder.c_str(), real) != nullptr ? real : "";
}

// Where the report file goes: the file itself (followed when it is a link)
// and the folder it is in. Refuses a folder that is one of the disks, so the
// report never lands on a disk, and never replaces a disk's file.
void place_output(const std::string& output, const std::vector<std::string>& disks, std::string* target,
                  std::string* folder) {
  char real[PATH_MAX];
  struct stat st;
  if (stat(output.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) fail("cannot write the report to " + output + ": it is not a plain file");
    if (realpath(output.c_str(), real) == nullptr)
      fail("cannot write the report to " + output + ": " + std::strerror(errno));
    *target = real;
  } else {
    size_t slash = output.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    if (base.empty()) fail("cannot write the report to " + output + ": it names a folder");
    std::string where = real_folder(parent);
    if (where.empty()) fail("cannot write the report to " + output + ": " + std::strerror(errno));
    *target = (where == "/" ? "" : where) + "/" + base;
  }
  *folder = target->substr(0, target->find_last_of('/'));
  if (folder->empty()) *folder = "/";
  for (const std::string& disk : disks)
    if (real_folder(disk) == *folder)
      fail("will not write the report " + output + " onto the disk " + disk + "; name a file in another folder");
}

// Writes the report as a new file beside the old one and renames it over it
// when complete, so that a failure leaves any old report whole.
void write_report_file(const std::string& output, const std::string& target, const std::string& folder,
                       const std::string& text) {
  std::string base = target.substr(target.find_last_of('/') + 1);
  std::string temp = (folder == "/" ? "" : folder) + "/." + base + ".tmp" + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot write the report to " + output + ": " + std::strerror(errno));
  struct stat old;
  if (stat(target.c_str(), &old) == 0) (void)fchmod(fd, old.st_mode & 07777);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      close(fd);
      unlink(temp.c_str());
      fail("cannot write the report to " + output + ": " + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    unlink(temp.c_str());
    fail("cannot write the report to " + output + ": " + std::strerror(error));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_arguments(argc, argv);
  std::string target, folder;
  if (!options.output.empty()) place_output(options.output, options.disks, &target, &folder);

  report::ClassData data{};
  std::string error;
  std::vector<std::string> notes;
  if (!report::read_disks(options.disks, options.test, &data, &error, &notes)) fail(error);
  for (const std::string& note : notes) std::fprintf(stderr, "%s: note: %s\n", kTool, note.c_str());

  report::Summary summary = report::summarize(data);
  std::vector<report::Item> items = report::analyse_items(data);
  std::string text;
  if (options.format == Format::kText)
    report::write_text(&text, data, summary, items, options.table);
  else if (options.format == Format::kCsv)
    report::write_csv(&text, data, summary, items, options.table);
  else
    report::write_html(&text, data, summary, items, options.table);

  if (!options.output.empty()) {
    write_report_file(options.output, target, folder, text);
  } else {
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout))
      fail(std::string("cannot write the report: ") + std::strerror(errno));
  }
  return 0;
}
