// The service over HTTP on a database server of the test's own, stopped and
// started again while clients keep sending logins, reads and writes.
//
// Writes carry a key of the client's own, so that afterwards every answer
// can be held against what the database holds.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/fixture.h"
#include "db/connection.h"

namespace rd::api {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kClients = 5;
// No request may take longer, down or up (the pool connects with a 5 s limit).
constexpr auto kAnswerLimit = std::chrono::seconds(6);
// From the database's return until every endpoint answers normally.
constexpr auto kRecoveryLimit = std::chrono::seconds(5);

enum Kind { kLogin, kPage, kBatch, kWrite, kExec, kKinds };
const char* const kKindNames[kKinds] = {"login", "page read", "batch read", "write", "exec"};

struct Exchange {
  Kind kind;
  std::string key;  // the client key of a write or exec, else ""
  Clock::time_point start, end;
  int status = 0;          // HTTP status; 0 when no answer came
  bool envelope = false;   // the body is an answer envelope
  bool acked = false;      // what a client takes for success (a batch: every element answered)
  bool normal = false;     // the answer a working database gives
  std::string body;        // the start of the answer, for messages
};

const char* const kSetup = R"sql(
CREATE TABLE outage_feed (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL);
INSERT INTO outage_feed SELECT seq, CONCAT('feed ', seq) FROM seq_1_to_100;
-- No unique key on ckey: a write stored twice must show as two rows.
CREATE TABLE outage_write (id BIGINT PRIMARY KEY, ckey VARCHAR(64) NOT NULL, KEY (ckey));
INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES
  ('outage_page', 'SELECT id, name FROM outage_feed WHERE id > ? ORDER BY id', 'lo', 1),
  ('outage_count', 'SELECT COUNT(*) AS n FROM outage_feed', '', 1),
  ('outage_insert', 'INSERT INTO outage_write (id, ckey) VALUES (?, ?)', 'snowid,ckey', 1);
)sql";

class DatabaseOutage : public test::ApiFixture {
 protected:
  void SetUp() override {
    // The shared test server's presence says database tests are wanted; the
    // server stopped here is a private one, never the shared one.
    if (!test::TestDbServer()) GTEST_SKIP() << "database tests run under ./test.sh";
    ASSERT_TRUE(server_db_.StartWithDemo("rationd"));
    test::WriteFile(dir_.path() + "outage.sql", kSetup);
    ASSERT_TRUE(server_db_.LoadFile(dir_.path() + "outage.sql", "rationd"));
    auto engine = db::Engine::SQLInit({server_db_.Options("rationd"), 1000, 10, {}});
    ASSERT_TRUE(engine.ok()) << engine.status().message();
    engine_ = std::move(*engine);
    Serve(*engine_);
  }

  // One request of the kind; `n` varies what it asks for.
  Exchange Send(Kind kind, int client, int n) {
    Exchange c;
    c.kind = kind;
    std::string path;
    json body;
    Headers headers = {{"token", token_}};
    switch (kind) {
      case kLogin:
        path = "/auth";
        body = {{"username", "admin"}, {"password", "admin123"}};
        headers.clear();
        break;
      case kPage:
        path = "/authdata/GetDataByName";
        body = {{"name", "outage_page"}, {"offset", 1}, {"pagecount", 20},
                {"parammaps", {{"lo", std::to_string(n % 80)}}}};
        break;
      case kBatch:
        path = "/authdata/GetDataByNames";
        body = json::array({{{"name", "outage_page"}, {"offset", 2}, {"pagecount", 20},
                             {"parammaps", {{"lo", std::to_string(n % 60)}}}},
                            {{"name", "outage_count"}, {"offset", 0}, {"pagecount", 0}}});
        break;
      case kWrite:
        c.key = "w" + std::to_string(client) + "-" + std::to_string(n);
        path = "/authdata/PostDataByName";
        body = {{"name", "outage_insert"}, {"parammaps", {{"ckey", c.key}}}};
        break;
      case kExec:
        // Two inserts and a read between them, in one transaction.
        c.key = "x" + std::to_string(client) + "-" + std::to_string(n);
        path = "/authdata/ExecDataByConfig";
        body = {{"common", {{"first", c.key}, {"second", c.key + "/2"}}},
                {"data", json::array({
                             {{"name", "outage_insert"}, {"type", "e"}, {"parammaps", {{"ckey", "@common.first"}}}},
                             {{"name", "outage_count"}, {"type", "s1"}, {"parammaps", json::object()}},
                             {{"name", "outage_insert"}, {"type", "e"}, {"resultname", "again"},
                              {"parammaps", {{"ckey", "@common.second"}}}},
                         })}};
        break;
      case kKinds:
        break;
    }
    c.start = Clock::now();
    const test::HttpResult r = Post(path, body.dump(), headers);
    c.end = Clock::now();
    c.status = r.status;
    c.body = r.body.substr(0, 300);
    const json j = json::parse(r.body, nullptr, false);
    c.envelope = j.is_object() && j.contains("code") && j.contains("msg") && j.contains("data");
    if (c.envelope) {
      c.normal = Normal(kind, j);
      // A batch always answers "ok" and reports each element in it.
      c.acked = kind == kBatch ? c.normal : j["code"] == 200 && j["msg"] == "ok";
    }
    return c;
  }

