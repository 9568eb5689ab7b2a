#include "db/pool.h"

#include <algorithm>

#include "common/request_timing.h"

namespace rd::db {

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
  }
  return *this;
}

Lease::~Lease() { Release(); }

void Lease::Release() {
  if (conn_ && pool_) pool_->GiveBack(std::move(conn_));
  conn_.reset();
}

void Lease::Discard() {
  if (!conn_) return;
  conn_.reset();
  if (pool_) pool_->GiveBack(nullptr);
}

Pool::Pool(ConnectOptions options, std::size_t max_open, std::size_t max_idle,
           std::chrono::milliseconds acquire_wait)
    : options_(std::move(options)),
      max_open_(max_open == 0 ? 1 : max_open),
      max_idle_(max_idle),
      acquire_wait_(acquire_wait) {}

Pool::~Pool() {
  std::lock_guard<std::mutex> lock(mu_);
  idle_.clear();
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
      std::unique_ptr<Connection> conn = std::move(idle_.back());
      idle_.pop_back();
      // The liveness check is a system call: other threads need not wait
      // for it. The connection still counts as open meanwhile.
      lock.unlock();
      if (conn->LooksAlive()) {
        StampAcquired({});
        return Lease(this, std::move(conn));
      }
      conn.reset();  // the server closed it while it sat idle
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
  lock.unlock();
  if (conn && conn->LooksAlive()) {
    StampAcquired(waited);
    return Lease(this, std::move(conn));
  }
  // The right to open one, or a connection that died on the way: the open
  // slot is ours either way.
  conn.reset();
  auto lease = OpenCounted();
  if (lease.ok()) StampAcquired(waited);
  return lease;
}

Result<Lease> Pool::OpenCounted() {
  auto conn = Connection::Open(options_);
  if (conn.ok()) return Lease(this, std::move(*conn));
  GiveBack(nullptr);  // the slot goes back (to the oldest waiter first)
  return conn.status();
}

void Pool::GiveBack(std::unique_ptr<Connection> conn) {
  std::unique_lock<std::mutex> lock(mu_);
  const bool usable = conn && !conn->broken();
  if (!waiters_.empty()) {
    // Straight to the oldest waiter: the connection, or the right to open
    // one in place of a closed one (the open count stays as it is).
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    if (usable) {
      next->conn = std::move(conn);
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
    idle_.push_back(std::move(conn));
    return;
  }
  --open_;
  lock.unlock();
  conn.reset();  // closes outside the lock
}

}  // namespace rd::db
