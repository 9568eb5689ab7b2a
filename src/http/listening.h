// What a listener shares with its request handlers: the lanes their
// handlers run on, its open connections, and whether it is draining.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/connections.h"
#include "http/work_queue.h"

namespace rd::http {

class Listening {
 public:
  // `lanes[0]` is the database lane, where every handler that may wait
  // runs unless its route names another.
  Listening(const std::vector<LaneOptions>& lanes, std::size_t max_connections);

  std::size_t lanes() const { return lanes_.size(); }
  // The lane of that number; the database lane for a number out of range.
  WorkQueue& lane(std::size_t i) { return *lanes_[i < lanes_.size() ? i : 0]; }
  ConnectionTable& connections() { return connections_; }

  // Tasks running or queued on every lane.
  int64_t pending() const;
  // Stops every lane (queued tasks dropped), then waits for their workers
  // until `deadline`; false when one still runs.
  void Stop();
  bool Join(std::chrono::steady_clock::time_point deadline);

  // From BeginDrain on, answers close their connections (a kept-alive
  // client then opens its next connection elsewhere), and the listener
  // waits for the answers handed over but not yet written.
  void BeginDrain() { draining_.store(true, std::memory_order_relaxed); }
  bool draining() const { return draining_.load(std::memory_order_relaxed); }
  // An answer was handed to the connection, and its last byte was written
  // (or writing failed): the connection's request is over.
  void AnswerHanded() { unwritten_.fetch_add(1, std::memory_order_relaxed); }
  void AnswerWritten(uint64_t connection) {
    connections_.RequestEnded(connection);
    unwritten_.fetch_sub(1, std::memory_order_relaxed);
  }
  int64_t unwritten() const { return unwritten_.load(std::memory_order_relaxed); }

  // What the connections the lanes' tasks hold need to outlive them (the
  // io_context they belong to), given when a handler overstays the
  // listener's grace period: a task holds the Listening (the router's
  // tasks do), so its connection can still be answered and destroyed after
  // the listener is gone.
  void KeepAlive(std::shared_ptr<void> owner) { keep_alive_ = std::move(owner); }

 private:
  std::shared_ptr<void> keep_alive_;  // released after the lanes
  std::vector<std::unique_ptr<WorkQueue>> lanes_;
  ConnectionTable connections_;
  std::atomic<bool> draining_{false};
  std::atomic<int64_t> unwritten_{0};
};

}  // namespace rd::http
