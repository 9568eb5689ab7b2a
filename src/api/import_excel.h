// Loading the rows of one sheet of an uploaded workbook into the database,
// row by row, with column rules and a per-row error report.
#pragma once

#include <string>
#include <string_view>

#include "api/services.h"
#include "common/status.h"
#include "http/context.h"

namespace rd::api {

// POST /authdata/ImportExcel (multipart form: file, name, sheetname,
// pastureid, requiredParams, dateParams, numParams). Every data row that
// passes the rules is written by the statements of `name`, in a
// transaction of its own; the answer lists the rejected rows.
void ImportExcel(Services& services, http::Context& ctx);

// A date cell as year-month-day: "" → today (local time); a whole number →
// that spreadsheet serial day (days after 1899-12-30); eight characters
// with two "-" → month-day-year with a two-digit year (12-31-24 →
// 2024-12-31); YYYY-MM-DD as it is; YYYY/MM/DD and YYYY.MM.DD with "-".
// Anything else is an error.
Result<std::string> TransfTime(std::string_view text);

}  // namespace rd::api
