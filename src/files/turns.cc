/*
 * Hands out slots by ticket: Take draws a ticket and sleeps until its number is up and its slots
 * fit. Give returns the slots and wakes the sleepers. mutex_ guards the counters.
 */
#include "files/turns.h"

#include <algorithm>

namespace rd::files {

Turns::Turns(int slots) : slots_(std::max(1, slots)) {}

int Turns::Clamped(int wanted) const { return std::clamp(wanted, 1, slots_); }

void Turns::Take(int wanted) {
  wanted = Clamped(wanted);
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  ++load_.waiting;
  // With 4 slots and 3 taken, a taker of 2 waits, and a later taker of 1 waits behind it.
  changed_.wait(lock, [&] { return ticket == next_turn_ && taken_ + wanted <= slots_; });
  --load_.waiting;
  ++next_turn_;
  taken_ += wanted;
  ++load_.running;
  load_.most_running = std::max(load_.most_running, load_.running);
  lock.unlock();
  changed_.notify_all();  // the next in line may find a free slot too
}

void Turns::Give(int wanted) {
  {
    std::lock_guard lock(mutex_);
    taken_ -= Clamped(wanted);
    --load_.running;
  }
  changed_.notify_all();
}

Turns::Load Turns::Now() {
  std::lock_guard lock(mutex_);
  return load_;
}

}  // namespace rd::files
