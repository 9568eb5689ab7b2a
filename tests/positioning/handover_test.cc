// The hand-over between request threads and the receiver worker, with a
// fake worker on a thread of the test: every request gets the frame of
// its own exchange, a given-up exchange never answers another request,
// and no request waits past its limit, worker or not. Waits are bounded
// generously; nothing asserts speed.
#include "positioning/handover.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace rd::positioning {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

std::string FrameFor(int64_t id) { return "frame-" + std::to_string(id); }

// Answers every exchange with FrameFor(id) until the hand-over closes;
// records the ids in the order taken.
class EchoWorker {
 public:
  explicit EchoWorker(Handover& h) : h_(h), thread_([this] { Run(); }) {}
  ~EchoWorker() {
    h_.Close();
    thread_.join();
  }
  std::vector<int64_t> taken() { return taken_future_.get(); }

 private:
  void Run() {
    std::vector<int64_t> taken;
    while (auto job = h_.Take()) {
      taken.push_back(job->id);
      h_.Answer(job->ticket, FrameFor(job->id));
    }
    taken_promise_.set_value(taken);
  }
  Handover& h_;
  std::promise<std::vector<int64_t>> taken_promise_;
  std::future<std::vector<int64_t>> taken_future_ = taken_promise_.get_future();
  std::thread thread_;
};

bool Readable(int fd, std::chrono::milliseconds patience) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(patience.count())) == 1;
}

TEST(Handover, ConcurrentRequestsEachGetTheirOwnFrame) {
  Handover h;
  EchoWorker worker(h);
  std::vector<std::future<std::optional<std::string>>> answers;
  for (int64_t id = 1; id <= 16; ++id) {
    answers.push_back(std::async(std::launch::async, [&h, id] { return h.Exchange(id, kPatience); }));
  }
  for (int64_t id = 1; id <= 16; ++id) {
    auto frame = answers[static_cast<size_t>(id - 1)].get();
    ASSERT_TRUE(frame.has_value()) << id;
    EXPECT_EQ(*frame, FrameFor(id));
  }
}

TEST(Handover, GivenUpExchangeWakesTheWorkerAndItsLateFrameGoesNowhere) {
  Handover h;
  auto first = std::async(std::launch::async, [&h] { return h.Exchange(1, 50ms); });
  auto job = h.Take();
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->id, 1);
  // The worker would be reading the port here; the give-up wakes it.
  ASSERT_TRUE(Readable(h.WakeFd(), kPatience));
  EXPECT_FALSE(first.get().has_value());
  EXPECT_TRUE(h.GivenUp(job->ticket));
  EXPECT_FALSE(h.Answer(job->ticket, "late frame"));

  auto second = std::async(std::launch::async, [&h] { return h.Exchange(2, kPatience); });
  auto next = h.Take();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->id, 2);
  EXPECT_FALSE(Readable(h.WakeFd(), 0ms)) << "the old wake is drained";
  EXPECT_FALSE(h.Answer(job->ticket, "late frame")) << "a stale ticket answers nothing";
  EXPECT_TRUE(h.Answer(next->ticket, FrameFor(2)));
  EXPECT_EQ(second.get(), FrameFor(2));
}

TEST(Handover, WithoutWorkerRequestsTimeOutAndLeaveTheQueue) {
  Handover h;
  std::vector<std::future<std::optional<std::string>>> waiting;
  for (int64_t id = 1; id <= 4; ++id) {
    waiting.push_back(std::async(std::launch::async, [&h, id] { return h.Exchange(id, 50ms); }));
  }
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(kPatience), std::future_status::ready) << "a request outlived its limit";
    EXPECT_FALSE(w.get().has_value());
  }
  // A worker that starts later never sees the withdrawn exchanges.
  {
    EchoWorker worker(h);
    EXPECT_EQ(h.Exchange(9, kPatience), FrameFor(9));
    h.Close();
    EXPECT_EQ(worker.taken(), std::vector<int64_t>{9});
  }
}

TEST(Handover, AbandonedExchangeLeavesItsRequestWaitingOutItsLimit) {
  Handover h;
  auto request = std::async(std::launch::async, [&h] { return h.Exchange(3, 100ms); });
  auto job = h.Take();
  ASSERT_TRUE(job.has_value());
  h.Abandon(job->ticket);
  EXPECT_TRUE(h.GivenUp(job->ticket));
  EXPECT_FALSE(h.Answer(job->ticket, FrameFor(3)));
  EXPECT_FALSE(request.get().has_value());
}

TEST(Handover, CloseReleasesEveryoneAtOnce) {
  Handover h;
  auto request = std::async(std::launch::async, [&h] { return h.Exchange(1, 1h); });
  auto job = h.Take();
  ASSERT_TRUE(job.has_value());
  auto taker = std::async(std::launch::async, [&h] { return h.Take(); });  // nothing queued
  auto sleeper = std::async(std::launch::async, [&h] { return h.WaitClosed(1h); });
  h.Close();
  ASSERT_EQ(request.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(request.get().has_value());
  ASSERT_EQ(taker.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(taker.get().has_value());
  ASSERT_EQ(sleeper.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(sleeper.get());
  EXPECT_TRUE(h.GivenUp(job->ticket));
  EXPECT_TRUE(Readable(h.WakeFd(), 0ms)) << "a worker polling the port wakes too";
  EXPECT_FALSE(h.Exchange(3, 1h).has_value());
}

}  // namespace
}  // namespace rd::positioning
