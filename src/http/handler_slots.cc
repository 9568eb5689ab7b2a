#include "http/handler_slots.h"

namespace rd::http {

HandlerSlots::HandlerSlots(std::size_t slots, std::chrono::milliseconds max_wait, Post post)
    : state_(std::make_shared<State>()) {
  state_->slots = slots > 0 ? slots : 1;
  state_->max_wait = max_wait;
  state_->post = std::move(post);
}

bool HandlerSlots::Run(Task task) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->stopping) return false;
    ++state_->pending;
    if (state_->busy >= state_->slots) {
      state_->queue.emplace_back(std::chrono::steady_clock::now(), std::move(task));
      return true;
    }
    if (++state_->busy == state_->slots) state_->progress = std::chrono::steady_clock::now();
  }
  Execute(state_, task, false);
  return true;
}

int64_t HandlerSlots::pending() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->pending;
}

bool HandlerSlots::Stalled(std::chrono::steady_clock::duration after) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->busy >= state_->slots && std::chrono::steady_clock::now() - state_->progress >= after;
}

void HandlerSlots::Stop() {
  std::deque<std::pair<std::chrono::steady_clock::time_point, Task>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
    state_->pending -= static_cast<int64_t>(dropped.size());
  }
  // Destroyed outside the lock: tasks may hold connections.
}

void HandlerSlots::Execute(const std::shared_ptr<State>& state, Task& task, bool expired) {
  try {
    task(expired);
  } catch (...) {
    // A task answers its own faults; the slot must not be lost.
  }
  task = nullptr;  // what it holds goes before it counts as done
  PassOn(state);
}

void HandlerSlots::PassOn(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mu);
  --state->pending;
  state->progress = std::chrono::steady_clock::now();
  if (state->queue.empty() || state->stopping) {
    --state->busy;
    return;
  }
  // The slot goes to the oldest queued task, as a job of its own: this
  // thread may be inside one connection's turn, which must not wait for
  // other connections' handlers.
  auto next = std::make_shared<std::pair<std::chrono::steady_clock::time_point, Task>>(std::move(state->queue.front()));
  state->queue.pop_front();
  lock.unlock();
  state->post([state, next] {
    const bool expired =
        state->max_wait.count() > 0 && std::chrono::steady_clock::now() - next->first > state->max_wait;
    Execute(state, next->second, expired);
  });
}

}  // namespace rd::http
