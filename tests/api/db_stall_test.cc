// A database that stops answering without closing anything (a frozen
// server): requests that need it fail after the time limits instead of
// hanging, and everything that does not need it is answered meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/fixture.h"

namespace rd::api {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Seconds. One request may wait on the database several times (the begin,
// then the statement outside a transaction on a new connection), each wait
// bounded by it.
constexpr unsigned kQueryTimeout = 2;
constexpr int kSlots = 4;

class DatabaseStall : public test::ApiFixture {
 protected:
  void SetUp() override {
    if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
    ASSERT_TRUE(server_db_.StartWithDemo("rationd"));
    db::ConnectOptions connect = server_db_.Options("rationd");
    connect.connect_timeout = connect.read_timeout = connect.write_timeout = kQueryTimeout;
    auto engine = db::Engine::SQLInit({connect, 1000, 10, {}, std::chrono::seconds(kQueryTimeout)});
    ASSERT_TRUE(engine.ok()) << engine.status().message();
    engine_ = std::move(*engine);
    options_.threads = kSlots;
    // A request that could not start within a second is answered busy.
    options_.queue_wait = std::chrono::seconds(1);
    Serve(*engine_);
  }
  void TearDown() override {
    server_db_.Resume();
    ApiFixture::TearDown();
  }

  test::PrivateServer server_db_;
};

// An answer and when it came.
struct Timed {
  test::HttpResult result;
  Clock::duration took{};
};

TEST_F(DatabaseStall, OnlyWhatNeedsTheDatabaseWaitsForIt) {
  const std::string token = AdminToken();
  ASSERT_FALSE(token.empty());
  const std::string read = R"({"name":"getUserList","parammaps":{}})";
  ASSERT_TRUE(server_db_.Pause());

  // Twice as many database requests as slots: every slot waits on the
  // database and the rest wait for a slot.
  std::vector<Timed> reads(2 * kSlots);
  std::vector<std::thread> readers;
  for (auto& r : reads) {
    readers.emplace_back([&, &r = r] {
      const auto start = Clock::now();
      r.result = Post("/authdata/GetDataByName", read, {{"token", token}});
      r.took = Clock::now() - start;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Meanwhile, everything that needs no database is answered at once.
  auto timed = [](auto&& send) {
    const auto start = Clock::now();
    Timed t{send(), {}};
    t.took = Clock::now() - start;
    return t;
  };
  const Timed others[] = {
      timed([&] { return Get("/"); }),
      timed([&] { return test::Http(port(), "OPTIONS", "/authdata/GetDataByName", {{"Origin", "http://farm"}}); }),
      timed([&] { return Post("/authdata/GetDataByName", read); }),
      timed([&] { return Post("/authdata/GetDataByName", read, {{"token", "forged.token.x"}}); }),
      timed([&] { return Post("/authdata/testdata", R"({"sql":"abc"})", {{"token", token}}); }),
      timed([&] { return Get("/nothing"); }),
      // The health check says so within its second, whatever the database's
      // workers are waiting for.
      timed([&] { return Get("/healthz"); }),
  };
  const int statuses[] = {200, 200, 200, 200, 200, 404, 503};
  for (size_t i = 0; i < std::size(others); ++i) {
    EXPECT_EQ(others[i].result.status, statuses[i]) << i << ": " << others[i].result.body;
    // Behind the database they would have waited its time limit at least.
    EXPECT_LT(others[i].took, std::chrono::milliseconds(1500)) << i;
  }
  EXPECT_EQ(json::parse(others[4].result.body, nullptr, false)["data"], "你录入的名字是：abc；token:admin");
  EXPECT_EQ(others[6].result.body, R"({"status":"database unavailable"})");

  // The database requests end while the database is still frozen: those a
  // slot ran fail after the time limit, those that waited too long for a
  // slot are answered busy.
  for (auto& t : readers) t.join();
  int failed = 0, busy = 0;
  for (const Timed& r : reads) {
    const json j = json::parse(r.result.body, nullptr, false);
    if (r.result.status == 200 && j.value("msg", "") == "fail") ++failed;
    if (r.result.status == 503 && j.value("code", 0) == 503) ++busy;
    EXPECT_NE(r.result.status, 0) << "no answer while the database was frozen";
  }
  EXPECT_GE(failed, kSlots);
  EXPECT_EQ(failed + busy, 2 * kSlots);

  // And once the database answers again, so does the service.
  ASSERT_TRUE(server_db_.Resume());
  json page;
  for (int i = 0; i < 20; ++i) {
    page = json::parse(Post("/authdata/GetDataByName", read, {{"token", token}}).body, nullptr, false);
    if (page.value("msg", "") == "ok") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(page.value("msg", ""), "ok") << page;
}

}  // namespace
}  // namespace rd::api
