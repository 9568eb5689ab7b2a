// Request counts and timings in the Prometheus text format.
//
// Every route pattern gets its counters when the route table is built
// (requests by status class, a latency histogram), so that recording a
// request is a few atomic additions and one short lock, never a look-up
// by labels. Totals kept elsewhere (the pool, the counters in
// common/ops_counters.h) are copied in when the text is rendered.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rd::metrics {

class RouteStats;

// What is copied in at rendering.
struct Snapshot {
  std::size_t pool_open = 0;
  std::size_t pool_idle = 0;
  std::size_t pool_waiting = 0;
  uint64_t pool_waits = 0;
  double pool_wait_seconds = 0;
  uint64_t errmsg_dropped = 0;
  uint64_t upload_bytes = 0;
  uint64_t platform_runs_started = 0;
  uint64_t platform_runs_skipped = 0;
  uint64_t platform_runs_failed = 0;
};

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The stats of a route pattern, made on first use and kept as long as
  // this object; "" stands for requests no route matched.
  RouteStats* ForRoute(std::string_view pattern);

  // One request answered with `status` after `total` (read to answered).
  static void Record(RouteStats* route, int status, std::chrono::steady_clock::duration total);
  // How long a request waited from being read to its handler's start.
  void RecordQueued(std::chrono::steady_clock::duration waited);
  // How long the answer took to leave once handed to the listener.
  void RecordWritten(std::chrono::steady_clock::duration took);

  // The text format, with `snapshot` copied in first.
  std::string Render(const Snapshot& snapshot);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `remote` (a client address as the listener reports it) is a
// loopback address or one of `allowed` (addresses in text form; IPv4 and
// IPv6, IPv4-mapped IPv6 counting as its IPv4 address).
bool AddressAllowed(std::string_view remote, const std::vector<std::string>& allowed);

}  // namespace rd::metrics
