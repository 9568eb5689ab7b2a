// The operators' endpoints over HTTP: health as the database comes and
// goes, and the metrics text as requests are answered.
#include <gtest/gtest.h>

#include "api/fixture.h"
#include "metrics/samples.h"
#include "ops/ops.h"

namespace rd::api {
namespace {

using nlohmann::json;

using test::MetricSamples;

// Checks the health and metrics endpoints, first against the shared test database and then against
// private servers that are stopped and restarted. Metrics are scraped twice and compared by
// difference, because counters may have moved before the test. The later fixtures build their own
// engine in SetUp and pass it to Serve, so that stopping a server touches no other test.
class Operations : public test::ApiFixture {};

TEST_F(Operations, MetricsCountWhatWasAnswered) {
  AddSql("ops_page", "SELECT id, username FROM user WHERE id > ? ORDER BY id", "lo");
  auto before = Get("/metrics");
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_NE(before.Header("Content-Type").find("text/plain"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    json page = Call("/authdata/GetDataByName", {{"name", "ops_page"}, {"parammaps", {{"lo", "0"}}}});
    ASSERT_EQ(page["msg"], "ok") << page.dump();
  }
  EXPECT_EQ(Get("/no/such/path").status, 404);
  // Refused by the guard (no token): still counted under its route.
  const int refused = Post("/authdata/GetDataByName", "{}").status;
  // The guard's status is read instead of assumed, since a refusal may itself carry 200. Integer
  // division gives the class, for example 200 / 100 = 2 and so "2xx".
  const std::string refused_class = std::to_string(refused / 100) + "xx";
  auto health = Get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");

  auto after = Get("/metrics");
  ASSERT_EQ(after.status, 200);
  auto was = MetricSamples(before.body);
  auto now = MetricSamples(after.body);
  auto moved = [&](const std::string& key) { return now[key] - was[key]; };
  const std::string page = "route=\"/authdata/GetDataByName\"";
  // Three pages were answered with 2xx. If the refusal is 2xx too it falls under the same key and
  // makes four, otherwise it is checked under its own class.
  EXPECT_EQ(moved("rationd_http_requests_total{class=\"2xx\"," + page + "}"), refused_class == "2xx" ? 4 : 3);
  if (refused_class != "2xx") {
    EXPECT_EQ(moved("rationd_http_requests_total{class=\"" + refused_class + "\"," + page + "}"), 1);
  }
  // The duration is recorded for every class, so the count is three pages plus the refusal.
  EXPECT_EQ(moved("rationd_http_request_duration_seconds_count{" + page + "}"), 4);
  // Paths without a route share one label, which keeps the number of series from growing with
  // whatever paths are asked for.
  EXPECT_EQ(moved("rationd_http_requests_total{class=\"4xx\",route=\"unmatched\"}"), 1);
  EXPECT_EQ(moved("rationd_http_requests_total{class=\"2xx\",route=\"/healthz\"}"), 1);
  // The first scrape is counted by the second.
  EXPECT_GE(moved("rationd_http_requests_total{class=\"2xx\",route=\"/metrics\"}"), 1);
  // The pool figures are current values, not counters, so they are read from the second scrape
  // alone.
  EXPECT_GE(now["rationd_db_pool_open_connections"], 1);
  EXPECT_GE(now["rationd_db_pool_idle_connections"], 1);
  EXPECT_EQ(now["rationd_db_pool_waiting"], 0);
  EXPECT_TRUE(now.count("rationd_errmsg_dropped_total"));
  EXPECT_TRUE(now.count("rationd_upload_bytes_total"));
  EXPECT_TRUE(now.count("rationd_platform_runs_total{outcome=\"started\"}"));
  EXPECT_GE(moved("rationd_http_handler_queue_seconds_count"), 3);
}

TEST_F(Operations, MetricsRefuseOtherAddresses) {
  auto metrics = std::make_shared<metrics::Metrics>();
  // Calls the handler directly with a remote address of the test's choosing, which a request from
  // this machine could not show.
  auto ask = [&](const std::string& remote, const std::vector<std::string>& allow) {
    http::Request request;
    request.method = "GET";
    request.path = "/metrics";
    request.remote = remote;
    http::Context ctx(std::move(request));
    ops::ServeMetrics(*metrics, allow, db_->engine(), ctx);
    return std::make_pair(ctx.reply().status, ctx.reply().body);
  };
  // A refused address gets a plain 404 page, so the answer doesn't say that the route exists.
  EXPECT_EQ(ask("192.0.2.7", {}), std::make_pair(404, std::string("404 page not found")));
  EXPECT_EQ(ask("192.0.2.7", {"192.0.2.8"}).first, 404);
  EXPECT_EQ(ask("192.0.2.7", {"192.0.2.8", "192.0.2.7"}).first, 200);
  // The loopback address is let in even with an empty list.
  EXPECT_EQ(ask("127.0.0.1", {}).first, 200);
}

// Health on a server of the test's own, stopped and started again.
class HealthOverHttp : public test::ApiFixture {
 protected:
  // Replaces ApiFixture's SetUp without calling it. The server has to be started before the engine
  // connects, and engine_ set before Serve uses it.
  void SetUp() override {
    if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
    ASSERT_TRUE(server_db_.StartWithDemo("rationd"));
    auto engine = db::Engine::SQLInit({server_db_.Options("rationd"), 1000, 10, {}});
    ASSERT_TRUE(engine.ok()) << engine.status().message();
    engine_ = std::move(*engine);
    Serve(*engine_);
  }
  test::PrivateServer server_db_;
};

TEST_F(HealthOverHttp, FollowsTheDatabaseDownAndBack) {
  auto up = Get("/healthz");
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.body, R"({"status":"ok"})");
  EXPECT_NE(up.Header("Content-Type").find("application/json"), std::string::npos);

  server_db_.Stop();
  // The clock starts after Stop returns, so only the request itself is timed.
  const auto start = std::chrono::steady_clock::now();
  auto down = Get("/healthz");
  // Within the probe's second (and some room for a busy machine), not the
  // connection's own time limits.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, R"({"status":"database unavailable"})");

  ASSERT_TRUE(server_db_.Start());
  test::HttpResult back;
  // The first probes after the restart may still fail, so up to 20 are tried and the loop ends at
  // the first 200.
  for (int i = 0; i < 20 && back.status != 200; ++i) back = Get("/healthz");
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(back.body, R"({"status":"ok"})");
}

// Health on a list of two servers of the test's own (the nodes of a
// cluster), the preferred one first.
class ClusterOverHttp : public test::ApiFixture {
 protected:
  void SetUp() override {
    if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
    ASSERT_TRUE(preferred_.StartWithDemo("rationd"));
    ASSERT_TRUE(other_.StartWithDemo("rationd"));
    db::Engine::Options options{preferred_.Options("rationd"), 1000, 10, {}};
    // The order decides the index that server_in_use reports: 0 for preferred_ and 1 for other_.
    options.more_servers = {other_.Options("rationd")};
    auto engine = db::Engine::SQLInit(std::move(options));
    ASSERT_TRUE(engine.ok()) << engine.status().message();
    engine_ = std::move(*engine);
    Serve(*engine_);
  }
  test::PrivateServer preferred_, other_;
};

TEST_F(ClusterOverHttp, HealthyWhileOneServerAnswersAnd503WhenNoneDoes) {
  EXPECT_EQ(Get("/healthz").status, 200);
  preferred_.Stop();
  auto one_left = Get("/healthz");
  EXPECT_EQ(one_left.status, 200) << one_left.body;
  // Logins and reads go on, on the other server.
  json page = Call("/authdata/GetDataByName", {{"name", "getUserList"}, {"parammaps", {{"keyword", ""}}}});
  EXPECT_EQ(page["msg"], "ok") << page.dump();
  // The read moved the pool to the second server of the list.
  EXPECT_EQ(engine_->pool().server_in_use(), 1u);

  other_.Stop();
  // The second round checks that a probe made when the servers are already known to be down also
  // answers in time with 503.
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto none = Get("/healthz");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(none.status, 503);
    EXPECT_EQ(none.body, R"({"status":"database unavailable"})");
  }

