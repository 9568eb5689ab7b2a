/*
 * Tracks open connections in one mutex-guarded map and picks idle ones to close when the table is
 * full. An entry lives from Opened to Closed; being asked to close only flags it, and the flagged
 * ones are counted in closing_ so that they stop counting against the limit at once.
 */
#include "http/connections.h"

#include <utility>

namespace rd::http {

void ConnectionTable::Opened(uint64_t id, Closer close) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry& e = entries_[id];
  e.close = std::move(close);
  e.idle_since = std::chrono::steady_clock::now();
}

void ConnectionTable::Closed(uint64_t id) {
  // Declared before the lock, so the closer and whatever it captured are destroyed after the mutex
  // is released.
  Closer gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    gone = std::move(it->second.close);
    if (it->second.closing) --closing_;
    entries_.erase(it);
  }
}

bool ConnectionTable::Idle(uint64_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.busy == 0;
}

void ConnectionTable::RequestStarted(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end()) ++it->second.busy;
}

void ConnectionTable::RequestEnded(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // The idle time restarts only when the last of several overlapping requests ends; a surplus end
  // leaves the count at 0.
  if (it->second.busy > 0 && --it->second.busy == 0) it->second.idle_since = std::chrono::steady_clock::now();
}

std::size_t ConnectionTable::open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

std::size_t ConnectionTable::staying() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size() - closing_;
}

bool ConnectionTable::MakeRoom() {
  // With limit 2 and two idle connections, one round brings staying() from 2 to 1 and ends the
  // loop, though open() is still 2.
  while (staying() >= limit_) {
    if (!CloseOldestIdle()) return false;
  }
  return true;
}

bool ConnectionTable::CloseOldestIdle() {
  Closer close;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Entry* oldest = nullptr;
    for (auto& [id, e] : entries_) {
      if (e.busy > 0 || e.closing) continue;
      if (oldest == nullptr || e.idle_since < oldest->idle_since) oldest = &e;
    }
    if (oldest == nullptr) return false;
    oldest->closing = true;
    ++closing_;
    // Copied, because the entry stays in the table until Closed.
    close = oldest->close;
  }
  if (close) close();
  return true;
}

}  // namespace rd::http
