/*
 * Runs a caller's SQL text with bound arguments and returns a page of rows, an execution summary
 * or a workbook. Except for QueryByMapMenu, the public functions only pick the executor, the
 * engine's or the caller's transaction, and hand over to a shared helper. A paged read checks the
 * text, counts rows if the size calls for it, works out the start row, fetches with a limit and
 * builds the summary. The first error ends the call.
 */
#include "db/query.h"

#include <charconv>

#include "common/process_log.h"
#include "db/catalogue.h"
#include "db/convert.h"
#include "db/workbook.h"

namespace rd::db {

namespace {

// Reads the last column named count, or the first column when none has that name. No rows, another
// value type or text that is not wholly a number gives 0.
int64_t CountOf(const ResultSet& rs) {
  if (rs.rows.empty() || rs.rows[0].empty()) return 0;
  size_t col = 0;
  for (size_t i = 0; i < rs.columns.size(); ++i) {
    if (rs.columns[i].name == "count") col = i;
  }
  const Value& v = rs.rows[0][col];
  if (auto* n = std::get_if<int64_t>(&v)) return *n;
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (auto* t = std::get_if<Text>(&v)) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(t->bytes.data(), t->bytes.data() + t->bytes.size(), n);
    if (ec == std::errc() && end == t->bytes.data() + t->bytes.size()) return n;
  }
  return 0;
}

Result<int64_t> CountRows(std::string_view sqlstr, const Params& params, Executor& ex) {
  // The statement becomes a derived table, which MySQL requires to have an alias. Its placeholders
  // keep their order, so params fits unchanged.
  std::string sql = "SELECT COUNT(*) as count FROM (";
  sql.append(sqlstr);
  sql += ") a";
  auto rs = ex.Query(sql, params);
  if (!rs.ok()) return rs.status();
  return CountOf(*rs);
}

// The statement limited to `count` rows from `start`. With arguments the
// limits are bound too, so one prepared statement serves every page.
Result<ResultSet> QueryLimited(std::string_view sqlstr, const Params& params, int64_t count,
                               int64_t start, Executor& ex) {
  std::string sql(sqlstr);
  if (params.empty()) {
    sql += " LIMIT " + std::to_string(count);
    if (start > 0) sql += " OFFSET " + std::to_string(start);
    return ex.Query(sql, params);
  }
  // Placeholders bind by position, so the count and then the start must follow the caller's own
  // arguments.
  Params all = params;
  sql += " LIMIT ?";
  all.emplace_back(count);
  if (start > 0) {
    sql += " OFFSET ?";
    all.emplace_back(start);
  }
  return ex.Query(sql, all);
}

// Here offset is a page index from 0, not a row: offset 2 with size 10 starts at row 20. An offset
// of zero or below passes through as it is, and QueryLimited adds no OFFSET for it.
Result<int64_t> PageStart(int64_t offset, int64_t size) {
  if (size > 0 && offset > 0) {
    int64_t start = 0;
    // INT64_MAX itself is refused too: the page number is computed from start + 1.
    if (__builtin_mul_overflow(offset, size, &start) || start == INT64_MAX) {
      return Status::Error("page offset out of range");
    }
    return start;
  }
  return offset;
}

double CeilDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Division truncates toward zero, which is already the ceiling of a negative quotient. Only a
  // positive one with a remainder goes up: 25 / 10 gives 3.
  if ((a % b != 0) && ((a < 0) == (b < 0))) ++q;
  return static_cast<double>(q);
}

// The page with its summary; "pages" and "pageNum" only for a positive size.
Page MakePage(PageShape shape, ResultSet rs, int64_t total, int64_t size, int64_t start) {
  Page page;
  page.shape = shape;
  page.rs = std::move(rs);
  page.total = total;
  page.page_size = size;
  if (size > 0) {
    page.paged = true;
    page.pages = CeilDiv(total, size);
    // start counts from 0, pages from 1: with size 10, start 20 gives the ceiling of 21 / 10, page
    // 3.
    page.page_num = CeilDiv(start + 1, size);
  }
  return page;
}

Result<Page> MapFamily(std::string_view sqlstr, int64_t offset, int64_t count, const Params& params,
                       Executor& ex) {
  if (Status s = sqlCheckParam(sqlstr); !s.ok()) return s;
  int64_t counted = 0;
  if (count > 1) {
    auto c = CountRows(sqlstr, params, ex);
    if (!c.ok()) {
      PrintLine("s1 " + c.status().message());
      return c.status();
    }
    counted = *c;
  }
  auto start = PageStart(offset, count);
  if (!start.ok()) return start.status();
  auto rs = count != 0 ? QueryLimited(sqlstr, params, count, *start, ex) : ex.Query(sqlstr, params);
  if (!rs.ok()) return rs.status();
  // counted is 0 when no count ran or it found nothing; the number of rows fetched then serves as
  // the total.
  const int64_t total = counted != 0 ? counted : static_cast<int64_t>(rs->rows.size());
  return MakePage(PageShape::kMap, std::move(*rs), total, count, *start);
}

