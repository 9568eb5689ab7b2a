// The pool against a database server of the test's own, stopped and started
// again while the pool holds connections.
#include "db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "db/engine.h"
#include "db/health.h"
#include "db/query.h"
#include "db/support.h"

namespace rd::db {
namespace {

using test::PrivateServer;

TEST(Pool, SurvivesADatabaseRestart) {
  if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
  PrivateServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.CreateUser());
  auto engine = Engine::SQLInit({server.Options(), 1000, 10, {}});
  ASSERT_TRUE(engine.ok());
  Engine& e = **engine;
  ASSERT_TRUE(ExecQuery(e, "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v INT)", {}).ok());

  auto batch = [&](int n) {
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < n; ++i) {
          if (!ExecQuery(e, "INSERT INTO t (v) VALUES (?)", {int64_t{i}}).ok()) ++failed;
          if (!QueryByMap(e, "SELECT id FROM t WHERE v = ?", 0, 10, {int64_t{i}}).ok()) ++failed;
        }
      });
    }
    for (auto& t : threads) t.join();
    return failed.load();
  };
  EXPECT_EQ(batch(20), 0);
  EXPECT_GT(e.pool().idle(), 0u) << "the pool keeps idle connections between batches";

  server.Stop();
  // While the server is down: an error, quickly, and nothing breaks.
  auto start = std::chrono::steady_clock::now();
  auto down = QueryByMap(e, "SELECT id FROM t WHERE v = ?", 0, 10, {int64_t{1}});
  EXPECT_FALSE(down.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_FALSE(InTransaction(e.pool(), [](Tx&) { return Status::OK(); }).ok());

  ASSERT_TRUE(server.Start());
  // The first requests after the restart succeed: no stale connection is handed out.
  auto first = QueryByMap(e, "SELECT COUNT(*) AS n FROM t WHERE id > ?", 0, 0, {int64_t{0}});
  ASSERT_TRUE(first.ok()) << first.status().message();
  EXPECT_EQ(std::get<int64_t>(first->rs.rows[0][0]), 8 * 20);
  EXPECT_EQ(batch(20), 0);
}

TEST(Pool, RestartWhileIdleConnectionsWait) {
  // Same as above but without a failed request in between: every idle
  // connection the restart killed must be noticed and replaced.
  if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
  PrivateServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.CreateUser());
  Pool pool(server.Options(), 1000, 10);
  {
    std::vector<Lease> held;
    for (int i = 0; i < 5; ++i) {
      auto l = pool.Acquire();
      ASSERT_TRUE(l.ok()) << l.status().message();
      held.push_back(std::move(*l));
    }
  }
  EXPECT_EQ(pool.idle(), 5u);
  server.Stop();
  ASSERT_TRUE(server.Start());
  for (int i = 0; i < 5; ++i) {
    auto l = pool.Acquire();
    ASSERT_TRUE(l.ok()) << l.status().message();
    auto r = (*l)->Query("SELECT ?", {int64_t{i}});
    EXPECT_TRUE(r.ok()) << "connection " << i << ": " << r.status().message();
  }
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
  if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
  PrivateServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.CreateUser());
  // One connection: whoever records its turn holds it, so the record is
  // the order in which the pool served.
  Pool pool(server.Options(), 1, 1);
  auto first = pool.Acquire();
  ASSERT_TRUE(first.ok());

  std::vector<int> served;
  auto caller = [&](int id) {
    auto lease = pool.Acquire(std::chrono::seconds(10));
    ASSERT_TRUE(lease.ok()) << lease.status().message();
    served.push_back(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One of them closes its connection: the next in line gets the right
    // to open a new one, not a place behind newcomers.
    if (id == 2) lease->Discard();
  };
  auto queued = [&](std::size_t n) {
    for (int spin = 0; spin < 2000 && pool.stats().waiting < n; ++spin) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pool.stats().waiting;
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back(caller, i);
    ASSERT_EQ(queued(static_cast<std::size_t>(i + 1)), static_cast<std::size_t>(i + 1));
  }
  first->Release();
  // A newcomer right after a connection came back joins the end of the line.
  callers.emplace_back(caller, 99);
  for (auto& t : callers) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5, 99}));
  const Pool::Stats st = pool.stats();
  EXPECT_EQ(st.waiting, 0u);
  EXPECT_EQ(st.waits, 7u);
  EXPECT_GT(st.wait_seconds, 0.0);
  EXPECT_EQ(st.open, 1u);

  // A caller that waited out its limit is refused and leaves the line.
  auto held = pool.Acquire();
  ASSERT_TRUE(held.ok());
  auto refused = pool.Acquire(std::chrono::milliseconds(100));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("Error 1040"), std::string::npos);
  EXPECT_EQ(pool.stats().waiting, 0u);
  held->Release();
  EXPECT_TRUE(pool.Acquire(std::chrono::milliseconds(100)).ok());
}

