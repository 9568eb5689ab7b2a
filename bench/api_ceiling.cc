// The ceiling for the page read endpoint: the statements one
// POST /authdata/GetDataByName request sends for the named statement
// "bench_page" (page_sequence.h), sent straight from client threads, each on
// a connection of its own, with no HTTP, JSON, token check or pool in
// between.
//
// Usage: api_ceiling HOST:PORT USER PASSWORD DATABASE SECONDS CONNECTIONS CACHE(0|1)
// Prints one line:
//   ceiling req/s=<n> p50_us=<n> p99_us=<n> max_us=<n> errors=<n> requests=<n> client_cpu_us=<n>
// client_cpu_us: this program's own CPU time (user + system, all threads)
// per completed request while the clock ran.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/engine.h"
#include "page_sequence.h"

using namespace rd;

namespace {

using Clock = std::chrono::steady_clock;

struct Worker {
  std::vector<float> micros;  // one per completed iteration
  long errors = 0;
  std::string first_error;
};

// User + system CPU seconds of the whole process so far.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Percentile(const std::vector<float>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()));
  if (i >= sorted.size()) i = sorted.size() - 1;
  return sorted[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s HOST:PORT USER PASSWORD DATABASE SECONDS CONNECTIONS CACHE(0|1)\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[5]);
  const int connections = std::atoi(argv[6]);
  const bool cache = std::atoi(argv[7]) != 0;
  if (seconds <= 0 || connections <= 0) {
    std::fprintf(stderr, "SECONDS and CONNECTIONS must be positive\n");
    return 2;
  }
  // With the cache on the service holds the statement text in memory; it
  // is read once here the same way.
  auto target = bench::OpenPageTarget(argv + 1);
  if (!target.ok()) {
    std::fprintf(stderr, "%s\n", target.status().message().c_str());
    return 1;
  }
  const db::ConnectOptions& options = target->options;
  const std::string& cached_sql = target->sql;

  // Every thread connects and warms its prepared statements before the
  // clock starts.
  std::vector<std::unique_ptr<db::Connection>> conns;
  for (int i = 0; i < connections; ++i) {
    auto c = db::Connection::Open(options);
    if (!c.ok()) {
      std::fprintf(stderr, "connect: %s\n", c.status().message().c_str());
      return 1;
    }
    conns.push_back(std::move(*c));
  }

  std::vector<Worker> workers(connections);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Clock::time_point start, deadline;
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      Worker& w = workers[t];
      db::Connection& c = *conns[t];
      std::mt19937 rng(1000 + t);
      std::string error;
      for (int i = 0; i < 5; ++i) (void)bench::RunPageSequence(c, cache, cached_sql, rng, error);
      error.clear();
      w.micros.reserve(1 << 16);
      ++ready;
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      while (true) {
        const auto t0 = Clock::now();
        if (t0 >= deadline) break;
        const bool ok = bench::RunPageSequence(c, cache, cached_sql, rng, error);
        const auto t1 = Clock::now();
        if (ok) {
          w.micros.push_back(std::chrono::duration<float, std::micro>(t1 - t0).count());
        } else {
          ++w.errors;
          if (w.first_error.empty()) w.first_error = error;
          if (c.broken()) break;
        }
      }
    });
  }
  while (ready.load() < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double cpu_before = CpuSeconds();
  start = Clock::now();
  deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go.store(true, std::memory_order_release);
  for (auto& th : threads) th.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;

  std::vector<float> all;
  long errors = 0;
  for (auto& w : workers) {
    all.insert(all.end(), w.micros.begin(), w.micros.end());
    errors += w.errors;
    if (!w.first_error.empty()) std::fprintf(stderr, "error: %s\n", w.first_error.c_str());
  }
  std::sort(all.begin(), all.end());
  std::printf("ceiling req/s=%.1f p50_us=%.0f p99_us=%.0f max_us=%.0f errors=%ld requests=%zu client_cpu_us=%.0f\n",
              static_cast<double>(all.size()) / elapsed, Percentile(all, 50), Percentile(all, 99),
              all.empty() ? 0.0 : static_cast<double>(all.back()), errors,
              all.size(), all.empty() ? 0.0 : cpu * 1e6 / static_cast<double>(all.size()));
  return 0;
}
