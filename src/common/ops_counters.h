// Process-wide totals the subsystems keep for the metrics: plain atomic
// counters, so that counting needs no metrics library where it happens.
#pragma once

#include <atomic>
#include <cstdint>

namespace rd {

struct OpsCounters {
  std::atomic<uint64_t> upload_bytes{0};           // bytes of uploaded files stored
  std::atomic<uint64_t> errmsg_dropped{0};         // error texts the store had no room for
  std::atomic<uint64_t> platform_runs_started{0};  // scheduled platform pushes begun
  std::atomic<uint64_t> platform_runs_skipped{0};  // due, but another run or instance had it
  std::atomic<uint64_t> platform_runs_failed{0};   // begun and ended by an error
};

inline OpsCounters& Ops() {
  static OpsCounters counters;
  return counters;
}

}  // namespace rd
