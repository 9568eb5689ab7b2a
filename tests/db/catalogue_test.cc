#include "db/catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "db/support.h"

namespace rd::db {
namespace {

// What `fn` writes to standard output.
template <typename F>
std::string CaptureStdout(F fn) {
  test::TempDir dir;
  const std::string path = dir.path() + "out";
  fflush(stdout);
  int saved = ::dup(1);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  ::close(fd);
  fn();
  fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  return test::ReadFile(path);
}

const char* kApisql =
    "CREATE TABLE apisql (id INT AUTO_INCREMENT PRIMARY KEY, sqlname VARCHAR(100) UNIQUE, "
    "sqlstr TEXT, params TEXT NULL, enable INT)";

TEST(Catalogue, CacheRules) {
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  Catalogue::Options options;
  options.clock = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(*now)); };
  RD_REQUIRE_DB(db, options);
  db->Exec(kApisql);
  db->Exec(
      "INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES "
      "('a', 'SELECT ? AS x', 'x', 1), ('nullparams', 'SELECT 1', NULL, 1), "
      "('off', 'SELECT 2', '', 0), ('pipe', 'SELECT CONCAT(?, ''|'', ?) AS p', 'l,r', 1)");
  // An engine made now preloads the enabled rows (CacheApiSql off).
  auto engine = db->NewEngine(options);
  ASSERT_TRUE(engine);
  Catalogue& cat = engine->catalogue();
  EXPECT_EQ(cat.cached(), 3u) << "the disabled row is not preloaded";

  Executor& pool = engine->executor();
  EXPECT_EQ(*cat.GetSqlByName("nullparams", pool), (NamedSql{"SELECT 1", ""}));
  EXPECT_EQ(*cat.GetSqlByName("off", pool), NamedSql{}) << "disabled rows are never found";
  EXPECT_EQ(*cat.GetSqlByName("nope", pool), NamedSql{});
  EXPECT_EQ(*cat.GetSqlByName("pipe", pool), (NamedSql{"SELECT CONCAT(?, '|', ?) AS p", "l,r"}));

  // With CacheApiSql off the DB variants read the table every time, while
  // GetSqlByName keeps answering from the entry until it expires.
  db->Exec("UPDATE apisql SET sqlstr = 'SELECT ? AS y' WHERE sqlname = 'a'");
  EXPECT_EQ(cat.GetSqlByName("a", pool)->sqlstr, "SELECT ? AS x");
  EXPECT_EQ(cat.GetSqlByNameDB("a")->sqlstr, "SELECT ? AS y");
  db->Exec("UPDATE apisql SET sqlstr = 'SELECT ? AS z' WHERE sqlname = 'a'");
  auto tx = Tx::Begin(engine->pool());
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ(cat.GetSqlByNameDBT("a", *tx)->sqlstr, "SELECT ? AS z");
  tx->Rollback();
  // ... and every read stores the entry: GetSqlByName now sees the new text.
  EXPECT_EQ(cat.GetSqlByName("a", pool)->sqlstr, "SELECT ? AS z");

  db->Exec("UPDATE apisql SET sqlstr = 'SELECT ? AS w' WHERE sqlname = 'a'");
  *now = 599;
  EXPECT_EQ(cat.GetSqlByName("a", pool)->sqlstr, "SELECT ? AS z");
  *now = 600;
  EXPECT_EQ(cat.GetSqlByName("a", pool)->sqlstr, "SELECT ? AS w") << "expired after 600 s";

  // With CacheApiSql on, the DB variants answer from the cache too.
  Catalogue::Options cached = options;
  cached.CacheApiSql = true;
  auto engine_on = db->NewEngine(cached);
  db->Exec("UPDATE apisql SET sqlstr = 'SELECT ? AS v' WHERE sqlname = 'a'");
  EXPECT_EQ(engine_on->catalogue().GetSqlByNameDB("a")->sqlstr, "SELECT ? AS w");
}

TEST(Catalogue, LookUpLogAndSemicolons) {
  Catalogue::Options options;
  options.ShowGetSqllog = true;
  RD_REQUIRE_DB(db);
  db->Exec(kApisql);
  db->Exec("INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES ('a', 'SELECT ?', 'x', 1)");
  auto engine = db->NewEngine(options);
  std::string out = CaptureStdout([&] {
    engine->catalogue().GetSqlByNameDB("a");
    engine->catalogue().GetSqlByNameDB("unknown");
  });
  EXPECT_EQ(out, "apisql:SELECT ?\nparam:x\napisql:\nparam:\n");

  EXPECT_TRUE(sqlCheckParam("SELECT 1").ok());
  EXPECT_EQ(sqlCheckParam("SELECT ';'").message(), "can not have ;");

  // No table at all: look-ups give empty texts, not errors.
  RD_REQUIRE_DB(empty);
  auto none = empty->engine().catalogue().GetSqlByNameDB("a");
  ASSERT_TRUE(none.ok()) << none.status().message();
  EXPECT_EQ(*none, NamedSql{});
}

TEST(Catalogue, AnUnreachableServerIsAnErrorNotAnUnknownName) {
  // Nothing listens on the port: the name may exist, so no look-up may
  // answer "unknown" (callers would then answer "ok" without doing anything).
  ConnectOptions nowhere;
  nowhere.port = static_cast<unsigned>(test::FreePort());
  nowhere.user = "nobody";
  auto engine = Engine::SQLInit({nowhere, 10, 2, {}});
  ASSERT_TRUE(engine.ok());
  Catalogue& cat = (*engine)->catalogue();
  Executor& pool = (*engine)->executor();
  for (const auto& found : {cat.GetSqlByName("a", pool), cat.GetSqlByNameDB("a"), cat.GetSqlByNameDBT("a", pool)}) {
    ASSERT_FALSE(found.ok());
    const unsigned number = ErrorNumber(found.status().message());
    EXPECT_TRUE(number >= 2000 && number < 3000) << "a client-side error: " << found.status().message();
  }
}

TEST(Catalogue, ErrorNumbers) {
  const std::pair<const char*, unsigned> cases[] = {
      {"Error 1146: Table 'x.apisql' doesn't exist", 1146},
      {"Error 2002: Can't connect", 2002},
      {"Error 1: x", 1},
      {"Error : x", 0},
      {"Error 1146 no colon", 0},
      {"Error 123456: too many digits", 0},
      {"error 1146: lower case", 0},
      {"sql: expected 2 arguments, got 1", 0},
      {"", 0},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(ErrorNumber(text), number) << text;
}

}  // namespace
}  // namespace rd::db
