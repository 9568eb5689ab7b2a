/*
 * Checks the two limits on load: WorkQueue, which runs tasks on a fixed number of workers, and
 * ConnectionTable, which picks an idle connection to close when room is needed. The queue tests
 * hold workers at a gate, a shared future, so that busy and queued states last long enough to be
 * seen, then open it and wait with Eventually. The table test needs no threads: it calls the
 * table's events in order and records which connections were asked to close.
 */
#include "http/connections.h"
#include "http/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace rd::http {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds, at most 5 s.
template <typename F>
bool Eventually(F done) {
  // A steady clock is used so that a change of the system time cannot shorten or stretch the wait.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkQueue, RunsTasksInTheOrderGivenWithAtMostItsWorkers) {
  // A max_wait of 0ms sets no limit: tasks 2 to 7 wait behind the gate and must still see expired
  // as false.
  WorkQueue lane(LaneOptions{"test", 2, true, 0ms});
  std::promise<void> open;
  auto gate = open.get_future().share();
  std::mutex mu;
  std::vector<int> started;
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(lane.Submit([&, i, gate](bool expired) {
      EXPECT_FALSE(expired);
      {
        // Two workers append to this vector at once.
        std::lock_guard<std::mutex> lock(mu);
        started.push_back(i);
      }
      const int now = ++running;
      int seen = most.load();
      // Raises the maximum without a lock. A failed exchange reloads seen with the current value,
      // so the loop ends once another thread has stored a number at least as large.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      gate.wait();
      --running;
      ++done;
    }),
              WorkQueue::Admitted::kTaken);
  }
  ASSERT_TRUE(Eventually([&] { return running.load() == 2; }));
  // Running tasks count as pending too: 2 at the gate plus 6 queued.
  EXPECT_EQ(lane.pending(), 8);
  open.set_value();
  ASSERT_TRUE(Eventually([&] { return done.load() == 8; }));
  EXPECT_EQ(most.load(), 2);
  // The first two start together in either order; the rest take their turn.
  ASSERT_EQ(started.size(), 8u);
  EXPECT_EQ(std::min(started[0], started[1]), 0);
  EXPECT_EQ(std::max(started[0], started[1]), 1);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(started[static_cast<size_t>(i)], i);
  // The count drops only after a task has returned, slightly later than its ++done, so it has to
  // be waited for.
  EXPECT_TRUE(Eventually([&] { return lane.pending() == 0; }));
}

TEST(WorkQueue, WithoutAQueueRefusesWhileEveryWorkerIsTaken) {
  // The third value, false, means no queue: a task either gets the worker or is refused.
  WorkQueue lane(LaneOptions{"peer", 1, false, 0ms});
  std::promise<void> open;
  auto gate = open.get_future().share();
  std::atomic<bool> entered{false};
  ASSERT_EQ(lane.Submit([&, gate](bool) {
    entered = true;
    gate.wait();
  }),
            WorkQueue::Admitted::kTaken);
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  EXPECT_EQ(lane.Submit([](bool) { ADD_FAILURE() << "a refused task ran"; }), WorkQueue::Admitted::kBusy);
  open.set_value();
  // The worker stays taken until its task has returned; submitting sooner could still give kBusy.
  ASSERT_TRUE(Eventually([&] { return lane.pending() == 0; }));
  std::atomic<bool> ran{false};
  EXPECT_EQ(lane.Submit([&](bool) { ran = true; }), WorkQueue::Admitted::kTaken);
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
}

TEST(WorkQueue, ATaskThatWaitedTooLongRunsExpiredAndStopDropsTheQueued) {
  WorkQueue lane(LaneOptions{"test", 1, true, 50ms});
  std::promise<void> open;
  auto gate = open.get_future().share();
  std::atomic<bool> entered{false};
  lane.Submit([&, gate](bool) {
    entered = true;
    gate.wait();
  });
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  std::promise<bool> second;
  lane.Submit([&](bool expired) { second.set_value(expired); });
  // 80ms is beyond the 50ms limit. The late task is still run, with expired set, so it can answer
  // its caller.
  std::this_thread::sleep_for(80ms);
  open.set_value();
  EXPECT_TRUE(second.get_future().get()) << "queued longer than max_wait";

  // Stop: the running task finishes, the queued one is dropped unrun.
  std::promise<void> hold;
  auto held = hold.get_future().share();
  // Reset first, or the wait below would be satisfied by the first task.
  entered = false;
  lane.Submit([&, held](bool) {
    entered = true;
    held.wait();
  });
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  auto dropped = std::make_shared<int>(0);
  lane.Submit([dropped](bool) { ADD_FAILURE() << "a dropped task ran"; });
  lane.Stop();
  // The count was 2 while the queued lambda held its copy; 1 shows that the lambda was destroyed,
  // not just skipped.
  EXPECT_EQ(dropped.use_count(), 1) << "the queued task's captures went with Stop";
  EXPECT_EQ(lane.Submit([](bool) {}), WorkQueue::Admitted::kStopped);
  // Join gives up at its deadline and says so, as the held task cannot end before hold is set.
  EXPECT_FALSE(lane.Join(std::chrono::steady_clock::now() + 20ms)) << "a task still runs";
  hold.set_value();
}

TEST(ConnectionTable, MakesRoomByClosingTheConnectionIdleLongest) {
  ConnectionTable table(3);
  std::vector<uint64_t> asked;
  // Only notes the id. Asking is separate from closing: the table learns of the close through
  // Closed.
  auto closer = [&](uint64_t id) { return [&asked, id] { asked.push_back(id); }; };
  table.Opened(1, closer(1));
  // The pauses give the connections distinct idle times, so the order is certain.
  std::this_thread::sleep_for(2ms);
  table.Opened(2, closer(2));
  std::this_thread::sleep_for(2ms);
  table.Opened(3, closer(3));
  EXPECT_TRUE(table.Idle(1));
  table.RequestStarted(1);  // busy: never closed for room
  EXPECT_FALSE(table.Idle(1));

  EXPECT_TRUE(table.MakeRoom());
  EXPECT_EQ(asked, std::vector<uint64_t>{2}) << "2 has been idle longest; 1 is busy";
  EXPECT_EQ(table.open(), 3u) << "it stays in the table until it has closed";
  // Three open, less the one already asked to close.
  EXPECT_EQ(table.staying(), 2u);
  EXPECT_TRUE(table.MakeRoom()) << "room already asked for";
  EXPECT_EQ(asked.size(), 1u);
  table.Closed(2);
  EXPECT_EQ(table.open(), 2u);

  // A connection whose request ended is idle again, since then.
  table.Opened(4, closer(4));
  // Idle time restarts here, which makes 3 the longest idle although 1 was opened earlier.
  table.RequestEnded(1);
  EXPECT_TRUE(table.MakeRoom());
  EXPECT_EQ(asked, (std::vector<uint64_t>{2, 3}));
  table.Closed(3);

  // Every connection busy: no room, nobody asked.
  table.Opened(5, closer(5));
  for (uint64_t id : {1, 4, 5}) table.RequestStarted(id);
  EXPECT_FALSE(table.MakeRoom());
  EXPECT_EQ(asked.size(), 2u);
  table.RequestEnded(5);
  EXPECT_TRUE(table.MakeRoom());
  EXPECT_EQ(asked.back(), 5u);
}

}  // namespace
}  // namespace rd::http
