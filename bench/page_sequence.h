// The database work of one POST /authdata/GetDataByName request for the
// named statement "bench_page", sent on one connection:
//
//   START TRANSACTION
//   SELECT sqlstr, params FROM apisql WHERE sqlname = ? AND ENABLE>0   (cache off only)
//   SELECT COUNT(*) as count FROM (<sql>) a                           (lo, lo)
//   <sql> LIMIT ?                                                     (lo, lo, 20)
//   COMMIT
//
// The arguments are bound as text, as the service binds request values, and
// lo is drawn uniformly from 0..99800 like the HTTP load does. The
// environment variable PAGE_STATEMENT names another statement of the same
// parameters (lo, lo) instead of bench_page.
#pragma once

#include <random>
#include <string>

#include "common/status.h"
#include "db/connection.h"

namespace rd::bench {

inline constexpr const char* kPageStatement = "bench_page";
// PAGE_STATEMENT, or bench_page.
std::string PageStatement();
inline constexpr int64_t kPageRows = 20;

// Where the page read's statements go: the connection options and the
// statement text of bench_page, read once as the service caches it.
struct PageTarget {
  db::ConnectOptions options;
  std::string sql;
};

// From four command-line arguments: HOST:PORT USER PASSWORD DATABASE.
Result<PageTarget> OpenPageTarget(char** args);

// What the page read's statements gave: the counted total and the rows.
struct PageOutcome {
  int64_t total = 0;
  db::ResultSet rows;
};

// One request's statements; false with `error` set (if it was empty) on a
// failure, after rolling back when the connection still works. `lo` is
// drawn from `rng` unless given; `out`, when given, receives the results.
bool RunPageSequence(db::Connection& c, bool cache, const std::string& cached_sql, std::mt19937& rng,
                     std::string& error, const std::string* lo = nullptr, PageOutcome* out = nullptr);

}  // namespace rd::bench
