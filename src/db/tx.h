// Units of work: where statements run.
//
// An Executor runs statements. The Engine's own runs each statement on a
// connection of its own taken from the pool (autocommit). A Tx holds one
// connection for a transaction (begun with its first statement); the T
// variants of the query operations take part in it through the Tx.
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

// The transaction is begun on the server right before its first statement
// (InnoDB takes a transaction's snapshot at its first read, not at its
// start, so nothing a statement sees changes): whatever the caller does
// between taking the connection and its first statement does not keep the
// server's session waiting in between. A transaction that runs no
// statement sends nothing. Should the connection turn out dead when the
// transaction is begun, it is dropped and the transaction begun on another
// from the pool: nothing has run in it yet.
class Tx final : public Executor {
 public:
  // Takes a connection for a transaction.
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
  Tx(Pool& pool, Lease lease) : pool_(&pool), lease_(std::move(lease)) {}
  // Begins the transaction on the server when that is still to be done.
  Status Started();

  Pool* pool_;
  Lease lease_;
  bool open_ = true;
  bool started_ = false;  // START TRANSACTION sent and acknowledged
};

// Runs `work` in a transaction of its own (see above). The result is the
// work's error, or the commit's, or the error that kept the transaction
// from starting. A failure is written to the application log as
// "tx.Begin 事务启动失败__error: <error>".
Status InTransaction(Pool& pool, const std::function<Status(Tx&)>& work);

// As InTransaction, but when no transaction can be begun (the pool has no
// connection to give) the failure is logged and the work still runs on
// `fallback` (each statement on its own pooled connection).
Status InTransactionOrPool(Pool& pool, Executor& fallback, const std::function<Status(Executor&)>& work);

}  // namespace rd::db
