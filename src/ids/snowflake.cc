/*
 * Packs a clock reading, a fixed district, the worker id and a per-millisecond counter into one
 * integer. NextId keeps the last timestamp and sequence under its mutex.
 */
#include "ids/snowflake.h"

#include <chrono>
#include <string>

namespace rd::ids {

int64_t timeGen() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

IdWorker::IdWorker(int64_t node_id, Clock clock) : nodeId_(node_id), clock_(std::move(clock)) {}

Result<std::unique_ptr<IdWorker>> NewIdWorker(int64_t NodeId, IdWorker::Clock clock) {
  // A larger id would run into the district bits: 512 << 10 equals 1 << 19.
  if (NodeId < 0 || NodeId > IdWorker::kMaxNodeId) {
    return Status::Error("NodeId Id: " + std::to_string(NodeId) + " error");
  }
  return std::make_unique<IdWorker>(NodeId, std::move(clock));
}

int64_t IdWorker::tilNextMillis(int64_t lastTimestamp) {
  int64_t t = clock_();
  while (t <= lastTimestamp) t = clock_();
  return t;
}

Result<int64_t> IdWorker::NextId() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t t = clock_();
  if (t < lastTimestamp_) {
    return Status::Error("Clock moved backwards.  Refusing to generate id for " +
                         std::to_string(lastTimestamp_ - t) + " milliseconds");
  }
  if (t == lastTimestamp_) {
    sequence_ = (sequence_ + 1) & kSequenceMask;
    // 1023 + 1 masks to 0, so this millisecond is used up; the call spins for the next one with
    // the lock held.
    if (sequence_ == 0) t = tilNextMillis(lastTimestamp_);
  } else {
    sequence_ = 0;
  }
  lastTimestamp_ = t;
  // One millisecond after kTwepoch, worker 3, sequence 0: 16777216 + 524288 + 3072 = 17304576.
  return ((t - kTwepoch) << 24) | (districtId_ << 19) | (nodeId_ << 10) | sequence_;
}

}  // namespace rd::ids
