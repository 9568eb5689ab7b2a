/*
 * Applies pending, stop and join to all of a listener's lanes together.
 */
#include "http/listening.h"

namespace rd::http {

Listening::Listening(const std::vector<LaneOptions>& lanes, std::size_t max_connections)
    : connections_(max_connections) {
  for (const auto& options : lanes) lanes_.push_back(std::make_unique<WorkQueue>(options));
  // lane() falls back to index 0, so at least one lane must exist.
  if (lanes_.empty()) lanes_.push_back(std::make_unique<WorkQueue>(LaneOptions{"database"}));
}

int64_t Listening::pending() const {
  int64_t n = 0;
  for (const auto& lane : lanes_) n += lane->pending();
  return n;
}

void Listening::Stop() {
  for (auto& lane : lanes_) lane->Stop();
}

bool Listening::Join(std::chrono::steady_clock::time_point deadline) {
  bool all = true;
  // Join comes before "&& all" so that one lane's failure does not skip the rest.
  for (auto& lane : lanes_) all = lane->Join(deadline) && all;
  return all;
}

}  // namespace rd::http