  static bool Normal(Kind kind, const json& j) {
    if (j["code"] != 200 || j["msg"] != "ok") return false;
    const json& data = j["data"];
    auto full_page = [](const json& page) {
      return page.is_object() && page.contains("list") && page["list"].is_array() && page["list"].size() == 20;
    };
    switch (kind) {
      case kLogin: return data.is_object() && data.contains("token") && data["token"].is_string();
      case kPage: return full_page(data);
      case kBatch:
        return data.is_object() && data.contains("outage_page") && full_page(data["outage_page"]) &&
               data.contains("outage_count") && data["outage_count"].is_object() &&
               data["outage_count"].contains("list") && data["outage_count"]["list"].is_array() &&
               data["outage_count"]["list"].size() == 1;
      case kWrite: return data.is_object() && data.value("RowsAffected", json()) == 1;
      case kExec: return data == "成功执行！";
      case kKinds: break;
    }
    return false;
  }

  // The stored rows per client key.
  std::map<std::string, int> StoredKeys() {
    std::map<std::string, int> keys;
    auto conn = db::Connection::Open(server_db_.Options("rationd"));
    EXPECT_TRUE(conn.ok()) << conn.status().message();
    if (!conn.ok()) return keys;
    auto rs = (*conn)->Query("SELECT ckey, COUNT(*) FROM outage_write GROUP BY ckey", {});
    EXPECT_TRUE(rs.ok()) << rs.status().message();
    if (!rs.ok()) return keys;
    for (const auto& row : rs->rows) {
      keys[std::get<db::Text>(row[0]).bytes] = std::stoi(std::get<db::Text>(row[1]).bytes);
    }
    return keys;
  }

  test::PrivateServer server_db_;
  std::string token_;
};

std::string Describe(const Exchange& c, Clock::time_point zero) {
  auto ms = [zero](Clock::time_point t) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - zero).count());
  };
  return std::string(kKindNames[c.kind]) + (c.key.empty() ? "" : " " + c.key) + " [" + ms(c.start) + ".." +
         ms(c.end) + " ms] HTTP " + std::to_string(c.status) + ": " + c.body;
}

// Fails once with the first few offenders instead of once per call.
void ExpectNone(const std::vector<std::string>& offenders, const std::string& what) {
  std::string shown;
  for (std::size_t i = 0; i < offenders.size() && i < 8; ++i) shown += "\n  " + offenders[i];
  EXPECT_TRUE(offenders.empty()) << offenders.size() << " calls " << what << ":" << shown;
}

