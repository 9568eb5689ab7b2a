// Whether the database answers: a pooled connection and a ping, all within
// a time limit.
//
// One probe runs at a time. Callers that come while it runs share its
// outcome, each waiting at most the limit; a probe that has not finished
// within the limit counts as a failure for them, and its ping is cut off
// (the link is shut down, so the thread is not held for the connection's
// own read time limit). A probe that had to open a connection to a server
// that does not answer may outlive its callers up to the connect time
// limit; the next caller then waits on it again instead of starting
// another.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "db/pool.h"

namespace rd::db {

class HealthProbe {
 public:
  HealthProbe(Pool& pool, std::chrono::milliseconds limit);
  // A probe that asks `check` (given its deadline) instead of the pool.
  using Check = std::function<bool(std::chrono::steady_clock::time_point deadline)>;
  HealthProbe(Check check, std::chrono::milliseconds limit);
  ~HealthProbe();  // waits for a probe still running
  HealthProbe(const HealthProbe&) = delete;
  HealthProbe& operator=(const HealthProbe&) = delete;

  // True when a pooled connection answered a ping within the limit.
  bool Healthy() { return Healthy(std::chrono::steady_clock::now() + limit()); }
  // The same, waiting at most until `deadline` (a caller that already
  // waited for its turn has less than the limit left).
  bool Healthy(std::chrono::steady_clock::time_point deadline);
  std::chrono::milliseconds limit() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace rd::db
