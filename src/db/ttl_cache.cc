/*
 * Repeats a task on its own thread, first after one full interval, until destruction.
 */
#include "db/ttl_cache.h"

namespace rd::db {

PeriodicTask::PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task) {
  thread_ = std::thread([this, interval, task = std::move(task)] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, interval, [this] { return stop_; })) {
      lock.unlock();
      task();
      lock.lock();
    }
  });
}

PeriodicTask::~PeriodicTask() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  // A running task finishes first, since the thread uses this object's members.
  if (thread_.joinable()) thread_.join();
}

}  // namespace rd::db
