#include "db/pool.h"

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

Result<Lease> Pool::Acquire(std::optional<std::chrono::milliseconds> wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait.value_or(acquire_wait_);
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    while (!idle_.empty()) {
      std::unique_ptr<Connection> conn = std::move(idle_.back());
      idle_.pop_back();
      // The liveness check is a system call: other threads need not wait
      // for it. The connection still counts as open meanwhile.
      lock.unlock();
      if (conn->LooksAlive()) return Lease(this, std::move(conn));
      conn.reset();  // the server closed it while it sat idle
      lock.lock();
      --open_;
    }
    if (open_ < max_open_) {
      ++open_;
      lock.unlock();
      auto conn = Connection::Open(options_);
      if (!conn.ok()) {
        lock.lock();
        --open_;
        available_.notify_one();
        return conn.status();
      }
      return Lease(this, std::move(*conn));
    }
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_ >= max_open_) {
      return Status::Error("Error 1040: no free database connection (" + std::to_string(max_open_) +
                           " in use)");
    }
  }
}

void Pool::GiveBack(std::unique_ptr<Connection> conn) {
  std::unique_lock<std::mutex> lock(mu_);
  if (conn && !conn->broken() && idle_.size() < max_idle_) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
    lock.unlock();
    conn.reset();  // closes outside the lock
    lock.lock();
  }
  available_.notify_one();
}

}  // namespace rd::db
