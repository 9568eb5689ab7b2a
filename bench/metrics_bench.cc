// What recording one request in the metrics costs: the calls the router
// makes per request (its route's status class and latency, the wait for a
// handler slot, the write), from 1 and from 10 threads at once on the same
// route (the handler threads of a page-read load), in nanoseconds per
// request. bench/api.sh weighs it against the CPU a whole request takes.
//
// Usage: metrics_bench [REQUESTS_PER_THREAD]   (default 1,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "metrics/metrics.h"

using rd::metrics::Metrics;

int main(int argc, char** argv) {
  const long per_thread = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (per_thread <= 0) {
    std::fprintf(stderr, "usage: %s [REQUESTS_PER_THREAD]\n", argv[0]);
    return 2;
  }
  for (int threads : {1, 10}) {
    Metrics metrics;
    rd::metrics::RouteStats* route = metrics.ForRoute("/authdata/GetDataByName");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (long i = 0; i < per_thread; ++i) {
          const auto took = std::chrono::microseconds(200 + (i + t) % 5000);
          Metrics::Record(route, 200, took);
          metrics.RecordQueued(took / 3);
          metrics.RecordWritten(std::chrono::microseconds(40));
        }
      });
    }
    for (auto& th : pool) th.join();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double requests = static_cast<double>(per_thread) * threads;
    // Wall time over all threads' requests: with more threads than cores,
    // what the machine spends per request.
    std::printf("metrics_bench threads=%d requests=%.0f ns_per_request=%.1f\n", threads, requests, ns / requests);
  }
  return 0;
}
