// Helper for bench/import.sh: the workbook side of a sheet import, and the
// database work of one done straight from a client.
//
//   import_bench read ROWS COLS RUNS
//       Builds a workbook of ROWS sheet rows (a header and ROWS-1 data rows)
//       by COLS columns in memory and times ReadSheet on it RUNS times.
//       Prints: read rows=<n> cols=<n> bytes=<n> best_s=<x> median_s=<x>
//
//   import_bench book FILE ROWS
//       Writes the cow workbook bench/import.sh uploads: the header and ROWS
//       valid data rows of 10 columns.
//
//   import_bench ceiling HOST:PORT USER PASSWORD DATABASE ROWS
//       Inserts the same ROWS rows into bench_cow with the values the
//       service binds for them (dates as YYYY-MM-DD, everything as text), one
//       transaction per row: BEGIN; INSERT; COMMIT, on one connection.
//       Prints: ceiling rows=<n> seconds=<x> rows/s=<x> errors=<n>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/engine.h"
#include "db/workbook.h"
#include "xlsx/reader.h"

using namespace rd;

namespace {

using Clock = std::chrono::steady_clock;

db::ResultSet TextResult(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  db::ResultSet rs;
  for (const auto& name : header) rs.columns.push_back({name, "VARCHAR"});
  for (const auto& row : rows) {
    std::vector<db::Value> values;
    for (const auto& cell : row) values.push_back(db::TextValue(cell));
    rs.rows.push_back(std::move(values));
  }
  return rs;
}

// The cow sheet: cowcode, earno, breed, birthday, entrydate, weight, height,
// parity, barn, note. Dates are written as YYYY/MM/DD (the import turns
// them into YYYY-MM-DD).
const std::vector<std::string> kCowHeader = {"cowcode", "earno", "breed",  "birthday", "entrydate",
                                             "weight",  "height", "parity", "barn",     "note"};

std::string Date(int i, int base_year, char sep) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d", base_year + i % 5, sep, 1 + i % 12, sep, 1 + i % 28);
  return buf;
}

// Row i (0-based) of the cow sheet; `sep` is the date separator.
std::vector<std::string> CowRow(int i, char sep) {
  return {"C" + std::to_string(100000 + i),
          "E" + std::to_string(900000 + i),
          i % 3 == 0 ? "荷斯坦" : (i % 3 == 1 ? "娟姗" : "Holstein"),
          Date(i, 2018, sep),
          Date(i * 7, 2022, sep),
          std::to_string(450 + i % 300) + "." + std::to_string(i % 10),
          std::to_string(130 + i % 30),
          std::to_string(i % 6),
          "barn " + std::to_string(i % 40),
          "note for row " + std::to_string(i) + " <& more>"};
}

int Read(int rows, int cols, int runs) {
  std::vector<std::string> header;
  for (int c = 0; c < cols; ++c) header.push_back("col" + std::to_string(c));
  std::vector<std::vector<std::string>> data;
  for (int r = 1; r < rows; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < cols; ++c) {
      switch (c % 4) {
        case 0: row.push_back("text " + std::to_string(r) + "-" + std::to_string(c)); break;
        case 1: row.push_back(std::to_string(r * 31 + c)); break;
        case 2: row.push_back(Date(r + c, 2020, '-')); break;
        default: row.push_back("牧场 " + std::to_string(r % 97)); break;
      }
    }
    data.push_back(std::move(row));
  }
  auto book = db::BuildWorkbook(TextResult(header, data));
  if (!book.ok()) {
    std::fprintf(stderr, "workbook: %s\n", book.status().message().c_str());
    return 1;
  }
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto got = xlsx::ReadSheet(*book, "Sheet1", static_cast<size_t>(rows));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!got.ok()) {
      std::fprintf(stderr, "ReadSheet: %s\n", got.status().message().c_str());
      return 1;
    }
    // What was read must be what was written, or the time means nothing.
    if (got->size() != static_cast<size_t>(rows) || (*got)[0] != header || (*got)[rows - 1] != data.back()) {
      std::fprintf(stderr, "ReadSheet returned %zu rows, or rows other than those written\n", got->size());
      return 1;
    }
    seconds.push_back(s);
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("read rows=%d cols=%d bytes=%zu best_s=%.3f median_s=%.3f\n", rows, cols, book->size(), seconds.front(),
              seconds[seconds.size() / 2]);
  return 0;
}

