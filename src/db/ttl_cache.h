// TtlCache: an in-memory key/value cache in which every entry lives for a
// fixed time from when it was stored. An expired entry is never returned;
// a clean-up pass at a fixed interval removes expired entries. Safe for
// concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace rd::db {

// Calls `task` every `interval` on its own thread until destroyed.
class PeriodicTask {
 public:
  PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task);
  ~PeriodicTask();
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

template <typename V>
class TtlCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  TtlCache(std::chrono::milliseconds lifetime, std::chrono::milliseconds cleanup_every,
           Clock clock = [] { return std::chrono::steady_clock::now(); })
      : lifetime_(lifetime), clock_(std::move(clock)),
        janitor_(cleanup_every, [this] { RemoveExpired(); }) {}

  std::optional<V> Get(const std::string& key) const {
    const auto now = clock_();
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.expires <= now) return std::nullopt;
    return it->second.value;
  }

  void Set(const std::string& key, V value) {
    const auto expires = clock_() + lifetime_;
    std::lock_guard<std::mutex> lock(mu_);
    entries_[key] = Entry{std::move(value), expires};
  }

  void RemoveExpired() {
    const auto now = clock_();
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires <= now; });
  }

  // Entries held, expired or not (tests and diagnostics).
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    V value;
    std::chrono::steady_clock::time_point expires;
  };

  const std::chrono::milliseconds lifetime_;
  const Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  PeriodicTask janitor_;  // last: stops before the entries go away
};

}  // namespace rd::db
