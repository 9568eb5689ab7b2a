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
#include <memory>

#include "db/pool.h"

namespace rd::db {

class HealthProbe {
 public:
  HealthProbe(Pool& pool, std::chrono::milliseconds limit);
  ~HealthProbe();  // waits for a probe still running
  HealthProbe(const HealthProbe&) = delete;
  HealthProbe& operator=(const HealthProbe&) = delete;

  // True when a pooled connection answered a ping within the limit.
  bool Healthy();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace rd::db