int Book(const char* path, int rows) {
  std::vector<std::vector<std::string>> data;
  for (int i = 0; i < rows; ++i) data.push_back(CowRow(i, '/'));
  auto book = db::BuildWorkbook(TextResult(kCowHeader, data));
  if (!book.ok()) {
    std::fprintf(stderr, "workbook: %s\n", book.status().message().c_str());
    return 1;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(book->data(), static_cast<std::streamsize>(book->size()));
  return out ? 0 : 1;
}

int Ceiling(char** argv, int rows) {
  auto options = db::MakeConnectOptions(argv[1], argv[2], argv[0], argv[3], false);
  if (!options.ok()) {
    std::fprintf(stderr, "options: %s\n", options.status().message().c_str());
    return 1;
  }
  auto conn = db::Connection::Open(*options);
  if (!conn.ok()) {
    std::fprintf(stderr, "connect: %s\n", conn.status().message().c_str());
    return 1;
  }
  db::Connection& c = **conn;
  // The statement as the service has it in apisql, with its bound values in
  // the same order: snowid, the ten columns, PastureId, jwt_username.
  auto named = c.Query("SELECT sqlstr FROM apisql WHERE sqlname = 'bench_cow_add'", {});
  if (!named.ok() || named->rows.empty() || !std::get_if<db::Text>(&named->rows[0][0])) {
    std::fprintf(stderr, "bench_cow_add is not in apisql\n");
    return 1;
  }
  const std::string sql = std::get<db::Text>(named->rows[0][0]).bytes;
  std::vector<db::Params> params;
  for (int i = 0; i < rows; ++i) {
    db::Params p;
    p.emplace_back(static_cast<int64_t>(i + 1));
    for (std::string& cell : CowRow(i, '-')) p.push_back(db::TextValue(std::move(cell)));
    p.push_back(db::TextValue("1"));
    p.push_back(db::TextValue("admin"));
    params.push_back(std::move(p));
  }
  long errors = 0;
  std::string first_error;
  auto note = [&](const Status& s) {
    ++errors;
    if (first_error.empty()) first_error = s.message();
    if (!c.broken()) (void)c.Rollback();
  };
  const auto t0 = Clock::now();
  for (const db::Params& p : params) {
    if (Status s = c.Begin(); !s.ok()) { note(s); continue; }
    auto r = c.Query(sql, p);
    if (!r.ok()) { note(r.status()); continue; }
    if (Status s = c.Commit(); !s.ok()) { note(s); continue; }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!first_error.empty()) std::fprintf(stderr, "error: %s\n", first_error.c_str());
  std::printf("ceiling rows=%d seconds=%.3f rows/s=%.1f errors=%ld\n", rows, seconds,
              static_cast<double>(rows - errors) / seconds, errors);
  return errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "read" && argc == 5) return Read(std::atoi(argv[2]), std::atoi(argv[3]), std::max(1, std::atoi(argv[4])));
  if (cmd == "book" && argc == 4) return Book(argv[2], std::atoi(argv[3]));
  if (cmd == "ceiling" && argc == 7) return Ceiling(argv + 2, std::atoi(argv[6]));
  std::fprintf(stderr,
               "usage: %s read ROWS COLS RUNS | book FILE ROWS | ceiling HOST:PORT USER PASSWORD DATABASE ROWS\n",
               argv[0]);
  return 2;
}
