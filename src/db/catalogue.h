// The catalogue of named statements (table apisql) and its cache.
//
// A named statement is a row of apisql: its text with ? placeholders and
// the comma-separated names of the request parameters bound to them, in
// placeholder order. Only rows with enable > 0 are used. Entries are cached
// for 600 s from when they were stored; expired entries are removed every
// 10 s and never returned. The cache keeps the text and the parameter list
// apart, so statement texts may contain "|".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "db/ttl_cache.h"
#include "db/tx.h"

namespace rd::db {

struct NamedSql {
  std::string sqlstr;  // empty when the name is unknown or disabled
  std::string params;  // comma-separated parameter names, may be empty

  friend bool operator==(const NamedSql&, const NamedSql&) = default;
};

// Refuses a statement text that contains ";" anywhere: "can not have ;".
Status sqlCheckParam(std::string_view sqlstr);

class Catalogue {
 public:
  static constexpr std::chrono::seconds kLifetime{600};
  static constexpr std::chrono::seconds kCleanupEvery{10};

  struct Options {
    bool CacheApiSql = false;    // may GetSqlByNameDB(T) answer from the cache
    bool ShowGetSqllog = false;  // print "apisql:" and "param:" lines for every look-up
    TtlCache<NamedSql>::Clock clock = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds cleanup_every = kCleanupEvery;
  };

  Catalogue(Executor& pool, Options options);

  // Stores every enabled row; a failed read stores nothing and says nothing.
  void SetCacheSql();

  // The look-ups give an empty NamedSql for a name that is unknown or
  // disabled, and also when there is no apisql table at all. A read that
  // failed otherwise (server unreachable, link lost) is an error: the name
  // may well exist, and the caller must not answer as if it did not.

  // Answered from the cache whenever an entry exists; else read through tx.
  Result<NamedSql> GetSqlByName(std::string_view name, Executor& tx);
  // Answered from the cache only when CacheApiSql is on; else read on the pool.
  Result<NamedSql> GetSqlByNameDB(std::string_view name);
  // Answered from the cache only when CacheApiSql is on; else read through tx.
  Result<NamedSql> GetSqlByNameDBT(std::string_view name, Executor& tx);

  // Cache entries held (tests).
  std::size_t cached() const { return cache_.size(); }

 private:
  Result<NamedSql> LookUp(std::string_view name, bool cache_may_answer, Executor& through);

  Executor& pool_;
  const Options options_;
  TtlCache<NamedSql> cache_;
};

}  // namespace rd::db
