/*
 * Checks a cache's lifetimes with a clock set by hand, so that 600 s pass at once, then its
 * answers while eight threads store and read the same 64 keys.
 */
#include "db/ttl_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace rd::db {
namespace {

TEST(TtlCache, EntriesExpireAndAreCleanedUp) {
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  // Holds the counter by shared pointer, so the clock stays valid in any copy the cache keeps.
  auto clock = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(*now)); };
  TtlCache<std::string> cache(std::chrono::seconds(600), std::chrono::milliseconds(20), clock);
  cache.Set("a", "1");
  *now = 300;
  // Stored at 300, "b" lives until 900: still there at 600, gone at 1199.
  cache.Set("b", "2");
  *now = 599;
  EXPECT_EQ(cache.Get("a"), "1");
  *now = 600;
  EXPECT_EQ(cache.Get("a"), std::nullopt) << "an expired entry is never returned";
  EXPECT_EQ(cache.Get("b"), "2");
  cache.Set("a", "3");  // storing again restarts its lifetime
  *now = 1199;
  EXPECT_EQ(cache.Get("a"), "3");
  EXPECT_EQ(cache.Get("b"), std::nullopt);
  // The clean-up pass removes what expired.
  for (int i = 0; i < 200 && cache.size() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(TtlCache, ConcurrentUse) {
  TtlCache<int> cache(std::chrono::seconds(600), std::chrono::milliseconds(1));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        const std::string key = std::to_string(i % 64);
        cache.Set(key, i % 64);
        auto v = cache.Get(std::to_string((i + t) % 64));
        // A miss is allowed, as the key may not be stored yet; a hit must hold that key's own
        // number.
        if (v && *v != (i + t) % 64) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.size(), 64u);
}

}  // namespace
}  // namespace rd::db
