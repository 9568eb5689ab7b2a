/*
 * Keeps request counts and timings in a Prometheus registry and renders them as text. ForRoute
 * creates the series of a route once, under the mutex, and hands out a pointer; Record then works
 * through that pointer alone and never takes the mutex. Render takes it, copies the totals of a
 * Snapshot into the gauges and counters, and serializes the whole registry. AddressAllowed stands
 * apart from the metrics: it turns addresses into bytes and compares those, so different spellings
 * of one address match.
 */
#include "metrics/metrics.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace rd::metrics {

namespace {

// Seconds, from a fast page read to a slow workbook.
const prometheus::Histogram::BucketBoundaries& LatencyBuckets() {
  // Upper bounds, which the histogram needs in ascending order: 0.003 s is counted in the 0.005
  // bucket, and anything above 10 s only in the implicit +Inf bucket.
  static const prometheus::Histogram::BucketBoundaries b = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                             0.25,  0.5,    1,     2.5,  5,     10};
  return b;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Points at series owned by the registry in Metrics::Impl, so it must not be used once that
// Metrics object is gone.
class RouteStats {
 public:
  std::array<prometheus::Counter*, 5> by_class{};  // 1xx .. 5xx
  prometheus::Histogram* latency = nullptr;
};

// Members are initialized in the order they are declared: the registry has to stay first, because
// the initializers below register with it, and the references they keep point at objects it owns.
struct Metrics::Impl {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& requests = prometheus::BuildCounter()
      .Name("rationd_http_requests_total")
      .Help("HTTP requests answered, by route pattern and status class")
      .Register(registry);
  prometheus::Family<prometheus::Histogram>& latency = prometheus::BuildHistogram()
      .Name("rationd_http_request_duration_seconds")
      .Help("Time from a request read to its answer, by route pattern")
      .Register(registry);
  prometheus::Histogram& queued = prometheus::BuildHistogram()
      .Name("rationd_http_handler_queue_seconds")
      .Help("Time from a request read to the start of its handler (waiting for a free handler slot)")
      .Register(registry)
      .Add({}, LatencyBuckets());
  prometheus::Histogram& written = prometheus::BuildHistogram()
      .Name("rationd_http_write_seconds")
      .Help("Time from an answer handed to the listener to its last byte written")
      .Register(registry)
      .Add({}, LatencyBuckets());
  prometheus::Gauge& pool_open = prometheus::BuildGauge()
      .Name("rationd_db_pool_open_connections")
      .Help("Database connections open (in use and idle)")
      .Register(registry)
      .Add({});
  prometheus::Gauge& pool_idle = prometheus::BuildGauge()
      .Name("rationd_db_pool_idle_connections")
      .Help("Database connections idle in the pool")
      .Register(registry)
      .Add({});
  prometheus::Gauge& pool_waiting = prometheus::BuildGauge()
      .Name("rationd_db_pool_waiting")
      .Help("Callers waiting for a database connection now")
      .Register(registry)
      .Add({});
  prometheus::Counter& pool_waits = prometheus::BuildCounter()
      .Name("rationd_db_pool_waits_total")
      .Help("Connection acquisitions that had to wait")
      .Register(registry)
      .Add({});
  prometheus::Counter& pool_wait_seconds = prometheus::BuildCounter()
      .Name("rationd_db_pool_wait_seconds_total")
      .Help("Time spent waiting for a database connection")
      .Register(registry)
      .Add({});
  prometheus::Counter& errmsg_dropped = prometheus::BuildCounter()
      .Name("rationd_errmsg_dropped_total")
      .Help("Error texts the error-message store dropped for want of room")
      .Register(registry)
      .Add({});
  prometheus::Counter& upload_bytes = prometheus::BuildCounter()
      .Name("rationd_upload_bytes_total")
      .Help("Bytes of uploaded files stored")
      .Register(registry)
      .Add({});
  prometheus::Family<prometheus::Counter>& platform_runs = prometheus::BuildCounter()
      .Name("rationd_platform_runs_total")
      .Help("Scheduled pushes to the feeding platform, by outcome")
      .Register(registry);
  // Adding the three outcomes here, after their family, makes each appear in the text with 0
  // before any run has happened.
  prometheus::Counter& runs_started = platform_runs.Add({{"outcome", "started"}});
  prometheus::Counter& runs_skipped = platform_runs.Add({{"outcome", "skipped"}});
  prometheus::Counter& runs_failed = platform_runs.Add({{"outcome", "failed"}});

