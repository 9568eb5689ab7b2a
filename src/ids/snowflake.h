// IdWorker: 64-bit, time-ordered identifiers made in the process without
// asking the database.
//
// Layout from the most significant bit: 40 bits of milliseconds since
// 2014-12-07 07:35:00 UTC, 5 bits district (always 1), 9 bits worker id,
// 10 bits sequence within the millisecond. At most 1024 ids a millisecond;
// the 1025th waits for the next millisecond. NextId is safe to call from any
// number of threads; the whole step runs under one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/status.h"

namespace rd::ids {

// Milliseconds since 1970-01-01 00:00:00 UTC from the wall clock.
int64_t timeGen();

class IdWorker {
 public:
  using Clock = std::function<int64_t()>;

  static constexpr int64_t kTwepoch = 1417937700000;  // 2014-12-07 07:35:00 UTC
  static constexpr int64_t kMaxNodeId = 511;
  static constexpr int64_t kSequenceMask = 1023;

  // The id of a worker created with `clock` instead of timeGen (tests only).
  IdWorker(int64_t node_id, Clock clock);

  // Fails with "Clock moved backwards.  Refusing to generate id for %d
  // milliseconds" when the clock is behind the last id's millisecond; the
  // state is left unchanged and a later call succeeds once the clock has
  // caught up.
  Result<int64_t> NextId();

  int64_t node_id() const { return nodeId_; }

 private:
  int64_t tilNextMillis(int64_t lastTimestamp);

  std::mutex mutex_;
  int64_t sequence_ = 0;
  int64_t lastTimestamp_ = -1;
  const int64_t nodeId_;
  const int64_t districtId_ = 1;
  Clock clock_;
};

// Fails with "NodeId Id: %d error" unless 0 <= NodeId <= 511.
Result<std::unique_ptr<IdWorker>> NewIdWorker(int64_t NodeId, IdWorker::Clock clock = timeGen);

}  // namespace rd::ids
