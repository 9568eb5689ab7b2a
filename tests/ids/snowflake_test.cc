/*
 * Checks IdWorker, which packs milliseconds since kTwepoch, a node id and a per-millisecond
 * sequence into one integer. Most tests swap in FakeClock, so time moves only when the test
 * changes it and exact ids can be asserted. That makes the edge cases repeatable: a full sequence,
 * a clock that goes back. The last test runs on the real clock, with several threads sharing one
 * worker.
 */
#include "ids/snowflake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace rd::ids {
namespace {

// A clock the test moves by hand; counts how often it was read.
struct FakeClock {
  // Starts 1000 ms after the epoch, so the first id has 1000 in its top bits. Atomic because a
  // test moves it while another thread polls it.
  std::atomic<int64_t> now{IdWorker::kTwepoch + 1000};
  std::atomic<int> reads{0};
  // The returned function captures this, so the FakeClock must outlive any worker using it; the
  // tests declare the clock first.
  IdWorker::Clock fn() {
    return [this] {
      ++reads;
      return now.load();
    };
  }
};

TEST(IdWorker, NodeIdRange) {
  for (int64_t ok : {0, 1, 511}) EXPECT_TRUE(NewIdWorker(ok).ok()) << ok;
  for (int64_t bad : {-1, 512, 1 << 20}) {
    auto w = NewIdWorker(bad);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.status().message(), "NodeId Id: " + std::to_string(bad) + " error");
  }
}

TEST(IdWorker, LayoutAndSequenceWithinOneMillisecond) {
  FakeClock clock;
  auto w = NewIdWorker(1, clock.fn());
  ASSERT_TRUE(w.ok());
  int64_t a = *(*w)->NextId();
  int64_t b = *(*w)->NextId();
  EXPECT_EQ(a >> 24, 1000);           // milliseconds since the epoch
  EXPECT_EQ(a & 0xFFC00, 0x80400);    // district 1 at bit 19, worker 1 at bit 10
  EXPECT_EQ(a & 1023, 0);
  EXPECT_EQ(b - a, 1);
  clock.now += 7;
  int64_t c = *(*w)->NextId();
  EXPECT_EQ(c >> 24, 1007);
  EXPECT_EQ(c & 1023, 0);             // a new millisecond restarts the sequence

  auto w9 = NewIdWorker(511, clock.fn());
  EXPECT_EQ((*(*w9)->NextId() >> 10) & 511, 511);
}

TEST(IdWorker, The1025thIdWaitsForTheNextMillisecond) {
  FakeClock clock;
  auto w = NewIdWorker(1, clock.fn());
  int64_t last = 0;
  // Uses up sequence numbers 0 to 1023 of millisecond 1000, so the next call has none left.
  for (int i = 0; i < 1024; ++i) last = *(*w)->NextId();
  EXPECT_EQ(last & 1023, 1023);
  EXPECT_EQ(last >> 24, 1000);

  // 0 stands for "not returned yet"; a real id here has a non-zero timestamp.
  std::atomic<int64_t> next{0};
  std::thread t([&] { next = *(*w)->NextId(); });
  // Keep the clock still until the generator has polled it a few times.
  int before = clock.reads.load();
  while (clock.reads.load() < before + 100) std::this_thread::yield();
  EXPECT_EQ(next.load(), 0) << "must not return within the same millisecond";
  clock.now += 1;
  t.join();
  EXPECT_EQ(next >> 24, 1001);
  EXPECT_EQ(next & 1023, 0);
}

TEST(IdWorker, ClockMovedBackwards) {
  FakeClock clock;
  auto w = NewIdWorker(1, clock.fn());
  int64_t first = *(*w)->NextId();
  clock.now -= 5;
  auto r = (*w)->NextId();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "Clock moved backwards.  Refusing to generate id for 5 milliseconds");
  clock.now += 5;  // back at the last millisecond: the sequence goes on
  // first + 1 also shows that the refused call used up no sequence number.
  EXPECT_EQ(*(*w)->NextId(), first + 1);
}

TEST(IdWorker, NoDuplicatesAcrossThreadsOnTheRealClock) {
  auto w = NewIdWorker(1);
  ASSERT_TRUE(w.ok());
  constexpr int kThreads = 8, kEach = 20000;
  // Sized before the threads start, so each thread fills only its own slot and no lock is needed.
  std::vector<std::vector<int64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      got[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) got[t].push_back(*(*w)->NextId());
    });
  }
  for (auto& t : threads) t.join();
  std::set<int64_t> all;
  for (auto& v : got) {
    for (size_t i = 1; i < v.size(); ++i) ASSERT_LT(v[i - 1], v[i]) << "ids grow within a thread";
    for (int64_t id : v) {
      ASSERT_GT(id, 0);
      ASSERT_EQ(id & 0xFFC00, 0x80400);
    }
    all.insert(v.begin(), v.end());
  }
  // A duplicate would shrink the set below 160000. At 1024 ids per millisecond the run spans at
  // least 157 milliseconds, so the sequence restarts many times.
  EXPECT_EQ(all.size(), size_t{kThreads} * kEach);
}

}  // namespace
}  // namespace rd::ids
