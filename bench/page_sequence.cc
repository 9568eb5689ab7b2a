/*
 * Reads a named statement's text from apisql and replays the database work of one page read with
 * it: a transaction around an optional catalogue lookup, a count over the statement and one
 * limited page. OpenPageTarget comes first and gives the connection options and the text;
 * RunPageSequence uses that text while cache is true, and otherwise ignores it and looks the text
 * up again. Both ask PageStatement for the name.
 */
#include "page_sequence.h"

#include <cstdlib>

#include "db/engine.h"
#include "db/value.h"

namespace rd::bench {

std::string PageStatement() {
  const char* name = std::getenv("PAGE_STATEMENT");
  return name && *name ? name : kPageStatement;
}

Result<PageTarget> OpenPageTarget(char** args) {
  auto options = db::MakeConnectOptions(args[1], args[2], args[0], args[3], false);
  if (!options.ok()) return Status::Error("options: " + options.status().message());
  auto c = db::Connection::Open(*options);
  if (!c.ok()) return Status::Error("connect: " + c.status().message());
  auto rows = (*c)->Query("SELECT sqlstr FROM apisql WHERE sqlname = ? AND ENABLE>0 ", {db::TextValue(PageStatement())});
  if (!rows.ok()) return rows.status();
  if (rows->rows.empty()) return Status::Error(PageStatement() + " is not in apisql");
  auto* text = std::get_if<db::Text>(&rows->rows[0][0]);
  if (!text) return Status::Error("apisql.sqlstr is not text");
  return PageTarget{std::move(*options), text->bytes};
}

bool RunPageSequence(db::Connection& c, bool cache, const std::string& cached_sql, std::mt19937& rng,
                     std::string& error, const std::string* lo_given, PageOutcome* out) {
  // Keeps an error that is already there, so a caller reusing the string sees the first failure.
  // The rollback's own result is dropped.
  auto fail = [&](const Status& s) {
    if (error.empty()) error = s.message();
    if (!c.broken()) (void)c.Rollback();
    return false;
  };
  if (Status s = c.Begin(); !s.ok()) return fail(s);
  std::string sql = cached_sql;
  if (!cache) {
    auto named = c.Query("SELECT sqlstr, params FROM apisql WHERE sqlname = ? AND ENABLE>0 ",
                         {db::TextValue(PageStatement())});
    if (!named.ok()) return fail(named.status());
    if (named->rows.empty()) return fail(Status::Error(PageStatement() + " is not in apisql"));
    auto* text = std::get_if<db::Text>(&named->rows[0][0]);
    if (!text) return fail(Status::Error("apisql.sqlstr is not text"));
    sql = text->bytes;
  }
  const std::string lo = lo_given ? *lo_given : std::to_string(rng() % 99801);
  db::Params args{db::TextValue(lo), db::TextValue(lo)};
  auto count = c.Query("SELECT COUNT(*) as count FROM (" + sql + ") a", args);
  if (!count.ok()) return fail(count.status());
  // Added only after the count has run, because the count has two placeholders and the page three.
  args.emplace_back(kPageRows);
  auto page = c.Query(sql + " LIMIT ?", args);
  if (!page.ok()) return fail(page.status());
  // A short page is a failure, so the statement must match at least 20 rows for the largest lo.
  if (page->rows.size() != static_cast<size_t>(kPageRows)) {
    return fail(Status::Error("page of " + std::to_string(page->rows.size()) + " rows"));
  }
  if (Status s = c.Commit(); !s.ok()) return fail(s);
  if (out) {
    const auto* n = count->rows.empty() ? nullptr : std::get_if<int64_t>(&count->rows[0][0]);
    out->total = n ? *n : 0;
    out->rows = std::move(*page);
  }
  return true;
}

}  // namespace rd::bench
