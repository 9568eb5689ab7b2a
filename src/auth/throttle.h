// A bound on password guessing: failed logins are counted per client
// address in windows of one minute, opened by an address's first failure.
// Once an address has failed `limit` times in its window, its further
// logins are refused without being checked until the window is over.
// Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rd::auth {

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kWindow{60};

  // `limit` 0 (or less) turns the throttle off.
  explicit LoginThrottle(int64_t limit, Clock clock = std::chrono::steady_clock::now);

  // True when a login from `address` is to be refused unchecked now.
  bool Blocked(std::string_view address);
  // Counts a failed login from `address`.
  void Failed(std::string_view address);
  // Addresses whose window is held (over or not), for tests.
  std::size_t tracked();

 private:
  struct Window {
    std::chrono::steady_clock::time_point start;
    int64_t failures = 0;
  };
  // Drops windows that are over; called when the table grows, so an
  // attacker with many addresses cannot make it grow without bound.
  void Sweep(std::chrono::steady_clock::time_point now);

  const int64_t limit_;
  const Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Window> windows_;
  std::size_t sweep_at_ = 1024;
};

}  // namespace rd::auth
