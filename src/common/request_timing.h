// Stamps a request's handler leaves on the thread it runs on, read by the
// request log and the metrics after the handler returned: when the first
// database connection was in hand and how long acquiring them waited.
// Reset before each handler; a handler runs on one thread.
#pragma once

#include <chrono>

namespace rd {

struct ThreadTiming {
  std::chrono::steady_clock::time_point first_acquired{};  // epoch: none
  std::chrono::steady_clock::duration acquire_wait{0};
};

inline ThreadTiming& CurrentThreadTiming() {
  thread_local ThreadTiming timing;
  return timing;
}

}  // namespace rd
