// The print spooler behind the printer: CUPS, through libcups, loaded at the
// first use. printer.cpp reaches the spooler through these calls alone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Whether the destination that lp would use, asked afresh, takes a job now:
// found, accepting jobs, not stopped and not reporting itself off line.
bool spooler_ready();

// Sends the document (UTF-8, text/plain) to that destination as one job
// titled title (UTF-8), each block (from each offset in blocks to the
// next) kept on one page of the destination's media where it fits. True
// only when the spooler took the whole job.
bool spooler_submit(const std::string& title, const std::string& text, const std::vector<size_t>& blocks);

// The lines of a page when the destination's media cannot be found: US
// Letter, 11 inches at 6 lines per inch.
constexpr int kLetterLines = 66;

// The text with a form feed put before each block (from each offset in
// blocks, ascending, to the next) that would not fit on the rest of its
// page of `lines` lines but fits on a page of its own. A page is full
// after `lines` line feeds, or at a form feed of the text's own.
std::string keep_blocks_on_pages(const std::string& text, const std::vector<size_t>& blocks, int lines);

}  // namespace platform