  std::mutex mu;  // route map and rendering
  // The transparent comparison lets a string_view be looked up without building a string. The
  // stats are held by pointer, so the address given out by ForRoute stays the same as the map
  // grows.
  std::map<std::string, std::unique_ptr<RouteStats>, std::less<>> routes;
};

Metrics::Metrics() : impl_(std::make_unique<Impl>()) {}
Metrics::~Metrics() = default;

RouteStats* Metrics::ForRoute(std::string_view pattern) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->routes.find(pattern);
  if (it != impl_->routes.end()) return it->second.get();
  // Only the label is replaced; the map key stays the empty pattern, so the next call with it
  // finds this entry.
  const std::string label = pattern.empty() ? "unmatched" : std::string(pattern);
  auto stats = std::make_unique<RouteStats>();
  static constexpr const char* kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
  for (std::size_t i = 0; i < stats->by_class.size(); ++i) {
    stats->by_class[i] = &impl_->requests.Add({{"route", label}, {"class", kClasses[i]}});
  }
  stats->latency = &impl_->latency.Add({{"route", label}}, LatencyBuckets());
  RouteStats* raw = stats.get();
  impl_->routes.emplace(std::string(pattern), std::move(stats));
  return raw;
}

void Metrics::Record(RouteStats* route, int status, std::chrono::steady_clock::duration total) {
  if (!route) return;
  // The class index: 404 / 100 - 1 = 3, the 4xx counter. 600 gives 5 and 0 gives -1, both out of
  // range.
  int cls = status / 100 - 1;
  if (cls < 0 || cls > 4) cls = 4;  // a status outside 100..599 counts as a server fault
  route->by_class[static_cast<std::size_t>(cls)]->Increment();
  route->latency->Observe(Seconds(total));
}

void Metrics::RecordQueued(std::chrono::steady_clock::duration waited) { impl_->queued.Observe(Seconds(waited)); }

void Metrics::RecordWritten(std::chrono::steady_clock::duration took) { impl_->written.Observe(Seconds(took)); }

namespace {
// Counters only go up: a total kept elsewhere is copied in as the increase.
void CatchUp(prometheus::Counter& c, double total) {
  // With 10 in the counter and a total of 12, 2 is added; a total of 3 changes nothing. Reading
  // and adding are two steps, so this relies on the lock held by Render: two renderings at once
  // could otherwise both add the same increase.
  const double now = c.Value();
  if (total > now) c.Increment(total - now);
}
}  // namespace

std::string Metrics::Render(const Snapshot& s) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mu);
  m.pool_open.Set(static_cast<double>(s.pool_open));
  m.pool_idle.Set(static_cast<double>(s.pool_idle));
  m.pool_waiting.Set(static_cast<double>(s.pool_waiting));
  CatchUp(m.pool_waits, static_cast<double>(s.pool_waits));
  CatchUp(m.pool_wait_seconds, s.pool_wait_seconds);
  CatchUp(m.errmsg_dropped, static_cast<double>(s.errmsg_dropped));
  CatchUp(m.upload_bytes, static_cast<double>(s.upload_bytes));
  CatchUp(m.runs_started, static_cast<double>(s.platform_runs_started));
  CatchUp(m.runs_skipped, static_cast<double>(s.platform_runs_skipped));
  CatchUp(m.runs_failed, static_cast<double>(s.platform_runs_failed));
  // Collected while the lock is still held, so that another Render cannot put in its own snapshot
  // between the copying above and the text.
  return prometheus::TextSerializer().Serialize(m.registry.Collect());
}

namespace {

// 4 or 16 bytes of an address in text form; IPv4-mapped IPv6 as IPv4.
std::string AddressBytes(std::string_view text) {
  std::string t(text);
  // Takes the brackets off a form such as [::1], which inet_pton does not accept.
  if (t.size() > 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  unsigned char buf[16];
  if (::inet_pton(AF_INET, t.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (::inet_pton(AF_INET6, t.c_str(), buf) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(buf, kMapped, 12) == 0) return std::string(reinterpret_cast<char*>(buf + 12), 4);
    return std::string(reinterpret_cast<char*>(buf), 16);
  }
  return {};
}

}  // namespace

bool AddressAllowed(std::string_view remote, const std::vector<std::string>& allowed) {
  const std::string addr = AddressBytes(remote);
  // Must come before the loop: an entry of the list that does not parse also gives an empty
  // string, and would equal a remote address that does not parse.
  if (addr.empty()) return false;
  if (addr.size() == 4 && static_cast<unsigned char>(addr[0]) == 127) return true;
  if (addr == std::string(15, '\0') + '\1') return true;  // ::1
  for (const std::string& a : allowed) {
    if (AddressBytes(a) == addr) return true;
  }
  return false;
}

}  // namespace rd::metrics
