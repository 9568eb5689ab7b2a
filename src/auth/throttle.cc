/*
 * Counts failed logins per address in a map guarded by one mutex; a caller asks Blocked before
 * checking a login and reports a wrong one through Failed.
 */
#include "auth/throttle.h"

#include <algorithm>

namespace rd::auth {

LoginThrottle::LoginThrottle(int64_t limit, Clock clock) : limit_(limit), clock_(std::move(clock)) {}

bool LoginThrottle::Blocked(std::string_view address) {
  if (limit_ <= 0) return false;
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(std::string(address));
  if (it == windows_.end()) return false;
  if (now - it->second.start >= kWindow) {
    windows_.erase(it);
    return false;
  }
  return it->second.failures >= limit_;
}

void LoginThrottle::Failed(std::string_view address) {
  if (limit_ <= 0) return;
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mu_);
  auto [it, added] = windows_.try_emplace(std::string(address), Window{now, 0});
  // The window is fixed: later failures raise the count but leave the start, so only one arriving
  // 60 s or more after it begins a new window.
  if (!added && now - it->second.start >= kWindow) it->second = Window{now, 0};
  ++it->second.failures;
  if (windows_.size() >= sweep_at_) Sweep(now);
}

std::size_t LoginThrottle::tracked() {
  std::lock_guard<std::mutex> lock(mu_);
  return windows_.size();
}

// Needs mu_ held by the caller. With 3000 live windows the next sweep waits for 6000, which keeps
// the cost per insertion low.
void LoginThrottle::Sweep(std::chrono::steady_clock::time_point now) {
  std::erase_if(windows_, [&](const auto& entry) { return now - entry.second.start >= kWindow; });
  // The next sweep when the table has doubled from what is live now.
  sweep_at_ = std::max<std::size_t>(1024, windows_.size() * 2);
}

}  // namespace rd::auth
