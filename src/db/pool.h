// The shared pool of database connections.
//
// At most `max_open` connections exist at once and at most `max_idle` wait
// idle. A connection handed out is alive as far as can be told without a
// round trip: idle connections the server closed (restart, idle timeout)
// are discarded on the way out, and a connection whose link failed while
// in use is discarded when it comes back. Nothing is retried behind the
// caller's back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
  const ConnectOptions& options() const { return options_; }

 private:
  friend class Lease;
  void GiveBack(std::unique_ptr<Connection> conn);

  const ConnectOptions options_;
  const std::size_t max_open_;
  const std::size_t max_idle_;
  const std::chrono::milliseconds acquire_wait_;
  mutable std::mutex mu_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

}  // namespace rd::db
