// Query results as an .xlsx workbook for download.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "db/value.h"

namespace rd::db {

// Headers sent with a workbook download.
inline constexpr std::string_view kWorkbookContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr std::string_view kWorkbookDisposition = "attachment; filename=Workbook.xlsx";
inline constexpr std::string_view kWorkbookTransferEncoding = "binary";

// The bytes of an .xlsx file with one worksheet, "Sheet1": the column names
// in row 1, then one row per result row. Every cell is text, as CellText
// shows the value after getValue by the column's type name; NULL (and empty
// text) leaves the cell empty. Text beyond a cell's 32767 characters is cut.
Result<std::string> BuildWorkbook(const ResultSet& rs);

}  // namespace rd::db
