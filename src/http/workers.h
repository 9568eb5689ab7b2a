// The threads that run request handlers which may wait (on the database),
// apart from the listener's threads: while every worker waits, static
// files, CORS preflights and requests that need no worker are still
// answered. Tasks run in the order they were queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rd::http {

class WorkerPool {
 public:
  // A queued piece of work. `expired` is true when it waited in the queue
  // longer than the pool's max_wait: it should then answer at once instead
  // of doing its work.
  using Task = std::function<void(bool expired)>;

  // `max_wait` zero: tasks never expire. Each thread holds `keep` until it
  // ends (what tasks use, so a thread left running after Stop can finish).
  WorkerPool(std::size_t threads, std::chrono::milliseconds max_wait, std::shared_ptr<void> keep = nullptr);
  // Stop with no grace.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; false (and the task is dropped) once Stop was called.
  bool Post(Task task);

  // Tasks queued or running.
  int64_t pending() const;

  // Takes no more tasks, drops those still queued, and waits until
  // `deadline` for the running ones; a thread still running one then is
  // left to finish on its own (it holds what it needs).
  void Stop(std::chrono::steady_clock::time_point deadline);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::pair<std::chrono::steady_clock::time_point, Task>> queue;
    int64_t pending = 0;
    std::size_t running_threads = 0;
    bool stopping = false;
    std::chrono::milliseconds max_wait{0};
  };
  static void Work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace rd::http
