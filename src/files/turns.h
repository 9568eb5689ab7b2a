// Turns at a limited resource, given in the order they were asked for: a
// fixed number of slots, a taker holds one or more of them (more to run
// beside fewer others), and one that does not fit yet keeps everyone
// behind it waiting too, so that nobody is passed over for ever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rd::files {

class Turns {
 public:
  explicit Turns(int slots);
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // Waits for `wanted` slots (at least 1, at most all of them).
  void Take(int wanted);
  // Gives back what Take(wanted) took.
  void Give(int wanted);

  struct Load {
    int running = 0;       // takers holding slots now
    int waiting = 0;       // takers waiting now
    int most_running = 0;  // the most ever holding slots at once
  };
  Load Now();

 private:
  int Clamped(int wanted) const;

  const int slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t next_ticket_ = 0;
  uint64_t next_turn_ = 0;
  int taken_ = 0;
  Load load_;
};

}  // namespace rd::files
