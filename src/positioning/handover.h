// The hand-over between the request threads and the one receiver worker.
//
// A request queues the id it asks for and waits, at most its limit, for
// the frame of exactly that exchange. Requests that arrive together queue
// in arrival order and the worker takes them one at a time. A request
// whose limit passes withdraws its exchange: a queued one leaves the
// queue unseen by the worker; one the worker has in progress is marked
// given up, the worker is woken (WakeFd becomes readable), and a frame it
// still brings for that exchange is dropped, never given to another
// request. The lock is never held across I/O and no request-side call
// waits for the worker, so a request returns by its limit whether a
// worker runs or not.
//
// Close ends the hand-over: Take gives nothing any more, and requests
// waiting or arriving get no frame at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rd::positioning {

class Handover {
 public:
  using Clock = std::chrono::steady_clock;

  Handover();
  ~Handover();
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;

  // Request side: the frame of this exchange, or nullopt when none came
  // within `limit` (or the hand-over is closed).
  std::optional<std::string> Exchange(int64_t id, Clock::duration limit);

  // Worker side. One exchange is in progress at a time: from Take until
  // Answer or Abandon.
  struct Job {
    uint64_t ticket = 0;
    int64_t id = 0;
  };
  // Waits until an exchange is queued and takes the oldest; nullopt once
  // closed.
  std::optional<Job> Take();
  // Gives the frame to the exchange's request and ends the exchange;
  // false when the request gave up meanwhile (the frame is dropped).
  bool Answer(uint64_t ticket, std::string frame);
  // Ends the exchange without a frame; its request waits out its limit.
  void Abandon(uint64_t ticket);
  // True when the worker should stop working on the exchange: its
  // request gave up, it is no longer in progress, or the hand-over closed.
  bool GivenUp(uint64_t ticket) const;

  // Readable after a request gave up an exchange in progress, and after
  // Close; the worker polls it beside the port. -1 when no pipe could be
  // made (the worker then notices through GivenUp on its next look).
  int WakeFd() const { return wake_read_; }
  // Empties WakeFd (Take does so too).
  void DrainWakes();

  // Waits `d` unless the hand-over is or becomes closed; true when closed.
  bool WaitClosed(Clock::duration d);
  void Close();
  bool closed() const;

 private:
  struct Slot {
    uint64_t ticket = 0;
    int64_t id = 0;
    bool answered = false;
    bool given_up = false;
    std::string frame;
  };
  void Wake();        // mu_ held
  void DrainLocked();  // mu_ held

  mutable std::mutex mu_;
  std::condition_variable queued_;    // queue_, closed_
  std::condition_variable answered_;  // Slot::answered, closed_
  std::deque<std::shared_ptr<Slot>> queue_;
  std::shared_ptr<Slot> current_;  // the exchange in progress
  uint64_t next_ticket_ = 1;
  bool closed_ = false;
  int wake_read_ = -1;
  int wake_write_ = -1;
};

}  // namespace rd::positioning
