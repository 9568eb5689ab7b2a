// Reading the rows of one sheet of an uploaded .xlsx workbook as text cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace rd::xlsx {

// Uploads are untrusted: every archive entry's uncompressed size is checked
// before it is read (and counted while it is read), so a small zip cannot
// make us inflate gigabytes.
inline constexpr std::uint64_t kMaxSheetBytes = 64ull << 20;  // the sheet XML, streamed
inline constexpr std::uint64_t kMaxPartBytes = 16ull << 20;   // workbook, rels, shared strings
inline constexpr std::size_t kMaxSharedStrings = 1u << 20;
inline constexpr std::size_t kMaxColumns = 16384;  // A..XFD, as in spreadsheet programs
inline constexpr std::size_t kMaxRowNumber = 1u << 20;
// Bound on the memory the returned rows take (cell texts plus per-cell and
// per-row overhead): a short shared-string reference or a far-right cell
// reference would otherwise expand a few input bytes into a lot of memory.
inline constexpr std::size_t kMaxResultBytes = 128u << 20;

using Rows = std::vector<std::vector<std::string>>;

// The rows of the sheet named `sheet_name` (exact match), at most `max_rows`
// of them; reading stops there.
//  - Rows are placed by their row number: rows missing from the file are
//    empty rows, but only up to the last row there is (or max_rows).
//  - Cells are placed by their column reference; skipped columns are "".
//    A row ends at its last non-empty cell, so formatted-but-empty cells at
//    the end of a row do not lengthen it.
//  - Cell text: shared and inline strings as written (rich-text runs joined,
//    phonetic runs left out, _xHHHH_ escapes decoded); formula results,
//    errors ("#DIV/0!"), numbers and dates as stored in the file, without
//    number formats; booleans as stored, "1" or "0" (they bind to the
//    database's 0/1 flag columns as they are).
// Errors: not a zip, missing or oversized parts, unknown sheet, XML that does
// not parse (or declares a DOCTYPE), rows out of order, limits above exceeded.
Result<Rows> ReadSheet(std::string_view xlsx_bytes, std::string_view sheet_name,
                       std::size_t max_rows);

}  // namespace rd::xlsx
