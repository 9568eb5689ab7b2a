// Scheduler: runs a job at the times a function names, never two runs at
// once.
//
// Start begins a timer thread. It asks `next` for the first fire time after
// the current time and waits for it; at each fire it hands `job` to a
// worker thread of its own and asks `next` for the following time, counted
// from that fire time. A fire that finds the previous run of `job` still
// going is skipped: the timer calls `on_skip` (on the timer thread) and the
// job is not started. When `next` gives nullopt, or a time not after the
// one it was given, nothing fires again until Stop.
//
// Fire times the timer falls behind on (the process was held up, the clock
// jumped forward) fire once at once, not once each; counting then resumes
// from the current time.
//
// Stop ends the firing at once, even in the middle of a long wait, then
// waits for a run of `job` in progress to finish; a fire handed over that
// the worker had not yet begun is dropped. Stop may be called more than
// once, and the destructor calls it. Called from `job` or `on_skip` it ends
// the firing but does not wait for its own thread; the destructor must then
// run on another thread. A stopped scheduler does not start again.
//
// Nothing the callbacks throw leaves the scheduler: an exception escaping
// `job`, `on_skip` or `next` is caught and dropped (one from `next` counts
// as nullopt), so a job does its own error reporting. Empty callbacks are
// allowed: an empty `next` never fires, an empty `job` does nothing, an
// empty `on_skip` is not called. Safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/status.h"

namespace rd::platform {

class Scheduler {
 public:
  using Clock = std::chrono::system_clock;
  // The first fire time strictly after the given time, or nullopt for none.
  using NextFn = std::function<std::optional<Clock::time_point>(Clock::time_point)>;

  Scheduler(NextFn next, std::function<void()> job, std::function<void()> on_skip);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the timer and worker threads; the error when the system cannot
  // start a thread. A second Start, or one after Stop, does nothing.
  Status Start();
  void Stop();

 private:
  void TimerLoop();
  void WorkerLoop();
  std::optional<Clock::time_point> NextAfter(Clock::time_point t);

  const NextFn next_;
  const std::function<void()> job_;
  const std::function<void()> on_skip_;

  std::mutex lifecycle_mu_;              // held through Start and Stop; guards timer_ and worker_
  std::mutex mu_;                        // guards the flags below
  std::condition_variable timer_wake_;   // stopping_
  std::condition_variable worker_wake_;  // handed_over_, stopping_
  bool started_ = false;
  bool stopping_ = false;
  bool running_ = false;      // a run is handed over or in progress
  bool handed_over_ = false;  // the worker has a run to begin
  std::thread timer_;
  std::thread worker_;
};

}  // namespace rd::platform
