// The report's own file (--output): written whole beside its name and then
// renamed onto it, so that a failure or a kill leaves an old report as it
// was; never onto a disk, and never through a link planted by another user.
#pragma once

#include <string>
#include <vector>

namespace report {

struct OutputFile {
  std::string given;   // as on the command line, for messages
  std::string folder;  // the folder the report goes into
  std::string base;    // its name there
};

// Where the report named given goes: the name itself, or, when it is a
// symbolic link of the caller's own, where the link leads. Refuses a link
// of another user, a name that is not a plain file, and a folder that is
// one of the disks or inside one. "" when placed, else the message.
std::string place_output(const std::string& given, const std::vector<std::string>& disks, OutputFile* out);

// Writes text as the report: first into a new temporary file beside the
// name (created exclusively under a random name that holds this host and
// process, so that no link or other file is ever written through), synced,
// then renamed onto the name. Before that, the temporaries of the same name
// that killed reports left behind are removed: those of this host whose
// process is gone, and any older than a day; another host's live one is
// never touched. "" when written, else the message.
std::string write_output(const OutputFile& out, const std::string& text);

}  // namespace report
