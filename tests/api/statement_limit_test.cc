// A statement the service gave up on does not go on running on the
// database server: the server's process list no longer shows it shortly
// after the request was answered with its failure.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api/fixture.h"

namespace rd::api {
namespace {

using nlohmann::json;

constexpr unsigned kQueryTimeout = 1;  // seconds

class StatementLimit : public test::ApiFixture {
 protected:
  // The demo database served by an engine with a short QueryTimeout.
  void SetUp() override {
    db_ = test::TestDatabase::Create();
    if (!db_) GTEST_SKIP() << "no test database server (run ./test.sh)";
    db_->LoadSchemaAndDemo();
    db::ConnectOptions connect = db_->options();
    connect.read_timeout = connect.write_timeout = kQueryTimeout;
    auto engine = db::Engine::SQLInit({connect, 1000, 10, {}, std::chrono::seconds(kQueryTimeout)});
    ASSERT_TRUE(engine.ok()) << engine.status().message();
    engine_ = std::move(*engine);
    Serve(*engine_);
  }
  // Whatever still runs is stopped, so that the database can be dropped
  // and the shared server is not kept busy.
  void TearDown() override {
    ApiFixture::TearDown();
    if (!db_) return;
    for (const json& row : Running()) db_->Exec("KILL QUERY " + row["ID"].get<std::string>());
  }

  // The statements running on the test database, but for this question.
  json Running() {
    return Rows("SELECT ID, COMMAND, TIME_MS, INFO FROM information_schema.PROCESSLIST WHERE DB = '" +
                db_->options().database + "' AND ID <> CONNECTION_ID() AND COMMAND <> 'Sleep'");
  }
};

TEST_F(StatementLimit, StatementsGivenUpOnStopOnTheServer) {
  // Far more work than the time limit allows: 10^10 rows to join.
  const std::string pairs = "seq_1_to_100000 a JOIN seq_1_to_100000 b";
  db_->Exec("CREATE VIEW heavy AS SELECT '1000' AS pastureid, a.seq + b.seq AS x FROM " + pairs);
  AddSql("heavyRead", "SELECT COUNT(*) AS n FROM " + pairs + " WHERE a.seq + b.seq = ?", "n");
  AddSql("heavyReadText", "SELECT COUNT(*) AS n FROM " + pairs + " WHERE a.seq + b.seq = 7", "");
  AddSql("slowWrite", "UPDATE chart SET cname = CONCAT(cname, SLEEP(?)) WHERE id = 1", "seconds");
  const json names_before = Rows("SELECT cname FROM chart ORDER BY id");
  struct Case {
    const char* what;
    const char* path;
    json body;
  };
  const json chart = {{"dataSrc", "heavy"}, {"selectedDimension", {{{"Column", "x"}}}}, {"selectedCalcul", json::array()},
                      {"filters", json::array()}, {"orderByStrs", json::array()}, {"limit", 10}};
  const Case cases[] = {
      {"a chart over a heavy view", "/authdata/exesql", {{"pastureid", "1000"}, {"content", chart}}},
      {"a prepared read", "/authdata/GetDataByName", {{"name", "heavyRead"}, {"parammaps", {{"n", "7"}}}}},
      {"a read without arguments", "/authdata/GetDataByName", {{"name", "heavyReadText"}}},
      {"a write in a transaction", "/authdata/PostDataByName", {{"name", "slowWrite"}, {"parammaps", {{"seconds", "60"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json answer = Call(c.path, c.body);
    EXPECT_EQ(answer["msg"], "fail") << answer;
    // Gone within a second of the answer (left alone it would run for minutes).
    json running = Running();
    for (int i = 0; i < 20 && !running.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      running = Running();
    }
    EXPECT_EQ(running, json::array()) << "still running after the service gave up";
    for (const json& row : running) db_->Exec("KILL QUERY " + row["ID"].get<std::string>());
  }
  EXPECT_EQ(Rows("SELECT cname FROM chart ORDER BY id"), names_before) << "the stopped write changed nothing";
}

}  // namespace
}  // namespace rd::api
