#include "platform/scheduler.h"

#include <string>
#include <system_error>
#include <utility>

namespace rd::platform {

Scheduler::Scheduler(NextFn next, std::function<void()> job, std::function<void()> on_skip)
    : next_(std::move(next)), job_(std::move(job)), on_skip_(std::move(on_skip)) {}

Scheduler::~Scheduler() { Stop(); }

Status Scheduler::Start() {
  std::lock_guard<std::mutex> life(lifecycle_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_ || stopping_) return Status::OK();
    started_ = true;
  }
  try {
    worker_ = std::thread([this] { WorkerLoop(); });
    timer_ = std::thread([this] { TimerLoop(); });
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    worker_wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    return Status::Error(std::string("scheduler cannot start a thread: ") + e.what());
  }
  return Status::OK();
}

void Scheduler::Stop() {
  std::lock_guard<std::mutex> life(lifecycle_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  timer_wake_.notify_all();
  worker_wake_.notify_all();
  const auto self = std::this_thread::get_id();
  if (timer_.joinable() && timer_.get_id() != self) timer_.join();
  if (worker_.joinable() && worker_.get_id() != self) worker_.join();
}

std::optional<Scheduler::Clock::time_point> Scheduler::NextAfter(Clock::time_point t) {
  if (!next_) return std::nullopt;
  std::optional<Clock::time_point> next;
  try {
    next = next_(t);
  } catch (...) {
    return std::nullopt;
  }
  if (next && *next <= t) return std::nullopt;  // would fire forever at once
  return next;
}

void Scheduler::TimerLoop() {
  std::optional<Clock::time_point> due = NextAfter(Clock::now());
  bool behind = false;  // `due` is a fire time that had already passed
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (!due) {
      timer_wake_.wait(lock, [this] { return stopping_; });
      break;
    }
    if (timer_wake_.wait_until(lock, *due, [this] { return stopping_; })) break;
    const bool skip = running_;
    if (!skip) {
      running_ = true;
      handed_over_ = true;
      worker_wake_.notify_one();
    }
    lock.unlock();
    if (skip && on_skip_) {
      try {
        on_skip_();
      } catch (...) {
      }
    }
    // Normally the next time counts from this fire time, so a late wake-up
    // loses no fire; after a catch-up fire it counts from now, so the fire
    // times missed while held up fire once between them.
    due = NextAfter(behind ? Clock::now() : *due);
    behind = due && *due <= Clock::now();
    lock.lock();
  }
}

void Scheduler::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    worker_wake_.wait(lock, [this] { return handed_over_ || stopping_; });
    if (stopping_) {
      handed_over_ = false;
      running_ = false;
      return;
    }
    handed_over_ = false;
    lock.unlock();
    if (job_) {
      try {
        job_();
      } catch (...) {
        // The job reports its own failures; one escaping it ends only this run.
      }
    }
    lock.lock();
    running_ = false;
  }
}

}  // namespace rd::platform