Result<Page> ListFamily(PageShape shape, std::string_view sqlstr, int64_t offset, int64_t count,
                        const Params& params, Executor& ex) {
  if (Status s = sqlCheckParam(sqlstr); !s.ok()) return s;
  // Unlike in the map form, 0 does not mean all rows. It is replaced before the start is computed,
  // so offset 2 then starts at row 2000.
  const int64_t size = count == 0 ? 1000 : count;
  int64_t counted = 0;
  if (size > 1) {
    auto c = CountRows(sqlstr, params, ex);
    if (!c.ok()) return c.status();
    counted = *c;
  }
  auto start = PageStart(offset, size);
  if (!start.ok()) return start.status();
  auto rs = QueryLimited(sqlstr, params, size, *start, ex);
  if (!rs.ok()) return rs.status();
  const int64_t total = rs->rows.empty() ? counted : static_cast<int64_t>(rs->rows.size());
  return MakePage(shape, std::move(*rs), total, size, *start);
}

// in_tx only controls the printed line and the flag in the summary; nothing here begins or commits
// a transaction.
Result<ExecSummary> Execute(std::string_view sqlstr, const Params& params, Executor& ex, bool in_tx) {
  if (Status s = sqlCheckParam(sqlstr); !s.ok()) return s;
  auto r = ex.Exec(sqlstr, params);
  if (!r.ok()) {
    if (in_tx) PrintLine("exe " + r.status().message());
    return r.status();
  }
  return ExecSummary{*r, in_tx};
}

Result<std::string> Workbook(std::string_view sqlstr, const Params& params, Executor& ex) {
  if (Status s = sqlCheckParam(sqlstr); !s.ok()) return s;
  auto rs = ex.Query(sqlstr, params);
  if (!rs.ok()) return rs.status();
  return BuildWorkbook(*rs);
}

}  // namespace

Result<Page> QueryByMap(Engine& engine, std::string_view sqlstr, int64_t offset, int64_t count,
                        const Params& params) {
  return MapFamily(sqlstr, offset, count, params, engine.executor());
}

// The count and the page both run through tx, so they see the transaction's own uncommitted
// changes.
Result<Page> QueryByMapT(std::string_view sqlstr, int64_t offset, int64_t count, const Params& params,
                         Executor& tx) {
  return MapFamily(sqlstr, offset, count, params, tx);
}

Result<Page> QueryByList(Engine& engine, std::string_view sqlstr, int64_t offset, int64_t count,
                         const Params& params) {
  return ListFamily(PageShape::kList, sqlstr, offset, count, params, engine.executor());
}

Result<Page> QueryByListT(std::string_view sqlstr, int64_t offset, int64_t count, const Params& params,
                          Executor& tx) {
  return ListFamily(PageShape::kList, sqlstr, offset, count, params, tx);
}

Result<Page> QueryByListList(Engine& engine, std::string_view sqlstr, int64_t offset, int64_t count,
                             const Params& params) {
  return ListFamily(PageShape::kListList, sqlstr, offset, count, params, engine.executor());
}

Result<Page> QueryByListListT(std::string_view sqlstr, int64_t offset, int64_t count,
                              const Params& params, Executor& tx) {
  return ListFamily(PageShape::kListList, sqlstr, offset, count, params, tx);
}

Result<ResultSet> QueryByMapMenu(Engine& engine, std::string_view sqlstr, int64_t offset, int64_t count,
                                 const Params& params) {
  if (Status s = sqlCheckParam(sqlstr); !s.ok()) return s;
  std::string sql(sqlstr);
  // Here offset is a row, not a page: offset 20 with count 10 reads the 21st to 30th rows. A count
  // of 0 or less leaves the statement unlimited.
  if (count > 0) sql += " limit " + std::to_string(offset < 0 ? 0 : offset) + "," + std::to_string(count);
  auto rs = engine.executor().Query(sql, params);
  if (!rs.ok()) return rs.status();
  for (auto& row : rs->rows) {
    // Converted in place, using the type name of the column at the same index.
    for (size_t i = 0; i < row.size(); ++i) row[i] = getValue(row[i], rs->columns[i].type_name);
  }
  return rs;
}

Result<std::string> QueryByXlsx(Engine& engine, std::string_view sqlstr, const Params& params) {
  return Workbook(sqlstr, params, engine.executor());
}

Result<std::string> QueryByXlsxT(std::string_view sqlstr, const Params& params, Executor& tx) {
  return Workbook(sqlstr, params, tx);
}

Result<ExecSummary> ExecQuery(Engine& engine, std::string_view sqlstr, const Params& params) {
  return Execute(sqlstr, params, engine.executor(), false);
}

Result<ExecSummary> ExecQueryT(std::string_view sqlstr, const Params& params, Executor& tx) {
  return Execute(sqlstr, params, tx, true);
}

}  // namespace rd::db
