/*
 * Finds named statements in table apisql, going through a time-limited cache. The public look-ups
 * share LookUp and differ in whether the cache may answer and which Executor reads the row. A row
 * that was read is stored even when the cache was not allowed to answer, so GetSqlByName can use
 * it later.
 */
#include "db/catalogue.h"

#include "common/process_log.h"
#include "db/connection.h"

namespace rd::db {

namespace {

// The server's answer when the table is missing: a catalogue without entries.
constexpr unsigned kNoSuchTable = 1146;

std::string TextOf(const Value& v) {
  if (auto* t = std::get_if<Text>(&v)) return t->bytes;
  return "";
}

}  // namespace

Status sqlCheckParam(std::string_view sqlstr) {
  if (sqlstr.find(';') != std::string_view::npos) return Status::Error("can not have ;");
  return Status::OK();
}

Catalogue::Catalogue(Executor& pool, Options options)
    : pool_(pool), options_(std::move(options)),
      cache_(kLifetime, options_.cleanup_every, options_.clock) {}

void Catalogue::SetCacheSql() {
  auto rows = pool_.Query("SELECT sqlname, sqlstr, params FROM apisql WHERE ENABLE>0 ", {});
  if (!rows.ok()) return;
  for (const auto& row : rows->rows) {
    // Set adds or replaces one name at a time; names no longer enabled are not removed here.
    cache_.Set(TextOf(row[0]), NamedSql{TextOf(row[1]), TextOf(row[2])});
  }
}

Result<NamedSql> Catalogue::LookUp(std::string_view name, bool cache_may_answer, Executor& through) {
  NamedSql found;
  const std::string key(name);
  std::optional<NamedSql> cached;
  if (cache_may_answer) cached = cache_.Get(key);
  if (cached) {
    found = std::move(*cached);
  } else {
    auto rows = through.Query("SELECT sqlstr, params FROM apisql WHERE sqlname = ? AND ENABLE>0 ",
                              {TextValue(key)});
    // A missing table falls through with found still empty, which is a success; other failures go
    // to the caller.
    if (!rows.ok() && ErrorNumber(rows.status().message()) != kNoSuchTable) return rows.status();
    if (rows.ok() && !rows->rows.empty()) {
      found = NamedSql{TextOf(rows->rows[0][0]), TextOf(rows->rows[0][1])};
      // Unknown names are not stored, so a row added later is found at the next look-up.
      cache_.Set(key, found);
    }
  }
  if (options_.ShowGetSqllog) {
    PrintLine("apisql:" + found.sqlstr);
    PrintLine("param:" + found.params);
  }
  return found;
}

Result<NamedSql> Catalogue::GetSqlByName(std::string_view name, Executor& tx) { return LookUp(name, true, tx); }

Result<NamedSql> Catalogue::GetSqlByNameDB(std::string_view name) {
  return LookUp(name, options_.CacheApiSql, pool_);
}

Result<NamedSql> Catalogue::GetSqlByNameDBT(std::string_view name, Executor& tx) {
  return LookUp(name, options_.CacheApiSql, tx);
}

}  // namespace rd::db
