#include "db/health.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace rd::db {

struct HealthProbe::State {
  Pool& pool;
  const std::chrono::milliseconds limit;
  std::mutex mu;
  std::condition_variable finished;
  bool running = false;
  uint64_t round = 0;  // probes finished so far
  bool last_ok = false;
  std::thread thread;

  State(Pool& p, std::chrono::milliseconds l) : pool(p), limit(l) {}

  void Probe() {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ok = false;
    {
      auto lease = pool.Acquire(limit);
      if (lease.ok()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ok = left.count() > 0 && (*lease)->Ping(left).ok();
        // A connection whose ping was cut off is broken: the pool drops it.
      }
    }  // the connection is back in the pool before anyone hears the outcome
    std::lock_guard<std::mutex> lock(mu);
    last_ok = ok;
    ++round;
    running = false;
    finished.notify_all();
  }
};

HealthProbe::HealthProbe(Pool& pool, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(pool, limit)) {}

HealthProbe::~HealthProbe() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    thread = std::move(state_->thread);
  }
  if (thread.joinable()) thread.join();
}

bool HealthProbe::Healthy() {
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + s.limit;
  std::unique_lock<std::mutex> lock(s.mu);
  if (!s.running) {
    // The previous probe's thread has finished its work; reap it first.
    std::thread done = std::move(s.thread);
    s.running = true;
    s.thread = std::thread([state = state_] { state->Probe(); });
    lock.unlock();
    if (done.joinable()) done.join();
    lock.lock();
  }
  const uint64_t awaited = s.round + 1;
  if (!s.finished.wait_until(lock, deadline, [&] { return s.round >= awaited; })) return false;
  return s.last_ok;
}

}  // namespace rd::db
