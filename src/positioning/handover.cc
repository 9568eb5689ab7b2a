/*
 * Pairs each waiting request with the worker through a shared Slot, all under one mutex. Exchange
 * queues a slot and waits; Take moves it from the queue to current_; Answer fills it and wakes the
 * request. Two condition variables separate the sides, and a pipe carries give-ups and closing to
 * a worker that sits in poll rather than on a condition variable.
 */
#include "positioning/handover.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace rd::positioning {

Handover::Handover() {
  int fds[2];
  // Both ends are non-blocking: DrainLocked stops when the pipe is empty, and Wake cannot block on
  // a full pipe while mu_ is held.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

Handover::~Handover() {
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

std::optional<std::string> Handover::Exchange(int64_t id, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_) return std::nullopt;
  auto slot = std::make_shared<Slot>();
  slot->ticket = next_ticket_++;
  slot->id = id;
  queue_.push_back(slot);
  queued_.notify_all();
  answered_.wait_until(lock, deadline, [&] { return slot->answered || closed_; });
  // Looked at before giving up, so a frame that arrives just at the deadline or before Close is
  // still returned.
  if (slot->answered) return std::move(slot->frame);
  slot->given_up = true;
  auto queued = std::find(queue_.begin(), queue_.end(), slot);
  if (queued != queue_.end()) queue_.erase(queued);
  if (current_ == slot) Wake();
  return std::nullopt;
}

std::optional<Handover::Job> Handover::Take() {
  std::unique_lock<std::mutex> lock(mu_);
  queued_.wait(lock, [this] { return closed_ || !queue_.empty(); });
  if (closed_) return std::nullopt;
  current_ = queue_.front();
  queue_.pop_front();
  // Runs under the same lock that sets current_, so a give-up of this new exchange cannot write
  // its wake before the drain and lose it.
  DrainLocked();  // wakes meant for an earlier exchange
  return Job{current_->ticket, current_->id};
}

bool Handover::Answer(uint64_t ticket, std::string frame) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_ || current_->ticket != ticket) return false;
  std::shared_ptr<Slot> slot = std::move(current_);
  current_.reset();
  if (slot->given_up) return false;
  slot->frame = std::move(frame);
  slot->answered = true;
  answered_.notify_all();
  return true;
}

void Handover::Abandon(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  if (current_ && current_->ticket == ticket) current_.reset();
}

bool Handover::GivenUp(uint64_t ticket) const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_ || !current_ || current_->ticket != ticket || current_->given_up;
}

void Handover::DrainWakes() {
  std::lock_guard<std::mutex> lock(mu_);
  DrainLocked();
}

bool Handover::WaitClosed(Clock::duration d) {
  std::unique_lock<std::mutex> lock(mu_);
  // New requests also notify queued_; the predicate then sends this wait back to sleep for the
  // rest of d.
  return queued_.wait_for(lock, d, [this] { return closed_; });
}

void Handover::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  queue_.clear();
  Wake();
  queued_.notify_all();
  answered_.notify_all();
}

bool Handover::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void Handover::Wake() {
  if (wake_write_ < 0) return;
  const char byte = 1;
  // A full pipe is already readable: nothing more to do.
  [[maybe_unused]] ssize_t n = ::write(wake_write_, &byte, 1);
}

void Handover::DrainLocked() {
  if (wake_read_ < 0) return;
  char buf[64];
  while (::read(wake_read_, buf, sizeof buf) > 0) {
  }
}

}  // namespace rd::positioning
