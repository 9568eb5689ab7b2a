#include "db/pool.h"

#include <algorithm>
#include <string>

#include "common/process_log.h"
#include "common/request_timing.h"

namespace rd::db {

namespace {

std::vector<ConnectOptions> OneServer(ConnectOptions options) {
  std::vector<ConnectOptions> servers;
  servers.push_back(std::move(options));
  return servers;
}

std::vector<ConnectOptions> AtLeastOne(std::vector<ConnectOptions> servers) {
  if (servers.empty()) servers.emplace_back();
  return servers;
}

std::string Address(const ConnectOptions& o) {
  return o.socket.empty() ? o.host + ":" + std::to_string(o.port) : o.socket;
}

// The value of a SHOW ... LIKE 'name' (empty when there is no such row).
Result<std::string> Shown(Connection& conn, const std::string& statement) {
  auto rs = conn.Query(statement, {});
  if (!rs.ok()) return rs.status();
  if (rs->rows.empty() || rs->rows[0].size() != 2) return std::string();
  const Text* value = std::get_if<Text>(&rs->rows[0][1]);
  return value ? value->bytes : std::string();
}

// A connection that counts as the server answering: it opens and, on a
// Galera node (wsrep_on), the node is ready for clients. A server without
// Galera, also one built with it, is always ready (its wsrep_ready is OFF).
Result<std::unique_ptr<Connection>> OpenAnswering(const ConnectOptions& options) {
  auto conn = Connection::Open(options);
  if (!conn.ok()) return conn.status();
  auto galera = Shown(**conn, "SHOW GLOBAL VARIABLES LIKE 'wsrep_on'");
  if (!galera.ok()) return galera.status();
  if (*galera != "ON") return conn;
  auto ready = Shown(**conn, "SHOW GLOBAL STATUS LIKE 'wsrep_ready'");
  if (!ready.ok()) return ready.status();
  if (*ready != "ON") {
    return Status::Error("Error 1047: the cluster node is not ready for clients (wsrep_ready " + *ready + ")");
  }
  return conn;
}

// The watcher's checks wait no longer than a connect may.
ConnectOptions ForCheck(ConnectOptions o) {
  if (o.connect_timeout > 0) {
    o.read_timeout = std::min(o.read_timeout == 0 ? o.connect_timeout : o.read_timeout, o.connect_timeout);
    o.write_timeout = std::min(o.write_timeout == 0 ? o.connect_timeout : o.write_timeout, o.connect_timeout);
  }
  return o;
}

}  // namespace

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
    server_ = other.server_;
  }
  return *this;
}

Lease::~Lease() { Release(); }

void Lease::Release() {
  if (conn_ && pool_) pool_->GiveBack(std::move(conn_), server_);
  conn_.reset();
}

void Lease::Discard() {
  if (!conn_) return;
  conn_.reset();
  if (pool_) pool_->GiveBack(nullptr, server_);
}

Pool::Pool(ConnectOptions options, std::size_t max_open, std::size_t max_idle,
           std::chrono::milliseconds acquire_wait)
    : Pool(OneServer(std::move(options)), max_open, max_idle, acquire_wait) {}

Pool::Pool(std::vector<ConnectOptions> servers, std::size_t max_open, std::size_t max_idle,
           std::chrono::milliseconds acquire_wait)
    : servers_(AtLeastOne(std::move(servers))),
      max_open_(max_open == 0 ? 1 : max_open),
      max_idle_(max_idle),
      acquire_wait_(acquire_wait) {
  if (servers_.size() > 1) watcher_ = std::thread([this] { WatchPreferred(); });
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  watcher_wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::lock_guard<std::mutex> lock(mu_);
  idle_.clear();
}

std::size_t Pool::server_in_use() const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_use_;
}

std::size_t Pool::open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

std::size_t Pool::idle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_.size();
}

Pool::Stats Pool::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  Stats st;
  st.open = open_;
  st.idle = idle_.size();
  st.waiting = waiters_.size();
  st.waits = waits_;
  st.wait_seconds = std::chrono::duration<double>(waited_).count();
  return st;
}

namespace {

// A connection is in hand: the request's stamps learn when and after how
// long a wait.
void StampAcquired(std::chrono::steady_clock::duration waited) {
  ThreadTiming& t = CurrentThreadTiming();
  if (t.first_acquired == std::chrono::steady_clock::time_point{}) t.first_acquired = std::chrono::steady_clock::now();
  t.acquire_wait += waited;
}

}  // namespace

void Pool::NoteWait(std::chrono::steady_clock::duration waited) {
  ++waits_;
  waited_ += waited;
}

