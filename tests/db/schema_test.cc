// The schema and the demo data load into a fresh database of the test
// server, twice in a row (a re-run of the set-up must not fail or duplicate).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/support.h"

namespace rd {
namespace {

class Client {
 public:
  explicit Client(const test::DbServer& db) : db_(db) {
    ::setenv("MYSQL_PWD", db.password.c_str(), 1);  // keeps it off the command line
  }
  // Runs SQL text, or a file when `file` is set, against `database`.
  test::ProcessResult Run(const std::string& database, const std::string& sql,
                          const std::string& file = "") {
    auto colon = db_.host.rfind(':');
    std::vector<std::string> args = {"--no-defaults", "-h", db_.host.substr(0, colon), "-P",
                                     db_.host.substr(colon + 1), "-u", db_.user, "-N", "-B"};
    if (!database.empty()) args.push_back(database);
    test::TempDir dir;
    std::string input = file;
    if (input.empty()) {
      input = dir.path() + "in.sql";
      test::WriteFile(input, sql);
    }
    return test::RunProcess("mariadb", args, std::chrono::seconds(60), input);
  }

 private:
  test::DbServer db_;
};

TEST(Schema, LoadsTwiceWithDemoData) {
  auto db = test::TestDbServer();
  if (!db) GTEST_SKIP() << "no test database server (run ./test.sh)";
  Client client(*db);
  const std::string name = "rd_schema_" + std::to_string(::getpid());
  ASSERT_EQ(client.Run("", "CREATE DATABASE " + name).exit_code, 0);
  for (int round = 0; round < 2; ++round) {
    auto schema = client.Run(name, "", std::string(RATIOND_SOURCE_DIR) + "/db/schema.sql");
    ASSERT_EQ(schema.exit_code, 0) << schema.err;
    auto demo = client.Run(name, "", std::string(RATIOND_SOURCE_DIR) + "/db/demo.sql");
    ASSERT_EQ(demo.exit_code, 0) << demo.err;
  }
  auto admin = client.Run(name, "SELECT password, enable > 0 FROM user WHERE username = 'admin'");
  EXPECT_EQ(admin.out, "0192023a7bbd73250516f069df18b500\t1\n");  // MD5 of admin123
  auto counts = client.Run(name,
                           "SELECT COUNT(*), COUNT(DISTINCT sqlname), "
                           "SUM(sqlstr LIKE '%;%' OR sqlstr LIKE '%|%') FROM apisql");
  ASSERT_EQ(counts.exit_code, 0) << counts.err;
  EXPECT_NE(counts.out.rfind("0\t", 0), 0u) << "the demo catalogue is not empty";
  EXPECT_TRUE(counts.out.ends_with("\t0\n")) << "no demo statement holds ';' or '|': " << counts.out;
  for (const char* table : {"apisql", "err_msg", "user", "role", "tmr", "driver", "emprecord"}) {
    auto r = client.Run(name, std::string("SELECT COUNT(*) FROM `") + table + "`");
    EXPECT_EQ(r.exit_code, 0) << table << ": " << r.err;
  }
  client.Run("", "DROP DATABASE " + name);
}

}  // namespace
}  // namespace rd
