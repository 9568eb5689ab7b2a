#include "http/work_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace rd::http {

struct WorkQueue::State {
  LaneOptions options;
  mutable std::mutex mu;
  std::condition_variable work;     // a task was queued, or the lane stops
  std::condition_variable finished;  // a worker ended
  std::deque<std::pair<std::chrono::steady_clock::time_point, Task>> queue;
  std::size_t running = 0;
  std::size_t live_workers = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  void Work() {
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      work.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) break;  // stopping
      auto item = std::move(queue.front());
      queue.pop_front();
      ++running;
      lock.unlock();
      const bool expired =
          options.max_wait.count() > 0 && std::chrono::steady_clock::now() - item.first > options.max_wait;
      try {
        item.second(expired);
      } catch (...) {
        // A task answers its own faults; the worker must not be lost.
      }
      item.second = nullptr;  // what it holds goes before it counts as done
      lock.lock();
      --running;
    }
    --live_workers;
    finished.notify_all();
  }
};

WorkQueue::WorkQueue(LaneOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (state_->options.workers == 0) state_->options.workers = 1;
  state_->live_workers = state_->options.workers;
  for (std::size_t i = 0; i < state_->options.workers; ++i) {
    // Each worker holds the state: one left running after Join gave up on
    // it finishes with everything it needs.
    state_->threads.emplace_back([state = state_] { state->Work(); });
  }
}

WorkQueue::~WorkQueue() {
  Stop();
  bool joined_before;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    joined_before = state_->threads.empty();
  }
  // Workers a Join gave up on are left to finish on their own.
  if (!joined_before) Join(std::chrono::steady_clock::time_point::max());
}

const LaneOptions& WorkQueue::options() const { return state_->options; }

WorkQueue::Admitted WorkQueue::Submit(Task task) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->stopping) return Admitted::kStopped;
    if (!state_->options.queue && state_->running + state_->queue.size() >= state_->options.workers) {
      return Admitted::kBusy;
    }
    state_->queue.emplace_back(std::chrono::steady_clock::now(), std::move(task));
  }
  state_->work.notify_one();
  return Admitted::kTaken;
}

int64_t WorkQueue::pending() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<int64_t>(state_->running + state_->queue.size());
}

void WorkQueue::Stop() {
  std::deque<std::pair<std::chrono::steady_clock::time_point, Task>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->work.notify_all();
  // Destroyed outside the lock: tasks may hold connections.
}

bool WorkQueue::Join(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    auto ended_pred = [&] { return state_->live_workers == 0; };
    bool ended;
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      state_->finished.wait(lock, ended_pred);
      ended = true;
    } else {
      ended = state_->finished.wait_until(lock, deadline, ended_pred);
    }
    threads.swap(state_->threads);
    if (!ended) {
      for (auto& t : threads) t.detach();
      return false;
    }
  }
  for (auto& t : threads) t.join();
  return true;
}

}  // namespace rd::http
