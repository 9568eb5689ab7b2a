// The listener's open connections, counted against a limit.
//
// Every accepted connection is entered with a way to close it; requests
// mark it busy until their answer is written. At the limit, the listener
// makes room by closing the connection that has been idle longest (no
// request in progress: a kept-alive client between requests, or one that
// connected and sent nothing), so that a crowd of idle connections cannot
// keep new clients out, and the process stays below its limit of open
// files. Safe for use from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace rd::http {

class ConnectionTable {
 public:
  // Asks a connection to close; called at most once per connection, under
  // no lock of the table's.
  using Closer = std::function<void()>;

  explicit ConnectionTable(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

  void Opened(uint64_t id, Closer close);
  void Closed(uint64_t id);
  // Whether the connection is still in the table (not closed) and has no
  // request in progress.
  bool Idle(uint64_t id) const;

  void RequestStarted(uint64_t id);
  void RequestEnded(uint64_t id);

  // Connections in the table, and those of them not yet asked to close.
  std::size_t open() const;
  std::size_t staying() const;
  std::size_t limit() const { return limit_; }

  // Makes room for one more connection: while the connections staying
  // reach the limit, asks the one idle longest to close. False when every
  // connection is busy (the caller waits for one to end).
  bool MakeRoom();

  // Asks the connection idle longest (and not already asked) to close.
  // False when every connection is busy.
  bool CloseOldestIdle();

 private:
  struct Entry {
    Closer close;
    int busy = 0;
    bool closing = false;
    std::chrono::steady_clock::time_point idle_since;
  };
  const std::size_t limit_;
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, Entry> entries_;
  std::size_t closing_ = 0;
};

}  // namespace rd::http
