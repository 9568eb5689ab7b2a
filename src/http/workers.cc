/*
 * Runs posted tasks on a fixed set of threads sharing one State, whose queue and counts are
 * guarded by its mutex. Post appends a task and wakes a thread; Work takes the front one, runs it
 * unlocked, then lowers the pending count. Stop empties the queue, wakes the threads, and joins
 * them all or detaches them all.
 */
#include "http/workers.h"

namespace rd::http {

WorkerPool::WorkerPool(std::size_t threads, std::chrono::milliseconds max_wait, std::shared_ptr<void> keep)
    : state_(std::make_shared<State>()) {
  state_->max_wait = max_wait;
  const std::size_t n = threads > 0 ? threads : 1;
  // Set before any thread starts, because each one lowers it on ending and Stop takes zero to mean
  // all have ended.
  state_->running_threads = n;
  for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([state = state_, keep] { Work(state); });
}

WorkerPool::~WorkerPool() { Stop(std::chrono::steady_clock::now()); }

bool WorkerPool::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->stopping) return false;
    state_->queue.emplace_back(std::chrono::steady_clock::now(), std::move(task));
    ++state_->pending;
  }
  state_->wake.notify_one();
  return true;
}

int64_t WorkerPool::pending() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->pending;
}

void WorkerPool::Work(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mu);
  while (true) {
    state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    // The wait ends only for a task or for stopping, so an empty queue here means stopping.
    if (state->queue.empty()) break;  // stopping
    auto [queued_at, task] = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    const bool expired = state->max_wait.count() > 0 &&
                         std::chrono::steady_clock::now() - queued_at > state->max_wait;
    try {
      task(expired);
    } catch (...) {
      // A task answers its own faults; nothing may end the worker.
    }
    task = nullptr;  // what it holds goes before the count says it is done
    lock.lock();
    --state->pending;
    state->idle.notify_all();
  }
  --state->running_threads;
  state->idle.notify_all();
}

void WorkerPool::Stop(std::chrono::steady_clock::time_point deadline) {
  std::deque<std::pair<std::chrono::steady_clock::time_point, Task>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->stopping) {
      state_->stopping = true;
      dropped.swap(state_->queue);
      // Running tasks stay counted: with 5 pending and 2 of them running, 3 are dropped and the
      // workers take off the other 2.
      state_->pending -= static_cast<int64_t>(dropped.size());
    }
  }
  state_->wake.notify_all();
  dropped.clear();  // outside the lock: tasks may hold connections
  bool all_done;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    // A deadline already past still tests the count once, so the destructor does not wait for
    // running tasks.
    all_done = state_->idle.wait_until(lock, deadline, [&] { return state_->running_threads == 0; });
  }
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (all_done) {
      t.join();
    } else {
      t.detach();
    }
  }
  threads_.clear();
}

}  // namespace rd::http
