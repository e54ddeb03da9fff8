// The print spooler behind the printer: CUPS, through libcups, loaded at the
// first use. printer.cpp reaches the spooler through these calls alone.
#pragma once

#include <string>

namespace platform {

// Whether the destination that lp would use, asked afresh, takes a job now:
// found, accepting jobs, not stopped and not reporting itself off line.
bool spooler_ready();

// Sends the document (UTF-8, text/plain) to that destination as one job
// titled title (UTF-8). True only when the spooler took the whole job.
bool spooler_submit(const std::string& title, const std::string& text);

}  // namespace platform
