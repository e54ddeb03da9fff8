// The report as an Excel workbook (Office Open XML, .xlsx): the tables of
// the csv format, a sheet each, their numbers as numbers with their
// decimals, so that every spreadsheet reads them in every locale.
#pragma once

#include <string>
#include <vector>

#include "tools/report/report.h"

namespace report {

// The workbook's bytes into *out; "" when made, else the message.
std::string write_xlsx(std::string* out, const ClassData& data, const Summary& summary,
                       const std::vector<Item>& items, const Context& context, Table table);

}  // namespace report
