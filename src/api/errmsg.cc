/*
 * Finds the text a user sees for a database error and leaves the storing of unknown texts to a
 * worker thread. geterrmsg runs its query on the caller's thread and calls Submit only when no row
 * matches. Run then takes the texts off the queue one at a time, with mu_ guarding the queue, the
 * set of pending texts and both flags.
 */
#include "api/errmsg.h"

#include "common/ops_counters.h"

#include "db/tx.h"
#include "log/logging.h"

namespace rd::api {

namespace {

// Is the first character a CJK unified ideograph U+4E00..U+9FA5?
bool StartsWithIdeograph(const std::string& s) {
  if (s.size() < 3) return false;
  const auto b0 = static_cast<unsigned char>(s[0]), b1 = static_cast<unsigned char>(s[1]),
             b2 = static_cast<unsigned char>(s[2]);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
  // Joins the payload bits of a three-byte UTF-8 sequence: E4 B8 80 gives 0x4000 | 0xE00 | 0 =
  // 0x4E00, the lowest accepted value.
  const unsigned cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
  return cp >= 0x4E00 && cp <= 0x9FA5;
}

}  // namespace

// thread_ is the last member declared, so the mutex, queue and flags exist before Run starts using
// them.
ErrMsgStore::ErrMsgStore(db::Engine& engine) : engine_(engine), thread_([this] { Run(); }) {}

ErrMsgStore::~ErrMsgStore() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    queue_.clear();
    queued_.clear();
  }
  // An insert already under way is not interrupted; join waits for it to finish.
  wake_.notify_all();
  thread_.join();
}

void ErrMsgStore::Submit(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_ || queued_.count(text)) return;
    if (queue_.size() >= kMaxQueued) {
      log::Error("insert into err_msg(err,msg) err", "queue full, not stored:", text);
      Ops().errmsg_dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_.push_back(text);
    queued_.insert(text);
  }
  wake_.notify_one();
}

void ErrMsgStore::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return stop_ || (queue_.empty() && !busy_); });
}

void ErrMsgStore::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Submit and Drain need mu_, so it is not held during the database work.
    lock.unlock();
    Status s = db::InTransaction(engine_.pool(), [&](db::Tx& tx) {
      // Setting err to itself leaves an existing row, and so its translation, unchanged.
      auto r = tx.Exec("insert into err_msg(err,msg) VALUES(?,?) ON DUPLICATE KEY UPDATE err=err",
                       {db::TextValue(text), db::TextValue(text)});
      return r.ok() ? Status::OK() : r.status();
    });
    if (!s.ok()) log::Error("insert into err_msg(err,msg) err", s.message());
    lock.lock();
    // Erased only after the insert, so the same text submitted meanwhile is not queued again.
    queued_.erase(text);
    busy_ = false;
    idle_.notify_all();
  }
  idle_.notify_all();
}

std::string geterrmsg(db::Engine& engine, ErrMsgStore& store, const std::string& input) {
  if (input.empty() || StartsWithIdeograph(input)) return input;
  std::string text = input;
  if (text.find("Duplicate entry") != std::string::npos) {
    // Keep only the key part: "Duplicate entry :<name>'".
    const std::string sep = " key '";
    size_t last = std::string::npos, pos = text.find(sep);
    while (pos != std::string::npos) {
      last = pos;
      pos = text.find(sep, pos + 1);
    }
    // The last match counts because the duplicated value may itself contain the separator.
    // "Duplicate entry '5' for key 'name'" becomes "Duplicate entry :name'".
    if (last != std::string::npos) {
      std::string piece = text.substr(last + sep.size());
      if (piece.size() > 1) text = "Duplicate entry :" + piece;
    }
  }
  auto rs = engine.executor().Query("SELECT msg FROM err_msg where err = ? ", {db::TextValue(text)});
  if (!rs.ok()) return text;
  if (!rs->rows.empty()) {
    if (auto* t = std::get_if<db::Text>(&rs->rows[0][0])) return t->bytes;
    return text;  // a NULL translation shows the text
  }
  store.Submit(text);
  return text;
}

}  // namespace rd::api
