// The scheduler on a real clock: it fires, skips fires while a run goes on,
// and stops promptly. Waits are bounded generously; nothing asserts speed.
#include "platform/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rd::platform {
namespace {

using namespace std::chrono_literals;
using Clock = Scheduler::Clock;

constexpr auto kPatience = 5s;

// Every 20 ms on the clock, strictly after `t`.
std::optional<Clock::time_point> Every20ms(Clock::time_point t) {
  const auto step = std::chrono::duration_cast<Clock::duration>(20ms);
  return t - t.time_since_epoch() % step + step;
}

// Polls `done` until it holds or the patience runs out.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate a job waits at until the test opens it.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(Scheduler, RunsTheJobAtEachFire) {
  std::atomic<int> runs{0};
  Scheduler s(
      Every20ms, [&] { ++runs; }, [] {});
  ASSERT_TRUE(s.Start().ok());
  EXPECT_TRUE(Eventually([&] { return runs >= 3; })) << runs;
  s.Stop();
  const int after_stop = runs;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs, after_stop) << "fired after Stop";
}

TEST(Scheduler, SkipsFiresWhileTheJobStillRuns) {
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<int> active{0};
  std::atomic<int> most_active{0};
  std::atomic<int> skips{0};
  Scheduler s(
      Every20ms,
      [&] {
        const int now_active = ++active;
        int seen = most_active;
        while (now_active > seen && !most_active.compare_exchange_weak(seen, now_active)) {
        }
        if (++started == 1) gate.Pass();  // only the first run blocks
        --active;
      },
      [&] { ++skips; });
  ASSERT_TRUE(s.Start().ok());
  ASSERT_TRUE(Eventually([&] { return started >= 1 && skips >= 2; }));
  EXPECT_EQ(started, 1) << "a fire during the run started another";
  gate.Open();
  // Once the long run ends, fires start the job again.
  EXPECT_TRUE(Eventually([&] { return started >= 3; })) << started;
  s.Stop();
  EXPECT_EQ(most_active, 1);
}

TEST(Scheduler, StopWakesAWaitingTimerAtOnce) {
  const Scheduler::NextFn nexts[] = {
      [](Clock::time_point t) { return std::optional(t + 1h); },
      [](Clock::time_point) { return std::optional<Clock::time_point>(); },
  };
  const std::function<void(std::unique_ptr<Scheduler>&)> stops[] = {
      [](std::unique_ptr<Scheduler>& s) {
        s->Stop();
        s->Stop();  // a second Stop is harmless
      },
      [](std::unique_ptr<Scheduler>& s) { s.reset(); },  // the destructor stops
  };
  for (const auto& next : nexts) {
    for (const auto& stop : stops) {
      std::atomic<int> runs{0};
      auto s = std::make_unique<Scheduler>(
          next, [&] { ++runs; }, [] {});
      ASSERT_TRUE(s->Start().ok());
      auto stopped = std::async(std::launch::async, [&] { stop(s); });
      EXPECT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
      EXPECT_EQ(runs, 0);
    }
  }
}

TEST(Scheduler, StopWaitsForTheRunInProgress) {
  Gate gate;
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  Scheduler s(
      Every20ms,
      [&] {
        if (running.exchange(true)) return;
        gate.Pass();
        finished = true;
      },
      [] {});
  ASSERT_TRUE(s.Start().ok());
  ASSERT_TRUE(Eventually([&] { return running.load(); }));
  auto stopped = std::async(std::launch::async, [&] { s.Stop(); });
  // Stop cannot return while the job waits at the gate.
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  gate.Open();
  ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(finished);
}

TEST(Scheduler, ExceptionsFromTheJobEndOnlyThatRun) {
  std::atomic<int> runs{0};
  Scheduler s(
      Every20ms,
      [&] {
        if (++runs % 2 == 1) throw std::runtime_error("feed push failed");
        throw 42;
      },
      [] {});
  ASSERT_TRUE(s.Start().ok());
  EXPECT_TRUE(Eventually([&] { return runs >= 3; })) << runs;
}

TEST(Scheduler, CountsOnFromTheFireTimeAndFiresMissedTimesOnce) {
  // The second call stalls past ten fire times; those are owed one fire,
  // after which counting resumes from the clock, not from the stale time.
  std::mutex mu;
  std::vector<Clock::time_point> args;
  std::vector<Clock::time_point> given;
  std::atomic<int> runs{0};
  Scheduler s(
      [&](Clock::time_point t) -> std::optional<Clock::time_point> {
        std::size_t call;
        {
          std::lock_guard<std::mutex> lock(mu);
          call = args.size();
          args.push_back(t);
        }
        Clock::time_point out = t + (call == 2 ? 1h : 10ms);
        if (call == 1) std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> lock(mu);
        given.push_back(out);
        return out;
      },
      [&] { ++runs; }, [] {});
  ASSERT_TRUE(s.Start().ok());
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return args.size() >= 3 && runs >= 2;
  }));
  s.Stop();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], given[0]) << "the second time counts from the first fire time";
  EXPECT_GE(args[2] - given[1], 90ms) << "after the stall, counting resumes from the clock";
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace rd::platform
