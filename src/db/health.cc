#include "db/health.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace rd::db {

struct HealthProbe::State {
  Check check;
  const std::chrono::milliseconds limit;
  std::mutex mu;
  std::condition_variable finished;
  bool running = false;
  uint64_t round = 0;  // probes finished so far
  bool last_ok = false;
  std::thread thread;

  State(Check c, std::chrono::milliseconds l) : check(std::move(c)), limit(l) {}

  void Probe() {
    const bool ok = check(std::chrono::steady_clock::now() + limit);
    std::lock_guard<std::mutex> lock(mu);
    last_ok = ok;
    ++round;
    running = false;
    finished.notify_all();
  }
};

namespace {

// A pooled connection and a ping, both within the deadline.
bool PingWithin(Pool& pool, std::chrono::steady_clock::time_point deadline) {
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  auto lease = pool.Acquire(left());
  if (!lease.ok()) return false;
  const auto remaining = left();
  // A connection whose ping was cut off is broken: the pool drops it. The
  // connection is back in the pool before anyone hears the outcome.
  return remaining.count() > 0 && (*lease)->Ping(remaining).ok();
}

}  // namespace

HealthProbe::HealthProbe(Pool& pool, std::chrono::milliseconds limit)
    : HealthProbe([&pool](std::chrono::steady_clock::time_point deadline) { return PingWithin(pool, deadline); },
                  limit) {}

HealthProbe::HealthProbe(Check check, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(std::move(check), limit)) {}

HealthProbe::~HealthProbe() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    thread = std::move(state_->thread);
  }
  if (thread.joinable()) thread.join();
}

std::chrono::milliseconds HealthProbe::limit() const { return state_->limit; }

bool HealthProbe::Healthy(std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  // The probe this caller hears is the one running now or the one it
  // starts: the next to finish. Counted before the lock is let go, as that
  // probe may finish meanwhile.
  const uint64_t awaited = s.round + 1;
  if (!s.running) {
    // The previous probe's thread has finished its work; reap it first.
    std::thread done = std::move(s.thread);
    s.running = true;
    s.thread = std::thread([state = state_] { state->Probe(); });
    lock.unlock();
    if (done.joinable()) done.join();
    lock.lock();
  }
  if (!s.finished.wait_until(lock, deadline, [&] { return s.round >= awaited; })) return false;
  return s.last_ok;
}

}  // namespace rd::db
