// Workbooks built from result sets, read back by an independent reader
// (openpyxl) to see what a spreadsheet program would see.
#include "db/workbook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/support.h"

namespace rd::db {
namespace {

// Prints sheet names and every non-empty cell of the first sheet as
// {coordinate: [value, data_type, python type]}. Cell text is decoded the
// way spreadsheet programs decode _xHHHH_ escapes.
constexpr const char* kReader = R"(
import json, re, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
cells = {}
for row in wb.worksheets[0].iter_rows():
    for c in row:
        if c.value is None:
            continue
        v = c.value
        if isinstance(v, str):
            v = re.sub(r'_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), v)
        cells[c.coordinate] = [v, c.data_type, type(c.value).__name__]
print(json.dumps({"sheets": wb.sheetnames, "cells": cells}))
)";

// What the reader script printed, with cells keyed by coordinate, such as "B2".
struct Sheet {
  std::vector<std::string> sheets;
  std::map<std::string, std::string> cells;  // non-empty cells only
};

// Builds the workbook, has the Python script read it from a temporary directory and parses the
// JSON it prints. Failures are recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value; the caller then compares against an empty Sheet.
Sheet ReadBack(const ResultSet& rs) {
  auto built = BuildWorkbook(rs);
  EXPECT_TRUE(built.ok()) << built.status().message();
  if (!built.ok()) return {};
  test::TempDir dir;
  test::WriteFile(dir.path() + "reader.py", kReader);
  test::WriteFile(dir.path() + "book.xlsx", *built);
  auto run =
      test::RunProcess("/usr/bin/python3", {dir.path() + "reader.py", dir.path() + "book.xlsx"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // With exceptions turned off, bad output gives a discarded value, tested below, instead of a
  // throw.
  auto doc = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << run.out;
  Sheet sheet;
  if (doc.is_discarded()) return sheet;
  sheet.sheets = doc["sheets"].get<std::vector<std::string>>();
  for (auto& [coord, cell] : doc["cells"].items()) {
    // Numbers and dates must be stored as text too, so each cell has to be of type "s" and reach
    // Python as a str.
    EXPECT_EQ(cell[1], "s") << coord << " is not a text cell";
    EXPECT_EQ(cell[2], "str") << coord;
    // A value that is no string has already failed above; dump() still gives it a text for the
    // caller's comparison.
    sheet.cells[coord] = cell[0].is_string() ? cell[0].get<std::string>() : cell[0].dump();
  }
  return sheet;
}

// The non-empty cells a grid of expected texts (nullopt = empty) describes.
std::map<std::string, std::string> Cells(
    const std::vector<std::vector<std::optional<std::string>>>& grid) {
  // Row and column count from zero, so grid[1][2] becomes "C2". The column is a single letter,
  // which limits a grid to 26 columns. Empty entries are left out, as the reader leaves out empty
  // cells.
  std::map<std::string, std::string> cells;
  for (size_t r = 0; r < grid.size(); ++r)
    for (size_t c = 0; c < grid[r].size(); ++c)
      if (grid[r][c]) cells[std::string(1, char('A' + c)) + std::to_string(r + 1)] = *grid[r][c];
  return cells;
}

// Sets the time zone for one scope, then restores the earlier TZ or unsets it if there was none.
// tzset() makes the C library take up each change. The environment belongs to the whole process,
// so no other thread should use it meanwhile.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // Copied into a string, because the setenv below may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(Workbook, EveryCellIsTheValuesTextInResultOrder) {
  // The expected DATETIME text ends in "+0000 UTC", so the zone is fixed before the workbook is
  // built.
  LocalZone utc("UTC");
  const std::string cow = "\xF0\x9F\x90\x84";  // U+1F404, two UTF-16 units
  const std::string replacement = "\xEF\xBF\xBD";
  ResultSet rs;
  // The column type counts as well as the value: the text "12.50" is expected as "12.5" under
  // DECIMAL, and "abc" as "0" under BIGINT.
  rs.columns = {{"id", "INT"},        {"ratio", "DOUBLE"},       {"share", "DOUBLE"},
                {"price", "DECIMAL"}, {"n", "BIGINT"},           {"note", "VARCHAR"},
                {"made", "DATETIME"}, {"big", "UNSIGNED BIGINT"}};
  // Fills a short row up to the eight columns with Null, so row({}) is all NULL and must leave no
  // cell.
  auto row = [](std::vector<Value> v) {
    v.resize(8, Null{});
    return v;
  };
  rs.rows = {
      row({int64_t{42}, 1234567.5, 2.5, TextValue("12.50"), TextValue("abc"), TextValue("<&>"),
           DateTime{2021, 3, 4, 5, 6, 7}, uint64_t{18446744073709551615u}}),
      row({Null{}, Null{}, -0.125, Null{}, TextValue("7"),
           TextValue("\xE9\xA5\xB2\xE6\x96\x99 " + cow)}),
      // Cut at the cell limit, never inside a character.
      row({int64_t{1}, Null{}, Null{}, Null{}, Null{}, TextValue(std::string(40000, 'a'))}),
      row({int64_t{2}, Null{}, Null{}, Null{}, Null{}, TextValue(std::string(32766, 'a') + cow)}),
      // Bytes that are not UTF-8, a literal escape form, control characters.
      row({int64_t{3}, Null{}, Null{}, Null{}, Null{},
           TextValue(std::string("x\xFFy _x0041_ a\x01\tb\0c", 19))}),
      row({}),
  };

  Sheet sheet = ReadBack(rs);
  EXPECT_EQ(sheet.sheets, std::vector<std::string>{"Sheet1"});
  // A cell holds 32,767 UTF-16 units: 40,000 letters are cut to that, while 32,766 letters and the
  // cow need 32,768, so the whole cow goes. In the last text the lengths 19 and 17 take in the
  // literal's closing zero byte, which must come back as well. The reader decodes escapes, so
  // _x0041_ returns unchanged only if the workbook escaped it.
  EXPECT_EQ(sheet.cells,
            Cells({
                {"id", "ratio", "share", "price", "n", "note", "made", "big"},
                {"42", "1.2345675e+06", "2.5", "12.5", "0", "<&>", "2021-03-04 05:06:07 +0000 UTC",
                 "18446744073709551615"},
                {{}, {}, "-0.125", {}, "7", "\xE9\xA5\xB2\xE6\x96\x99 " + cow},
                {"1", {}, {}, {}, {}, std::string(32767, 'a')},
                {"2", {}, {}, {}, {}, std::string(32766, 'a')},
                {"3", {}, {}, {}, {}, "x" + replacement + std::string("y _x0041_ a\x01\tb\0c", 17)},
            }));
}

TEST(Workbook, ResultsWithoutRowsOrColumns) {
  ResultSet header_only;
  header_only.columns = {{"cow", "VARCHAR"}, {"kg", "DOUBLE"}};
  Sheet sheet = ReadBack(header_only);
  EXPECT_EQ(sheet.sheets, std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(sheet.cells, Cells({{"cow", "kg"}}));

  // Even without columns the result must be a readable book with its one sheet.
  sheet = ReadBack(ResultSet{});
  EXPECT_EQ(sheet.sheets, std::vector<std::string>{"Sheet1"});
  EXPECT_TRUE(sheet.cells.empty());
}

TEST(Workbook, ResultWiderThanASheetIsAnError) {
  // 65,537 columns would wrap around the library's 16-bit column index.
  for (size_t width : {16385u, 65537u}) {
    // An xlsx sheet has 16,384 columns, so 16,385 is the first width too many. Cut to 16 bits,
    // 65,537 would become 1 and look valid.
    ResultSet rs;
    rs.columns.resize(width, Column{"c", "INT"});
    auto built = BuildWorkbook(rs);
    EXPECT_FALSE(built.ok()) << width;
    EXPECT_NE(built.status().message().find("columns"), std::string::npos) << width;
  }
}

}  // namespace
}  // namespace rd::db