  ASSERT_TRUE(preferred_.Start());
  test::HttpResult back;
  for (int i = 0; i < 20 && back.status != 200; ++i) back = Get("/healthz");
  EXPECT_EQ(back.status, 200);
  // other_ is still stopped, so the pool has to have gone back to the first server to be healthy.
  EXPECT_EQ(engine_->pool().server_in_use(), 0u);
}

// The diagnostics route connects to any server of the list, and only to those.
TEST_F(ClusterOverHttp, TestpartitionsConnectsToEveryListedServerOnly) {
  auto script = engine_->executor().Exec("INSERT INTO sql_new (`sql`) VALUES ('CREATE TABLE t (id INT)')", {});
  ASSERT_TRUE(script.ok()) << script.status().message();
  // Sends the route a full set of connection details, with the port as text, and returns data,
  // which holds the success or failure message.
  auto partitions = [&](unsigned port) {
    json request = {{"databaseName", "rd_cluster_tp"}, {"user", "pool"},  {"passWord", "pw"},
                    {"host", "127.0.0.1"},            {"port", std::to_string(port)}};
    return Call("/authdata/Testpartitions", request)["data"].get<std::string>();
  };
  EXPECT_EQ(partitions(preferred_.Options().port), "成功rd_cluster_tp");
  EXPECT_EQ(partitions(other_.Options().port), "成功rd_cluster_tp");
  // A free port belongs to neither server, so the route must refuse it because it isn't listed,
  // not report a failed connection.
  EXPECT_EQ(partitions(static_cast<unsigned>(test::FreePort())), "失败：只能连接本服务所用的数据库服务器");
}

}  // namespace
}  // namespace rd::api
