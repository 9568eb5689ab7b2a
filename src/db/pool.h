// The shared pool of database connections.
//
// At most `max_open` connections exist at once and at most `max_idle` wait
// idle. A connection handed out is alive as far as can be told without a
// round trip: idle connections the server closed (restart, idle timeout)
// are discarded on the way out, and a connection whose link failed while
// in use, or that keeps the buffers of a large result, is discarded when it
// comes back. Nothing is retried behind the caller's back.
//
// Callers that find every connection in use wait first come, first served:
// a connection given back goes straight to the oldest waiter (or, when it
// was closed, the right to open a new one does), never to a caller that
// arrived later.
//
// A pool may know several servers (the nodes of a database cluster), most
// preferred first. New connections go to the server in use, at first the
// most preferred one. When it cannot be connected to, the others are tried
// in order of preference and the first that answers becomes the server in
// use. While a less preferred one is in use, a watcher thread asks the more
// preferred ones every kPreferredRecheck whether they answer again; once one
// does, it becomes the server in use, idle connections to less preferred
// servers are closed and those in use are closed as they come back. A
// server the pool moves to must answer: a connection opens and, on a
// Galera node, the node is ready for clients (wsrep_ready ON: a node cut
// off from the cluster's primary component takes connections it cannot
// serve). A connection lost with its server is broken like any other:
// discarded, its statement failed, nothing run again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/status.h"
#include "db/connection.h"

namespace rd::db {

class Pool;

// How often a pool that uses a less preferred server asks the more
// preferred ones whether they answer again.
inline constexpr std::chrono::seconds kPreferredRecheck{2};

// A connection on loan from the pool; given back when destroyed.
class Lease {
 public:
  Lease() = default;
  // `server`: the index in the pool's servers() of the one `conn` is linked to.
  Lease(Pool* pool, std::unique_ptr<Connection> conn, std::size_t server = 0)
      : pool_(pool), conn_(std::move(conn)), server_(server) {}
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
  std::size_t server_ = 0;
};

class Pool {
 public:
  // `acquire_wait`: how long Acquire waits for a connection to come back
  // when `max_open` are in use.
  Pool(ConnectOptions options, std::size_t max_open, std::size_t max_idle,
       std::chrono::milliseconds acquire_wait = std::chrono::seconds(30));
  // Several servers, most preferred first (at least one: an empty list
  // counts as the default options).
  Pool(std::vector<ConnectOptions> servers, std::size_t max_open, std::size_t max_idle,
       std::chrono::milliseconds acquire_wait = std::chrono::seconds(30));
  ~Pool();  // waits for a check of the watcher that is under way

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
  // The most preferred server's options; every server's, in order.
  const ConnectOptions& options() const { return servers_.front(); }
  const std::vector<ConnectOptions>& servers() const { return servers_; }
  // The index in servers() of the server new connections go to.
  std::size_t server_in_use() const;

 private:
  friend class Lease;
  // A caller waiting its turn. Handed either a connection or the right to
  // open one (an open slot already counted in open_).
  struct Waiter {
    std::condition_variable turn;
    std::unique_ptr<Connection> conn;
    std::size_t server = 0;
    bool may_open = false;
    bool served = false;
  };
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::size_t server = 0;
  };
  void GiveBack(std::unique_ptr<Connection> conn, std::size_t server);
  // The caller owns one counted open slot: a fresh connection, or the slot
  // given back on failure.
  Result<Lease> OpenCounted();
  // A new connection to the server in use or, when it does not answer, to
  // the most preferred one that does (which becomes the server in use).
  Result<Lease> Connect();
  // Gives up one counted open slot: to the oldest waiter, else the count.
  void FreeSlotLocked();
  // The watcher: while a less preferred server is in use, asks the more
  // preferred ones now and then whether they answer.
  void WatchPreferred();
  void NoteWait(std::chrono::steady_clock::duration waited);

  const std::vector<ConnectOptions> servers_;
  const std::size_t max_open_;
  const std::size_t max_idle_;
  const std::chrono::milliseconds acquire_wait_;
  mutable std::mutex mu_;
  std::deque<Waiter*> waiters_;  // oldest first
  std::vector<Idle> idle_;
  std::size_t open_ = 0;
  uint64_t waits_ = 0;
  std::chrono::steady_clock::duration waited_{0};
  std::size_t in_use_ = 0;  // the server new connections go to
  bool stopping_ = false;
  std::condition_variable watcher_wake_;
  std::thread watcher_;  // only with more than one server
};

}  // namespace rd::db
