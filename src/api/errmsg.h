// Database error texts as users see them, through the table err_msg.
//
// geterrmsg: an empty text or one that starts with a CJK ideograph is
// already a user message; a "Duplicate entry" text is shortened to
// "Duplicate entry :<key '…'>"; then the stored translation is returned,
// or the text itself, which is then stored (err = msg = text) in the
// background so that an administrator can translate it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "db/engine.h"

namespace rd::api {

// Stores unseen error texts on one background thread. The queue is bounded:
// when a burst of distinct texts overflows it, the excess is dropped (and
// logged) instead of starting threads without limit. Destroying the store
// stops the thread; texts still queued are dropped.
class ErrMsgStore {
 public:
  static constexpr std::size_t kMaxQueued = 256;

  explicit ErrMsgStore(db::Engine& engine);
  ~ErrMsgStore();
  ErrMsgStore(const ErrMsgStore&) = delete;
  ErrMsgStore& operator=(const ErrMsgStore&) = delete;

  // Queues the insert of `text`; returns at once.
  void Submit(const std::string& text);
  // Waits until the queue is empty (tests).
  void Drain();

 private:
  void Run();

  db::Engine& engine_;
  std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::deque<std::string> queue_;
  std::set<std::string> queued_;  // no text twice in the queue
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

std::string geterrmsg(db::Engine& engine, ErrMsgStore& store, const std::string& text);

}  // namespace rd::api
