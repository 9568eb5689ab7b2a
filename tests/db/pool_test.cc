// The pool against a database server of the test's own, stopped and started
// again while the pool holds connections.
#include "db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace rd::db
