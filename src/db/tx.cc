/*
 * Runs SQL either on a separate pooled connection per statement or inside one transaction that
 * keeps its connection until it ends. Tx::Begin only takes the lease; Query and Exec go through
 * Started, which begins the transaction on first use. open_ turns false at the first commit,
 * rollback or failed start, and later statements then return an error. The two InTransaction
 * functions hand the callback's status to Finish, which picks commit or rollback.
 */
#include "db/tx.h"

#include "log/logging.h"

namespace rd::db {

Result<ResultSet> PoolExecutor::Query(std::string_view sql, const Params& params) {
  auto lease = pool_.Acquire();
  if (!lease.ok()) return lease.status();
  return (*lease)->Query(sql, params);
}

Result<ExecResult> PoolExecutor::Exec(std::string_view sql, const Params& params) {
  auto lease = pool_.Acquire();
  if (!lease.ok()) return lease.status();
  return (*lease)->Exec(sql, params);
}

Result<Tx> Tx::Begin(Pool& pool) {
  auto lease = pool.Acquire();
  if (!lease.ok()) return lease.status();
  return Tx(pool, std::move(*lease));
}

Tx::~Tx() {
  // The defaulted move copies open_, so a moved-from Tx still reads as open; the lease_ test keeps
  // it from rolling back what its successor now holds.
  if (open_ && lease_) Rollback();
}

Status Tx::Started() {
  if (!open_) return Status::Error("sql: transaction has already been committed or rolled back");
  if (started_) return Status::OK();
  Status s = lease_->Begin();
  if (!s.ok() && lease_->broken()) {
    // The link died while the connection sat idle: another one may do.
    lease_.Discard();
    // Only one replacement is tried: if its begin fails too, the check below ends this Tx with
    // that error.
    auto fresh = pool_->Acquire();
    if (!fresh.ok()) {
      open_ = false;
      return fresh.status();
    }
    lease_ = std::move(*fresh);
    s = lease_->Begin();
  }
  if (!s.ok()) {
    // Nothing ran: the connection goes back (the pool closes a broken one).
    open_ = false;
    lease_.Release();
    return s;
  }
  started_ = true;
  return s;
}

Result<ResultSet> Tx::Query(std::string_view sql, const Params& params) {
  if (Status s = Started(); !s.ok()) return s;
  return lease_->Query(sql, params);
}

Result<ExecResult> Tx::Exec(std::string_view sql, const Params& params) {
  if (Status s = Started(); !s.ok()) return s;
  return lease_->Exec(sql, params);
}

Status Tx::Commit() {
  if (!open_) return Status::Error("sql: transaction has already been committed or rolled back");
  open_ = false;
  if (!started_) {
    lease_.Release();
    return Status::OK();
  }
  Status s = lease_->Commit();
  // A failed commit leaves the session in doubt: never hand it out again.
  if (!s.ok()) lease_.Discard();
  lease_.Release();
  return s;
}

Status Tx::Rollback() {
  if (!open_) return Status::Error("sql: transaction has already been committed or rolled back");
  open_ = false;
  if (!started_) {
    lease_.Release();
    return Status::OK();
  }
  Status s = lease_->Rollback();
  if (!s.ok()) lease_.Discard();
  lease_.Release();
  return s;
}

namespace {

// Commits when the work succeeded, else logs and rolls back.
Status Finish(Tx& tx, Status result) {
  if (result.ok()) {
    if (!tx.open()) return result;  // the work ended the transaction itself
    // Commit clears open_ even when it fails, so a commit error skips the rollback below and is
    // returned as it is.
    result = tx.Commit();
    if (result.ok()) return result;
  }
  log::Error("tx.Begin 事务启动失败__error:", result.message());
  if (tx.open()) tx.Rollback();
  return result;
}

}  // namespace

Status InTransactionOrPool(Pool& pool, Executor& fallback, const std::function<Status(Executor&)>& work) {
  auto tx = Tx::Begin(pool);
  if (!tx.ok()) {
    log::Error("tx.Begin 事务启动失败__error:", tx.status().message());
    // Reached only when no lease was acquired. A begin that fails on the server shows up at the
    // work's first statement instead and ends in Finish, without the fallback.
    return work(fallback);
  }
  return Finish(*tx, work(*tx));
}

Status InTransaction(Pool& pool, const std::function<Status(Tx&)>& work) {
  auto tx = Tx::Begin(pool);
  if (!tx.ok()) {
    log::Error("tx.Begin 事务启动失败__error:", tx.status().message());
    return tx.status();
  }
  return Finish(*tx, work(*tx));
}

}  // namespace rd::db
