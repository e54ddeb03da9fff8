// The report (sciscore-report) run for the teacher's page: its page, or
// one of its tables as CSV, with its notes beside it.
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "tools/web/child.h"
#include "tools/web/hub.h"
#include "tools/web/log.h"
#include "tools/web/pages.h"
#include "tools/web/request_fields.h"

namespace web {

namespace {

constexpr auto kReportTimeout = std::chrono::seconds(30);
constexpr size_t kReportMax = 16 << 20;
constexpr int kReportIncomplete = 3;  // sciscore-report(1)'s status for a report without an unreadable student

}  // namespace

void Server::report(Request&& req, Session&, bool csv, Respond respond) {
  std::string query = query_of(std::string(req.target()));
  std::string test = form_field(query, "test").value_or("1");
  if (test != "1" && test != "2") return respond(refuse(req, http::status::bad_request, "test is 1 or 2"));
  std::vector<std::string> args = {config_.report_program, "--test", test};
  std::string table;
  if (csv) {
    table = form_field(query, "table").value_or("students");
    if (table != "summary" && table != "students" && table != "items")
      return respond(refuse(req, http::status::bad_request, "table is summary, students or items"));
    args.insert(args.end(), {"--format", "csv", "--table", table});
  } else {
    args.insert(args.end(), {"--format", "html"});
  }
  args.push_back(config_.disks.disks[0].path);
  auto request = std::make_shared<Request>(std::move(req));
  run_report(args, [this, request, respond, csv, table, test](bool done, std::string out, std::string errors) {
    if (!done) {
      log_event("the report of test " + test + " failed: " + last_line(errors));
      return respond(refuse(*request, http::status::internal_server_error, "the report failed: " + errors));
    }
    // The report's notes go among the page's own, never into the page's
    // or the table's bytes.
    std::vector<std::string> notes = report_notes(errors);
    if (!csv) {
      Response res = text(*request, http::status::ok, with_notes(out, notes), "text/html; charset=utf-8");
      // The report's page holds no script; its own styles only.
      res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src data:; "
                                         "frame-ancestors 'none'");
      return respond(std::move(res));
    }
    Response res = text(*request, http::status::ok, out, "text/csv; charset=utf-8");
    res.set(http::field::content_disposition, "attachment; filename=\"test" + test + "-" + table + ".csv\"");
    if (!notes.empty()) res.set("X-Report-Notes", notes_header(notes));
    respond(std::move(res));
  });
}

// Runs the report program with its output caught and its standard error
// kept apart; done(false, "", why) when it fails, takes too long or says
// too much.
void Server::run_report(const std::vector<std::string>& args, ReportDone done) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return done(false, "", "no pipe");
  // The report's messages (its notes, or why it refused) are kept apart from
  // the report itself, which goes to the browser as it is.
  int errors = memfd_create("sciscore-report-errors", MFD_CLOEXEC);
  ChildSetup child;
  child.path = args[0];
  child.args = args;
  child.output = out[1];
  child.errors = errors;
  pid_t pid = start_child(child);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    if (errors >= 0) close(errors);
    return done(false, "", "cannot start the report");
  }
  struct Run {
    net::posix::stream_descriptor pipe;
    net::steady_timer timer;
    std::string output;
    std::array<char, 16384> buffer;
    bool read_done = false, exited = false;
    int status = 0;
    ReportDone done;
    Run(net::io_context& io, int fd) : pipe(io, fd), timer(io) {}
  };
  auto run = std::make_shared<Run>(io_, out[0]);
  run->done = std::move(done);
  auto finish = [run, errors]() {
    if (!run->read_done || !run->exited || !run->done) return;
    run->timer.cancel();
    // 0, or 3 for a report written without a student whose score file
    // cannot be read (the page names it).
    int status = WIFEXITED(run->status) ? WEXITSTATUS(run->status) : -1;
    bool ok = (status == 0 || status == kReportIncomplete) && run->output.size() <= kReportMax;
    std::string why(ok ? 65536 : 2000, '\0');
    ssize_t n = errors < 0 ? -1 : pread(errors, why.data(), why.size(), 0);
    why.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (errors >= 0) close(errors);
    if (why.empty() && !ok)
      why = run->output.size() > kReportMax ? "the report is too large" : "the report did not finish";
    auto done_now = std::move(run->done);
    run->done = nullptr;
    done_now(ok, ok ? run->output : "", why);
  };
  auto reader = std::make_shared<std::function<void()>>();
  *reader = [run, finish, reader]() {
    run->pipe.async_read_some(net::buffer(run->buffer), [run, finish, reader](beast::error_code ec, size_t n) {
      if (ec) {
        run->read_done = true;
        finish();
        *reader = nullptr;  // the loop's last turn
        return;
      }
      if (run->output.size() <= kReportMax) run->output.append(run->buffer.data(), n);
      (*reader)();
    });
  };
  (*reader)();
  run->timer.expires_after(kReportTimeout);
  run->timer.async_wait([pid](beast::error_code ec) {
    if (!ec) kill(pid, SIGKILL);
  });
  children_[pid] = [run, finish](int status) {
    run->status = status;
    run->exited = true;
    finish();
  };
}

}  // namespace web
