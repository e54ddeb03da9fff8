// A page for each student, to hand back: the questions the student missed,
// with the answer given, the right one and the topic. As text, a student a
// printed page (a form feed between them); as a page for the browser, a
// student a printed sheet; as csv, a row for each question missed.
#pragma once

#include <string>
#include <vector>

#include "tools/report/report.h"

namespace report {

void write_pages_text(std::string* out, const ClassData& data, const Context& context);
void write_pages_html(std::string* out, const ClassData& data, const Context& context);
void write_pages_csv(std::string* out, const ClassData& data);

// The page's section of each question's p on each disk (disk_table.cpp),
// for three disks and more.
void disk_p_section(std::string* out, const ClassData& data, const std::vector<Item>& items);
// The page shows p on each disk beside the items up to this many disks.
constexpr size_t kDisksBeside = 2;

}  // namespace report