TEST_F(DatabaseOutage, EveryRequestIsAnsweredAndNoAcknowledgedWriteIsLostOrDoubled) {
  token_ = AdminToken();
  ASSERT_FALSE(token_.empty());

  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<Exchange> calls;
  std::vector<std::thread> clients;
  const Clock::time_point zero = Clock::now();
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      std::vector<Exchange> mine;
      // Each client starts at another kind, so that every kind is always in flight.
      for (int n = 0; !stop; ++n) {
        mine.push_back(Send(static_cast<Kind>((n + t) % kKinds), t, n));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      std::lock_guard<std::mutex> lock(mu);
      calls.insert(calls.end(), mine.begin(), mine.end());
    });
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const Clock::time_point stopping = Clock::now();
  server_db_.Stop();
  const Clock::time_point down = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const Clock::time_point starting = Clock::now();
  const bool restarted = server_db_.Start();
  const Clock::time_point up = Clock::now();
  std::this_thread::sleep_for(kRecoveryLimit + std::chrono::milliseconds(1500));
  stop = true;
  for (auto& c : clients) c.join();
  ASSERT_TRUE(restarted);

  std::vector<std::string> unanswered, slow, abnormal_before, normal_while_down, abnormal_after;
  int while_down[kKinds] = {}, after[kKinds] = {};
  for (const Exchange& c : calls) {
    if (c.status == 0 || !c.envelope) unanswered.push_back(Describe(c, zero));
    if (c.end - c.start >= kAnswerLimit) slow.push_back(Describe(c, zero));
    if (c.end <= stopping && !c.normal) abnormal_before.push_back(Describe(c, zero));
    if (c.start >= down && c.end <= starting) {
      ++while_down[c.kind];
      if (c.acked) normal_while_down.push_back(Describe(c, zero));
    }
    if (c.start >= up + kRecoveryLimit) {
      ++after[c.kind];
      if (!c.normal) abnormal_after.push_back(Describe(c, zero));
    }
  }
  ExpectNone(unanswered, "got no answer envelope");
  ExpectNone(slow, "took 6 s or longer");
  ExpectNone(abnormal_before, "failed before the database stopped");
  ExpectNone(normal_while_down, "claimed success while the database was down");
  ExpectNone(abnormal_after, "still failed 5 s after the database returned");
  for (int k = 0; k < kKinds; ++k) {
    EXPECT_GT(while_down[k], 0) << kKindNames[k] << " requests while the database was down";
    EXPECT_GT(after[k], 0) << kKindNames[k] << " requests after the recovery limit";
  }

  // Against the stored rows. A write answered with an error may still be
  // stored when its commit reached the server and only the answer was lost;
  // one made while the server was down cannot be.
  const std::map<std::string, int> stored = StoredKeys();
  std::set<std::string> sent;
  std::vector<std::string> lost, phantom, doubled, torn;
  int acknowledged = 0, in_doubt = 0;
  auto count = [&stored](const std::string& key) {
    auto it = stored.find(key);
    return it == stored.end() ? 0 : it->second;
  };
  for (const Exchange& c : calls) {
    if (c.key.empty()) continue;
    std::vector<std::string> keys = {c.key};
    if (c.kind == kExec) keys.push_back(c.key + "/2");
    for (const auto& k : keys) sent.insert(k);
    const bool stored_all = count(keys.front()) > 0 && count(keys.back()) > 0;
    if (count(keys.front()) != count(keys.back())) torn.push_back(Describe(c, zero));
    if (c.acked) {
      ++acknowledged;
      for (const auto& k : keys) {
        if (count(k) != 1) lost.push_back(k + " stored " + std::to_string(count(k)) + " times: " + Describe(c, zero));
      }
    } else if (stored_all) {
      if (c.start >= down && c.end <= starting) phantom.push_back(Describe(c, zero));
      ++in_doubt;
    }
  }
  for (const auto& [key, n] : stored) {
    if (n > 1) doubled.push_back(key + " stored " + std::to_string(n) + " times");
    if (!sent.count(key)) doubled.push_back(key + " was never sent");
  }
  ExpectNone(lost, "acknowledged a write not stored exactly once");
  ExpectNone(doubled, "left a duplicate or unknown row");
  ExpectNone(torn, "stored only part of a multi-step execution");
  ExpectNone(phantom, "stored a write made while the database was down");
  EXPECT_GT(acknowledged, 0);
  RecordProperty("acknowledged_writes", acknowledged);
  RecordProperty("failed_writes_stored", in_doubt);
  RecordProperty("requests", static_cast<int>(calls.size()));
}

}  // namespace
}  // namespace rd::api