Result<Lease> Pool::Acquire(std::optional<std::chrono::milliseconds> wait) {
  const auto begin = std::chrono::steady_clock::now();
  const auto deadline = begin + wait.value_or(acquire_wait_);
  std::unique_lock<std::mutex> lock(mu_);
  // Nobody is waiting: an idle connection or a new one, at once.
  if (waiters_.empty()) {
    while (!idle_.empty()) {
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      // Linked to a less preferred server than the one in use: retired.
      const bool retired = idle.server > in_use_;
      // The liveness check is a system call: other threads need not wait
      // for it. The connection still counts as open meanwhile.
      lock.unlock();
      if (!retired && idle.conn->LooksAlive()) {
        StampAcquired({});
        return Lease(this, std::move(idle.conn), idle.server);
      }
      idle.conn.reset();  // the server closed it while it sat idle, or it is retired
      lock.lock();
      --open_;
    }
    if (open_ < max_open_) {
      ++open_;
      lock.unlock();
      auto lease = OpenCounted();
      if (lease.ok()) StampAcquired({});
      return lease;
    }
  }
  // Every connection is in use (or others wait already): wait our turn.
  Waiter me;
  waiters_.push_back(&me);
  while (!me.served) {
    if (me.turn.wait_until(lock, deadline) == std::cv_status::timeout && !me.served) {
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
      NoteWait(std::chrono::steady_clock::now() - begin);
      return Status::Error("Error 1040: no free database connection (" + std::to_string(max_open_) +
                           " in use)");
    }
  }
  const auto waited = std::chrono::steady_clock::now() - begin;
  NoteWait(waited);
  std::unique_ptr<Connection> conn = std::move(me.conn);
  const std::size_t server = me.server;
  lock.unlock();
  if (conn && conn->LooksAlive()) {
    StampAcquired(waited);
    return Lease(this, std::move(conn), server);
  }
  // The right to open one, or a connection that died on the way: the open
  // slot is ours either way.
  conn.reset();
  auto lease = OpenCounted();
  if (lease.ok()) StampAcquired(waited);
  return lease;
}

Result<Lease> Pool::OpenCounted() {
  auto lease = Connect();
  if (lease.ok()) return lease;
  GiveBack(nullptr, 0);  // the slot goes back (to the oldest waiter first)
  return lease.status();
}

Result<Lease> Pool::Connect() {
  std::size_t first = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = in_use_;
  }
  auto conn = Connection::Open(servers_[first]);
  if (conn.ok()) return Lease(this, std::move(*conn), first);
  if (servers_.size() == 1) return conn.status();
  // The server in use does not answer: the most preferred one that does
  // takes over. The first error leads (its number is the caller's).
  std::string failures = conn.status().message();
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    if (i == first) continue;
    auto other = OpenAnswering(servers_[i]);
    if (!other.ok()) {
      failures += "; " + Address(servers_[i]) + ": " + other.status().message();
      continue;
    }
    bool switched = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (in_use_ == first) {
        in_use_ = i;
        switched = true;
      }
    }
    if (switched) {
      PrintLine("database server " + Address(servers_[first]) + " does not answer (" + conn.status().message() +
                "): new connections go to " + Address(servers_[i]));
    }
    return Lease(this, std::move(*other), i);
  }
  return Status::Error(failures);
}

void Pool::FreeSlotLocked() {
  if (waiters_.empty()) {
    --open_;
    return;
  }
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->may_open = true;
  next->served = true;
  next->turn.notify_one();
}

void Pool::WatchPreferred() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    watcher_wake_.wait_for(lock, kPreferredRecheck, [&] { return stopping_; });
    if (stopping_) return;
    const std::size_t used = in_use_;
    if (used == 0) continue;
    // The checks open connections: nobody waits on the lock meanwhile.
    lock.unlock();
    std::size_t back = used;
    for (std::size_t i = 0; i < used && back == used; ++i) {
      if (OpenAnswering(ForCheck(servers_[i])).ok()) back = i;
    }
    lock.lock();
    if (back >= in_use_) continue;
    const std::size_t left = in_use_;
    in_use_ = back;
    // Idle connections to less preferred servers close now; those in use
    // close as they come back.
    std::vector<std::unique_ptr<Connection>> retired;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->server > back) {
        retired.push_back(std::move(it->conn));
        it = idle_.erase(it);
        FreeSlotLocked();
      } else {
        ++it;
      }
    }
    lock.unlock();
    PrintLine("database server " + Address(servers_[back]) + " answers again: new connections go there instead of " +
              Address(servers_[left]));
    retired.clear();  // closes outside the lock
    lock.lock();
  }
}

void Pool::GiveBack(std::unique_ptr<Connection> conn, std::size_t server) {
  std::unique_lock<std::mutex> lock(mu_);
  // One that holds the buffers of a large result is closed rather than
  // kept: they would stay for as long as it waits idle.
  const bool usable = conn && !conn->broken() && !conn->keeps_large_buffers() &&
                      server <= in_use_;  // a less preferred server's is retired
  if (!waiters_.empty()) {
    // Straight to the oldest waiter: the connection, or the right to open
    // one in place of a closed one (the open count stays as it is).
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    if (usable) {
      next->conn = std::move(conn);
      next->server = server;
    } else {
      next->may_open = true;
    }
    next->served = true;
    // Under the lock: the waiter may not leave (and take its state with
    // it) before it is woken.
    next->turn.notify_one();
    lock.unlock();
    conn.reset();  // a broken one closes outside the lock
    return;
  }
  if (usable && idle_.size() < max_idle_) {
    idle_.push_back({std::move(conn), server});
    return;
  }
  --open_;
  lock.unlock();
  conn.reset();  // closes outside the lock
}

}  // namespace rd::db
