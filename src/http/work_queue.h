// A lane: worker threads of their own that run request handlers first come,
// first served.
//
// Handlers that wait (on the database, on an outside service, on an image
// decoder) run on a lane, never on the listener's threads: those only read
// and write connections and answer what never waits, so a request is read
// as soon as it arrives whatever the workers are doing, and takes its turn
// in the order it was read. Each lane bounds what it holds up: a database
// lane its statements at once, an outside service's lane the calls to it.
//
// A lane with a queue takes every task and runs them in the order given;
// a task that waited longer than max_wait is run with `expired` set and
// should answer at once instead of doing its work. A lane without a queue
// refuses a task while every worker is taken (Submit says busy), so that
// its caller answers at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rd::http {

struct LaneOptions {
  std::string name;
  std::size_t workers = 1;
  bool queue = true;
  // Zero: queued tasks never expire.
  std::chrono::milliseconds max_wait{0};
};

class WorkQueue {
 public:
  using Task = std::function<void(bool expired)>;
  enum class Admitted { kTaken, kBusy, kStopped };

  explicit WorkQueue(LaneOptions options);
  // Stops the lane and waits for its workers (see Stop and Join).
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  const LaneOptions& options() const;

  // Hands `task` to a worker, now or when its turn comes. A task refused
  // (busy, stopped) is dropped unrun.
  Admitted Submit(Task task);

  // Tasks running or queued.
  int64_t pending() const;

  // Takes no more tasks and drops the queued ones (their captures are
  // destroyed unrun); running tasks finish.
  void Stop();

  // After Stop: waits until every worker has ended, at most until
  // `deadline`. False when one still runs a task; its thread is then left
  // to finish on its own (it holds what it needs).
  bool Join(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace rd::http
