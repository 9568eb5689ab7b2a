// Room for the request handlers that may wait (on the database): at most
// `slots` of them run at once, on the listener's own threads, which number
// more than that. While every slot waits (Stalled), the other threads still
// answer static files, CORS preflights and every request that needs no
// slot.
//
// A handler that finds a free slot runs at once on the thread that read
// its request (no hand-over between threads). One that finds every slot
// taken is queued; each slot that falls free then passes to the oldest
// queued handler, which runs as a job of its own on the listener's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace rd::http {

class HandlerSlots {
 public:
  // `expired` is true when the task waited in the queue longer than
  // max_wait: it should then answer at once instead of doing its work.
  using Task = std::function<void(bool expired)>;
  // Runs a job on the listener's threads, later, outside any connection.
  using Post = std::function<void(std::function<void()>)>;

  // `max_wait` zero: queued tasks never expire.
  HandlerSlots(std::size_t slots, std::chrono::milliseconds max_wait, Post post);

  // Runs `task` now on the calling thread when a slot is free, else queues
  // it. False (and the task is dropped) once Stop was called.
  bool Run(Task task);

  // Tasks running or queued.
  int64_t pending() const;

  // Whether every slot has been taken for at least `after` without one
  // being given back: the handlers wait on something slow (a stalled
  // database, long imports) rather than taking turns.
  bool Stalled(std::chrono::steady_clock::duration after) const;

  // Takes no more tasks and drops the queued ones (running ones finish).
  void Stop();

  // Listener-wide state the handlers see while the listener stops: from
  // BeginDrain on, answers close their connections (a kept-alive client
  // then opens its next connection elsewhere), and the listener waits for
  // the answers handed over but not yet written.
  void BeginDrain() { draining_.store(true, std::memory_order_relaxed); }
  bool draining() const { return draining_.load(std::memory_order_relaxed); }
  void AnswerHanded() { unwritten_.fetch_add(1, std::memory_order_relaxed); }
  void AnswerWritten() { unwritten_.fetch_sub(1, std::memory_order_relaxed); }
  int64_t unwritten() const { return unwritten_.load(std::memory_order_relaxed); }

 private:
  struct State {
    mutable std::mutex mu;
    std::deque<std::pair<std::chrono::steady_clock::time_point, Task>> queue;
    std::size_t slots = 1;
    std::size_t busy = 0;
    int64_t pending = 0;
    // When the slots last became all taken, or one was last given back.
    std::chrono::steady_clock::time_point progress{};
    bool stopping = false;
    std::chrono::milliseconds max_wait{0};
    Post post;
  };
  // Runs a task holding a slot, then passes the slot on.
  static void Execute(const std::shared_ptr<State>& state, Task& task, bool expired);
  static void PassOn(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::atomic<bool> draining_{false};
  std::atomic<int64_t> unwritten_{0};
};

}  // namespace rd::http
