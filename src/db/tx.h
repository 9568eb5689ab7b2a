// Units of work: where statements run.
//
// An Executor runs statements. The Engine's own runs each statement on a
// connection of its own taken from the pool (autocommit). A Tx holds one
// connection with a transaction begun on it; the T variants of the query
// operations take part in it through the Tx.
//
// InTransaction is the one place that begins, commits and rolls back: it
// commits when the work returns OK, rolls back otherwise, and always gives
// the connection back. Handlers use it instead of writing their own.
#pragma once

#include <functional>
#include <string_view>

#include "common/status.h"
#include "db/pool.h"
#include "db/value.h"

namespace rd::db {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual Result<ResultSet> Query(std::string_view sql, const Params& params) = 0;
  virtual Result<ExecResult> Exec(std::string_view sql, const Params& params) = 0;
};

// Runs every statement on its own pooled connection.
class PoolExecutor final : public Executor {
 public:
  explicit PoolExecutor(Pool& pool) : pool_(pool) {}
  Result<ResultSet> Query(std::string_view sql, const Params& params) override;
  Result<ExecResult> Exec(std::string_view sql, const Params& params) override;

 private:
  Pool& pool_;
};

class Tx final : public Executor {
 public:
  // Takes a connection and begins a transaction on it.
  static Result<Tx> Begin(Pool& pool);

  Tx(Tx&&) noexcept = default;
  Tx& operator=(Tx&&) = delete;
  // Rolls back a transaction that was neither committed nor rolled back.
  ~Tx() override;

  Result<ResultSet> Query(std::string_view sql, const Params& params) override;
  Result<ExecResult> Exec(std::string_view sql, const Params& params) override;

  Status Commit();
  Status Rollback();
  bool open() const { return open_; }

 private:
  explicit Tx(Lease lease) : lease_(std::move(lease)) {}
  Lease lease_;
  bool open_ = true;
};

// Runs `work` in a transaction of its own (see above). The result is the
// work's error, or the commit's, or the error that kept the transaction
// from starting. A failure is written to the application log as
// "tx.Begin 事务启动失败__error: <error>".
Status InTransaction(Pool& pool, const std::function<Status(Tx&)>& work);

// As InTransaction, but when no transaction can be begun the failure is
// logged and the work still runs on `fallback` (each statement on its own
// pooled connection).
Status InTransactionOrPool(Pool& pool, Executor& fallback, const std::function<Status(Executor&)>& work);

}  // namespace rd::db
