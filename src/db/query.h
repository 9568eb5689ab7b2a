// The query and execution operations: every statement a request handler
// runs goes through one of these. Each refuses a text containing ";" and
// binds its arguments to the ? placeholders; none pastes a value into SQL.
//
// The plain variants run on the engine's pool (each statement on its own
// connection, committed at once); the T variants run through the caller's
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"
#include "db/engine.h"
#include "db/value.h"

#include <nlohmann/json.hpp>

namespace rd::json {
class Writer;
}

namespace rd::db {

enum class PageShape {
  kMap,       // "list": row objects (null when there is no row)
  kList,      // "lists": the values gathered per column
  kListList,  // "columnsname" and "list": rows as arrays
};

// A page of rows with its summary ("total", "code", "message", "pages",
// "pageNum", "pageSize").
struct Page {
  PageShape shape = PageShape::kMap;
  ResultSet rs;
  int64_t total = 0;
  int64_t page_size = 0;
  bool paged = false;  // "pages" and "pageNum" are present
  double pages = 0;
  double page_num = 0;
};

struct ExecSummary {
  ExecResult result;
  bool in_transaction = false;  // the T form writes LastInsertId as text
};

// Writes the page in its shape; members in byte order of their keys.
void WriteJson(json::Writer& w, const Page& page);
// {"LastInsertId","RowsAffected","result"} or, in a transaction,
// {"LastInsertId" (text),"LastInsertIdStr","RowsAffected","result"}.
void WriteJson(json::Writer& w, const ExecSummary& summary);
// An array of row objects with every column present (null for NULL).
void WriteRowObjects(json::Writer& w, const ResultSet& rs);
// One value: numbers as numbers, text as strings, date-times in RFC 3339.
void WriteValue(json::Writer& w, const Value& v);
// Column indices in byte order of their names, each name once (of repeated
// names the last column, as when a row is built as a map).
std::vector<size_t> SortedColumns(const std::vector<Column>& columns);
// A row as a JSON object (NULL columns absent), for answers built by hand.
nlohmann::json RowToJson(const ResultSet& rs, size_t row);
// A page of the map form as the value WriteJson writes, for handlers that
// add members to its rows ("list" null when there is no row).
nlohmann::json MapPageToJson(const Page& page);

// Row objects: `count` > 1 counts the rows first; `count` 0 returns all rows.
Result<Page> QueryByMap(Engine& engine, std::string_view sqlstr, int64_t offset, int64_t count,
                        const Params& params);
Result<Page> QueryByMapT(std::string_view sqlstr, int64_t offset, int64_t count, const Params& params,
                         Executor& tx);

// Values per column; a page of at most 1000 rows when `count` is 0.
Result<Page> QueryByList(Engine& engine, std::string_view sqlstr, int64_t offset, int64_t count,
                         const Params& params);
Result<Page> QueryByListT(std::string_view sqlstr, int64_t offset, int64_t count, const Params& params,
                          Executor& tx);

// Rows as arrays under their column names; paged like QueryByList.
Result<Page> QueryByListList(Engine& engine, std::string_view sqlstr, int64_t offset, int64_t count,
                             const Params& params);
Result<Page> QueryByListListT(std::string_view sqlstr, int64_t offset, int64_t count,
                              const Params& params, Executor& tx);

// Rows with every text value converted by getValue; for tree building.
Result<ResultSet> QueryByMapMenu(Engine& engine, std::string_view sqlstr, int64_t offset, int64_t count,
                                 const Params& params);

// The rows as an .xlsx workbook (see db/workbook.h).
Result<std::string> QueryByXlsx(Engine& engine, std::string_view sqlstr, const Params& params);
Result<std::string> QueryByXlsxT(std::string_view sqlstr, const Params& params, Executor& tx);

Result<ExecSummary> ExecQuery(Engine& engine, std::string_view sqlstr, const Params& params);
// On failure also prints "exe <error>" on standard output.
Result<ExecSummary> ExecQueryT(std::string_view sqlstr, const Params& params, Executor& tx);

}  // namespace rd::db
