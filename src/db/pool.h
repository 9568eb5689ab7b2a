// The shared pool of database connections.
//
// At most `max_open` connections exist at once and at most `max_idle` wait
// idle. A connection handed out is alive as far as can be told without a
// round trip: idle connections the server closed (restart, idle timeout)
// are discarded on the way out, and a connection whose link failed while
// in use is discarded when it comes back. Nothing is retried behind the
// caller's back.
//
// Callers that find every connection in use wait first come, first served:
// a connection given back goes straight to the oldest waiter (or, when it
// was closed, the right to open a new one does), never to a caller that
// arrived later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/status.h"
#include "db/connection.h"

namespace rd::db {

class Pool;

// A connection on loan from the pool; given back when destroyed.
class Lease {
 public:
  Lease() = default;
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }
  // Gives the connection back now (or closes it when it is broken).
  void Release();
  // Closes the connection instead of giving it back.
  void Discard();

 private:
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  // `acquire_wait`: how long Acquire waits for a connection to come back
  // when `max_open` are in use.
  Pool(ConnectOptions options, std::size_t max_open, std::size_t max_idle,
       std::chrono::milliseconds acquire_wait = std::chrono::seconds(30));
  ~Pool();

  // A live connection, a new one when none is idle and the limit allows,
  // or waits (up to `wait`, else the pool's acquire_wait) for one to come back.
  Result<Lease> Acquire(std::optional<std::chrono::milliseconds> wait = std::nullopt);

  std::size_t open() const;
  std::size_t idle() const;

  // What the pool has done so far, for the metrics.
  struct Stats {
    std::size_t open = 0;
    std::size_t idle = 0;
    std::size_t waiting = 0;     // callers waiting for a connection now
    uint64_t waits = 0;          // acquisitions that had to wait
    double wait_seconds = 0;     // time those spent waiting, in all
  };
  Stats stats() const;
  const ConnectOptions& options() const { return options_; }

 private:
  friend class Lease;
  // A caller waiting its turn. Handed either a connection or the right to
  // open one (an open slot already counted in open_).
  struct Waiter {
    std::condition_variable turn;
    std::unique_ptr<Connection> conn;
    bool may_open = false;
    bool served = false;
  };
  void GiveBack(std::unique_ptr<Connection> conn);
  // The caller owns one counted open slot: a fresh connection, or the slot
  // given back on failure.
  Result<Lease> OpenCounted();
  void NoteWait(std::chrono::steady_clock::duration waited);

  const ConnectOptions options_;
  const std::size_t max_open_;
  const std::size_t max_idle_;
  const std::chrono::milliseconds acquire_wait_;
  mutable std::mutex mu_;
  std::deque<Waiter*> waiters_;  // oldest first
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
  uint64_t waits_ = 0;
  std::chrono::steady_clock::duration waited_{0};
};

}  // namespace rd::db
