// A pool on a list of database servers (the nodes of a cluster): the order
// of preference, the fail-over when the preferred server is stopped, and
// the return to it once it answers again. Each server is a private one of
// the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/engine.h"
#include "db/health.h"
#include "db/pool.h"
#include "db/support.h"

namespace rd::db {
namespace {

using namespace std::chrono_literals;
using test::PrivateServer;

// The port of the server a lease's connection is linked to.
int64_t PortOf(Lease& lease) {
  auto r = lease->Query("SELECT @@port", {});
  EXPECT_TRUE(r.ok()) << r.status().message();
  if (!r.ok()) return -1;
  return std::stoll(std::get<Text>(r->rows[0][0]).bytes);
}

// Connections the pool's user has open on a server, besides the one asking.
int64_t ConnectionsOn(const PrivateServer& server) {
  auto conn = Connection::Open(server.Options());
  EXPECT_TRUE(conn.ok()) << conn.status().message();
  if (!conn.ok()) return -1;
  auto r = (*conn)->Query(
      "SELECT COUNT(*) FROM information_schema.processlist WHERE user = 'pool' AND id <> CONNECTION_ID()", {});
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? std::stoll(std::get<Text>(r->rows[0][0]).bytes) : -1;
}

// Takes `n` connections at once (so none is the other's reused one), gives
// their servers' ports, and gives them back.
std::vector<int64_t> PortsOfConnections(Pool& pool, int n) {
  std::vector<Lease> held;
  std::vector<int64_t> ports;
  for (int i = 0; i < n; ++i) {
    auto lease = pool.Acquire(5s);
    EXPECT_TRUE(lease.ok()) << lease.status().message();
    if (!lease.ok()) break;
    ports.push_back(PortOf(*lease));
    held.push_back(std::move(*lease));
  }
  return ports;
}

bool Within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

TEST(Pool, ServerListFailsOverAndReturnsToThePreferredServer) {
  if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
  PrivateServer first, second;
  for (PrivateServer* s : {&first, &second}) {
    ASSERT_TRUE(s->Start());
    ASSERT_TRUE(s->CreateUser());
  }
  const auto first_port = static_cast<int64_t>(first.Options().port);
  const auto second_port = static_cast<int64_t>(second.Options().port);
  Engine::Options options{first.Options(), 1000, 10, {}};
  options.more_servers = {second.Options()};
  auto engine = Engine::SQLInit(std::move(options));
  ASSERT_TRUE(engine.ok());
  Pool& pool = (**engine).pool();
  HealthProbe probe(pool, 1s);

  // Both answer: every connection goes to the first.
  EXPECT_EQ(PortsOfConnections(pool, 3), std::vector<int64_t>(3, first_port));
  EXPECT_EQ(pool.server_in_use(), 0u);
  EXPECT_EQ(pool.idle(), 3u);

  // The first goes away under a connection in use and three idle ones.
  auto in_use = pool.Acquire();
  ASSERT_TRUE(in_use.ok());
  first.Stop();
  auto lost = (*in_use)->Query("SELECT 1", {});
  ASSERT_FALSE(lost.ok());
  const unsigned lost_error = ErrorNumber(lost.status().message());
  EXPECT_TRUE(lost_error == 2006 || lost_error == 2013) << lost.status().message();
  EXPECT_TRUE((*in_use)->broken());
  in_use->Release();
  // Nothing that starts now fails: the dead idle connections are dropped
  // and new ones go to the second.
  EXPECT_EQ(PortsOfConnections(pool, 3), std::vector<int64_t>(3, second_port));
  EXPECT_EQ(pool.server_in_use(), 1u);
  EXPECT_TRUE(probe.Healthy());

  // Back: new connections go to the first again, the idle ones to the
  // second close, and one in use on the second closes when it comes back.
  auto on_second = pool.Acquire();
  ASSERT_TRUE(on_second.ok());
  ASSERT_EQ(PortOf(*on_second), second_port);
  ASSERT_TRUE(first.Start());
  EXPECT_TRUE(Within(4 * kPreferredRecheck, [&] { return pool.server_in_use() == 0; }))
      << "still on the second after " << 4 * kPreferredRecheck.count() << " s";
  EXPECT_TRUE(Within(5s, [&] { return ConnectionsOn(second) == 1; })) << "only the one in use is left on the second";
  EXPECT_TRUE((*on_second)->Query("SELECT 1", {}).ok()) << "a connection in use is not cut off";
  on_second->Release();
  EXPECT_TRUE(Within(5s, [&] { return ConnectionsOn(second) == 0; })) << ConnectionsOn(second) << " left";
  EXPECT_EQ(PortsOfConnections(pool, 3), std::vector<int64_t>(3, first_port));
  EXPECT_EQ(pool.server_in_use(), 0u);
}

TEST(Pool, ServerListTakesTheFirstThatAnswersAndReportsWhenNoneDoes) {
  if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
  PrivateServer second, third;
  for (PrivateServer* s : {&second, &third}) {
    ASSERT_TRUE(s->Start());
    ASSERT_TRUE(s->CreateUser());
  }
  ConnectOptions nowhere = second.Options();
  nowhere.port = static_cast<unsigned>(test::FreePort());
  // The first never answered: the most preferred of the others that does,
  // whatever their order.
  for (const auto& [list, expected] :
       std::vector<std::pair<std::vector<ConnectOptions>, unsigned>>{
           {{nowhere, second.Options(), third.Options()}, second.Options().port},
           {{nowhere, third.Options(), second.Options()}, third.Options().port}}) {
    Pool pool(list, 100, 10);
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease.ok()) << lease.status().message();
    EXPECT_EQ(PortOf(*lease), static_cast<int64_t>(expected));
    EXPECT_EQ(pool.server_in_use(), 1u);
  }

