/*
 * Checks the metrics text from recording to rendering, and the rule for who may read it. Requests
 * go onto per-route counters, a Snapshot brings in totals kept elsewhere, Render writes both out,
 * and MetricSamples turns that text back into a map keyed by the series exactly as written, so
 * label order matters in the expectations. The address test calls AddressAllowed alone and shares
 * no state with the first.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <string>

#include "metrics/samples.h"

namespace rd::metrics {
namespace {

using test::MetricSamples;

TEST(Metrics, RecordedRequestsAndCopiedTotalsAppearInTheText) {
  Metrics m;
  RouteStats* page = m.ForRoute("/authdata/GetDataByName");
  EXPECT_EQ(m.ForRoute("/authdata/GetDataByName"), page) << "one set of counters per pattern";
  Metrics::Record(page, 200, std::chrono::milliseconds(3));
  Metrics::Record(page, 200, std::chrono::milliseconds(700));
  Metrics::Record(page, 503, std::chrono::milliseconds(1));
  Metrics::Record(m.ForRoute(""), 404, std::chrono::microseconds(50));
  Metrics::Record(page, 42, std::chrono::microseconds(50));  // no real status: a server fault
  Snapshot s;
  s.pool_open = 7;
  s.pool_idle = 3;
  s.pool_waits = 5;
  s.pool_wait_seconds = 0.25;
  s.upload_bytes = 1234;
  s.platform_runs_skipped = 2;
  auto samples = MetricSamples(m.Render(s));
  const std::string route = "route=\"/authdata/GetDataByName\"";
  EXPECT_EQ(samples["rationd_http_requests_total{class=\"2xx\"," + route + "}"], 2);
  // The 503 and the 42 both land here, which makes 2.
  EXPECT_EQ(samples["rationd_http_requests_total{class=\"5xx\"," + route + "}"], 2);
  // The request recorded under the empty pattern shows up as "unmatched".
  EXPECT_EQ(samples["rationd_http_requests_total{class=\"4xx\",route=\"unmatched\"}"], 1);
  EXPECT_EQ(samples["rationd_http_request_duration_seconds_count{" + route + "}"], 4);
  // Buckets are cumulative: 3 ms, 1 ms and 50 µs all fit under 5 ms, and the 700 ms request joins
  // only in a later bucket.
  EXPECT_EQ(samples["rationd_http_request_duration_seconds_bucket{" + route + ",le=\"0.005\"}"], 3);
  EXPECT_EQ(samples["rationd_http_request_duration_seconds_bucket{" + route + ",le=\"+Inf\"}"], 4);
  EXPECT_EQ(samples["rationd_db_pool_open_connections"], 7);
  EXPECT_EQ(samples["rationd_db_pool_idle_connections"], 3);
  EXPECT_EQ(samples["rationd_db_pool_waits_total"], 5);
  EXPECT_DOUBLE_EQ(samples["rationd_db_pool_wait_seconds_total"], 0.25);
  EXPECT_EQ(samples["rationd_upload_bytes_total"], 1234);
  EXPECT_EQ(samples["rationd_platform_runs_total{outcome=\"skipped\"}"], 2);
  EXPECT_EQ(samples["rationd_platform_runs_total{outcome=\"failed\"}"], 0);

  // Totals kept elsewhere are copied in as they grow, never counted twice.
  s.upload_bytes = 2000;
  // The new total replaces the old one: 2000, not 1234 + 2000 = 3234.
  samples = MetricSamples(m.Render(s));
  EXPECT_EQ(samples["rationd_upload_bytes_total"], 2000);
  samples = MetricSamples(m.Render(s));
  EXPECT_EQ(samples["rationd_upload_bytes_total"], 2000);
}

TEST(Metrics, OnlyLoopbackAndListedAddressesMayRead) {
  struct Case {
    const char* remote;
    std::vector<std::string> allow;
    bool allowed;
  };
  // Addresses compare by value, so an IPv4-mapped form equals its plain IPv4 form and letter case
  // or a written-out zero group makes no difference. Entries that are no single address, such as a
  // /24 range or a host name, match nothing, even text identical to the remote.
  const Case cases[] = {
      {"127.0.0.1", {}, true},
      {"127.9.8.7", {}, true},
      {"::1", {}, true},
      {"::ffff:127.0.0.1", {}, true},
      {"10.1.2.3", {}, false},
      {"10.1.2.3", {"192.168.0.9", "10.1.2.3"}, true},
      {"::ffff:10.1.2.3", {"10.1.2.3"}, true},
      {"10.1.2.3", {"::ffff:10.1.2.3"}, true},
      {"10.1.2.4", {"10.1.2.3"}, false},
      {"fe80::1", {}, false},
      {"2001:db8::5", {"2001:DB8:0::5"}, true},
      {"10.1.2.3", {"10.1.2.0/24", "not an address", ""}, false},
      {"", {""}, false},
      {"localhost", {"localhost"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressAllowed(c.remote, c.allow), c.allowed) << c.remote;
  }
}

}  // namespace
}  // namespace rd::metrics