TEST(Pool, HostGivenAsASocketPath) {
  if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
  PrivateServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.CreateUser());
  auto options = MakeConnectOptions("pool", "pw", server.SocketPath(), "pooldb", false);
  ASSERT_TRUE(options.ok()) << options.status().message();
  EXPECT_EQ(options->socket, server.SocketPath());
  auto conn = Connection::Open(*options);
  ASSERT_TRUE(conn.ok()) << conn.status().message();
  // The server sees a local user: the link is the socket, not TCP.
  auto who = (*conn)->Query("SELECT CURRENT_USER()", {});
  ASSERT_TRUE(who.ok()) << who.status().message();
  EXPECT_EQ(std::get<Text>(who->rows[0][0]).bytes, "pool@localhost");

  auto missing = MakeConnectOptions("pool", "pw", server.SocketPath() + ".none", "pooldb", false);
  ASSERT_TRUE(missing.ok());
  auto refused = Connection::Open(*missing);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find(".none"), std::string::npos) << refused.status().message();
  // host:port forms are unchanged.
  auto tcp = MakeConnectOptions("u", "p", "db.example:3307", "", false);
  ASSERT_TRUE(tcp.ok());
  EXPECT_EQ(tcp->socket, "");
  EXPECT_EQ(tcp->host, "db.example");
  EXPECT_EQ(tcp->port, 3307u);
}

TEST(Pool, HealthProbeFollowsTheServerWithinItsLimit) {
  if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
  PrivateServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.CreateUser());
  Pool pool(server.Options(), 1000, 10);
  HealthProbe probe(pool, std::chrono::seconds(1));
  EXPECT_TRUE(probe.Healthy());

  // Frozen: the ping is cut off at the limit, not the connection's own.
  ASSERT_TRUE(server.Pause());
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe.Healthy());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "probe " << i;
  }
  ASSERT_TRUE(server.Resume());
  bool back = false;
  for (int i = 0; i < 20 && !back; ++i) back = probe.Healthy();
  EXPECT_TRUE(back);

  server.Stop();
  EXPECT_FALSE(probe.Healthy());
  ASSERT_TRUE(server.Start());
  back = false;
  for (int i = 0; i < 20 && !back; ++i) back = probe.Healthy();
  EXPECT_TRUE(back);
}

// A caller that starts a probe hears that probe, also when it finishes
// before the caller is back from starting it: the outcome was lost and the
// caller waited its whole second for a probe nobody started.
TEST(HealthProbe, EveryCallerHearsTheProbeItStarted) {
  HealthProbe probe([](std::chrono::steady_clock::time_point) { return true; }, std::chrono::seconds(1));
  int unhealthy = 0;
  for (int i = 0; i < 500 && unhealthy == 0; ++i) {
    if (!probe.Healthy()) ++unhealthy;
  }
  EXPECT_EQ(unhealthy, 0);
}

}  // namespace
}  // namespace rd::db