  // None answers: the error of the server in use leads, the others' follow, and
  // the health probe says so within its second also while the servers are
  // frozen (each connect would wait its own limit).
  Pool pool(std::vector<ConnectOptions>{nowhere, second.Options(), third.Options()}, 100, 10);
  HealthProbe probe(pool, 1s);
  ASSERT_TRUE(probe.Healthy());
  second.Stop();
  third.Stop();
  auto none = pool.Acquire();
  ASSERT_FALSE(none.ok());
  const unsigned refused = ErrorNumber(none.status().message());
  EXPECT_TRUE(refused == 2002 || refused == 2003) << none.status().message();
  EXPECT_NE(none.status().message().find(":" + std::to_string(third.Options().port) + ": Error"), std::string::npos)
      << none.status().message();
  for (bool frozen : {false, true}) {
    if (frozen) {
      ASSERT_TRUE(second.Start());
      ASSERT_TRUE(third.Start());
      ASSERT_TRUE(second.Pause());
      ASSERT_TRUE(third.Pause());
    }
    for (int i = 0; i < 2; ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(probe.Healthy()) << (frozen ? "frozen" : "stopped");
      EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << (frozen ? "frozen" : "stopped");
    }
  }
  // The probe still waiting on a connect ends before the pool does.
  second.Resume();
  third.Resume();
}

TEST(Pool, ServerListIsReadInOrderAndABadEntryIsRefused) {
  struct Case {
    std::string hosts;
    std::vector<std::string> addresses;  // host:port or socket, in order
    std::string error;                   // when refused: part of the message
  };
  const std::vector<Case> cases = {
      {"10.0.0.1:3307", {"10.0.0.1:3307"}, ""},
      {"10.0.0.1:3307,10.0.0.2, /run/db.sock", {"10.0.0.1:3307", "10.0.0.2:3306", "/run/db.sock"}, ""},
      {"[::1]:3310,db3:3311", {"::1:3310", "db3:3311"}, ""},
      {"10.0.0.1:3307,db2:33o6", {}, "entry 2 of the server list \"10.0.0.1:3307,db2:33o6\": invalid database port"},
      {"10.0.0.1:3307,,db3", {}, "entry 2 of the server list \"10.0.0.1:3307,,db3\" is empty"},
      {"10.0.0.1:3307,", {}, "entry 2 of the server list \"10.0.0.1:3307,\" is empty"},
      {"db1:0,db2", {}, "entry 1 of the server list \"db1:0,db2\": invalid database port"},
  };
  for (const Case& c : cases) {
    auto list = MakeServerList("u", "p", c.hosts, "farm", false);
    if (!c.error.empty()) {
      ASSERT_FALSE(list.ok()) << c.hosts;
      EXPECT_NE(list.status().message().find(c.error), std::string::npos) << list.status().message();
      continue;
    }
    ASSERT_TRUE(list.ok()) << c.hosts << ": " << list.status().message();
    std::vector<std::string> addresses;
    for (const ConnectOptions& o : *list) {
      addresses.push_back(o.socket.empty() ? o.host + ":" + std::to_string(o.port) : o.socket);
      EXPECT_EQ(o.user, "u");
      EXPECT_EQ(o.database, "farm");
    }
    EXPECT_EQ(addresses, c.addresses) << c.hosts;
  }
}

}  // namespace
}  // namespace rd::db
