// The schema and the demo data (roles mode's included) load into a fresh
// database of the test server, twice in a row (a re-run of the set-up must
// not fail or duplicate).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/support.h"

namespace rd {
namespace {

// Runs SQL through the mariadb command-line program, one process per call, so the scripts are read
// by the real client, which splits them into statements itself. No session state carries over from
// one Run to the next.
class Client {
 public:
  explicit Client(const test::DbServer& db) : db_(db) {
    ::setenv("MYSQL_PWD", db.password.c_str(), 1);  // keeps it off the command line
  }
  // Runs SQL text, or a file when `file` is set, against `database`.
  test::ProcessResult Run(const std::string& database, const std::string& sql,
                          const std::string& file = "") {
    // The host must have the form host:port; the last colon splits it, so "localhost:3307" gives
    // -h localhost and -P 3307.
    auto colon = db_.host.rfind(':');
    // --no-defaults has to come first, and keeps option files on the machine from changing the
    // run. -N drops the column names and -B separates cells by tabs, which the expected outputs
    // below rely on.
    std::vector<std::string> args = {"--no-defaults", "-h", db_.host.substr(0, colon), "-P",
                                     db_.host.substr(colon + 1), "-u", db_.user, "-N", "-B"};
    // Left out for CREATE DATABASE and DROP DATABASE, which run without a current database.
    if (!database.empty()) args.push_back(database);
    // Declared outside the `if` so that it outlives the client process, which reads its input from
    // there.
    test::TempDir dir;
    // A file takes precedence: when one is given, `sql` is ignored.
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
  // The process id keeps test runs at the same time on one server out of each other's database.
  const std::string name = "rd_schema_" + std::to_string(::getpid());
  ASSERT_EQ(client.Run("", "CREATE DATABASE " + name).exit_code, 0);
  // The second round meets tables that exist and rows already loaded. The order matters within a
  // round: the schema creates the tables that the demo scripts fill.
  for (int round = 0; round < 2; ++round) {
    auto schema = client.Run(name, "", test::SourceDir() + "/db/schema.sql");
    ASSERT_EQ(schema.exit_code, 0) << schema.err;
    auto demo = client.Run(name, "", test::SourceDir() + "/db/demo.sql");
    ASSERT_EQ(demo.exit_code, 0) << demo.err;
    auto roles = client.Run(name, "", test::SourceDir() + "/db/demo-roles.sql");
    ASSERT_EQ(roles.exit_code, 0) << roles.err;
  }
  auto admin = client.Run(name, "SELECT password, enable > 0 FROM user WHERE username = 'admin'");
  // Exactly one line, so two rounds must not have left two admin users.
  EXPECT_EQ(admin.out, "0192023a7bbd73250516f069df18b500\t1\n");  // MD5 of admin123
  auto counts = client.Run(name,
                           "SELECT COUNT(*), COUNT(DISTINCT sqlname), "
                           "SUM(sqlstr LIKE '%;%' OR sqlstr LIKE '%|%') FROM apisql");
  ASSERT_EQ(counts.exit_code, 0) << counts.err;
  // rfind with position 0 tests only the start of the text: a count of 0 would make the output
  // begin with "0" and a tab.
  EXPECT_NE(counts.out.rfind("0\t", 0), 0u) << "the demo catalogue is not empty";
  // The last column sums a condition that is 1 for each offending statement, so a single one turns
  // the final 0 into something else.
  EXPECT_TRUE(counts.out.ends_with("\t0\n")) << "no demo statement holds ';' or '|': " << counts.out;
  // Only the exit code counts here: the tables must exist, but may be empty.
  for (const char* table : {"apisql", "err_msg", "user", "role", "tmr", "driver", "emprecord", "menu", "role_menu"}) {
    auto r = client.Run(name, std::string("SELECT COUNT(*) FROM `") + table + "`");
    EXPECT_EQ(r.exit_code, 0) << table << ": " << r.err;
  }
  client.Run("", "DROP DATABASE " + name);
}

// A Galera cluster needs a primary key on every table. A database made when
// the positioning tables had only a unique key gets one from the schema
// file, with its rows kept and the writes' upserts still finding them.
TEST(Schema, EveryTableHasAPrimaryKeyAlsoAfterAnUpgrade) {
  auto db = test::TestDbServer();
  if (!db) GTEST_SKIP() << "no test database server (run ./test.sh)";
  Client client(*db);
  const std::string name = "rd_schema_pk_" + std::to_string(::getpid());
  ASSERT_EQ(client.Run("", "CREATE DATABASE " + name).exit_code, 0);
  // The two tables as an older database has them, with rows in place before the schema is loaded
  // over them.
  auto old = client.Run(name,
                        "CREATE TABLE cps_d (pid BIGINT NOT NULL, beaconid INT NOT NULL, rssi INT NOT NULL,"
                        " UNIQUE KEY uk_cps_d_point_beacon (pid, beaconid), KEY idx_cps_d_beacon (beaconid));"
                        "CREATE TABLE cps_point (tagid INT NOT NULL, beaconid INT NOT NULL, rssi INT NOT NULL,"
                        " UNIQUE KEY uk_cps_point_tag_beacon (tagid, beaconid));"
                        "INSERT INTO cps_d VALUES (1, 7, 40), (1, 8, 41), (2, 7, 50);"
                        "INSERT INTO cps_point VALUES (9, 7, 45), (9, 8, 46);");
  ASSERT_EQ(old.exit_code, 0) << old.err;
  // The first round has to add the primary keys, the second has to accept that they are there.
  for (int round = 0; round < 2; ++round) {
    auto schema = client.Run(name, "", test::SourceDir() + "/db/schema.sql");
    ASSERT_EQ(schema.exit_code, 0) << "round " << round << ": " << schema.err;
  }
  // GROUP_CONCAT over no rows is NULL, which IFNULL turns into "-". A failure lists the tables by
  // name instead. BASE TABLE leaves views out, as they can't have a key.
  auto without = client.Run(name,
                            "SELECT IFNULL(GROUP_CONCAT(t.table_name ORDER BY t.table_name), '-') "
                            "FROM information_schema.tables t WHERE t.table_schema = DATABASE() "
                            "AND t.table_type = 'BASE TABLE' AND NOT EXISTS (SELECT 1 FROM "
                            "information_schema.table_constraints c WHERE c.table_schema = t.table_schema "
                            "AND c.table_name = t.table_name AND c.constraint_type = 'PRIMARY KEY')");
  ASSERT_EQ(without.exit_code, 0) << without.err;
  EXPECT_EQ(without.out, "-\n") << "tables without a primary key";
  auto keys = client.Run(name,
                         "SELECT table_name, GROUP_CONCAT(column_name ORDER BY seq_in_index) "
                         "FROM information_schema.statistics WHERE table_schema = DATABASE() "
                         "AND table_name IN ('cps_d', 'cps_point') AND index_name = 'PRIMARY' "
                         "GROUP BY table_name ORDER BY table_name");
  // Columns are listed by their position in the key, so the order is checked too: pid before
  // beaconid, tagid before beaconid.
  EXPECT_EQ(keys.out, "cps_d\tpid,beaconid\ncps_point\ttagid,beaconid\n");
  auto upsert = client.Run(name,
                           "INSERT INTO cps_d (pid, beaconid, rssi) VALUES (1, 7, 60) ON DUPLICATE KEY UPDATE rssi = 60;"
                           "INSERT INTO cps_point (tagid, beaconid, rssi) VALUES (9, 8, 66) "
                           "ON DUPLICATE KEY UPDATE rssi = 66;"
                           "SELECT GROUP_CONCAT(CONCAT(pid, ':', beaconid, '=', rssi) ORDER BY pid, beaconid) FROM cps_d;"
                           "SELECT GROUP_CONCAT(CONCAT(tagid, ':', beaconid, '=', rssi) ORDER BY beaconid) FROM cps_point");
  ASSERT_EQ(upsert.exit_code, 0) << upsert.err;
  // The upserts change 40 to 60 and 46 to 66 in place, and the other three rows keep their values.
  // Had the keys not matched, there would be additional entries for 1:7 and 9:8.
  EXPECT_EQ(upsert.out, "1:7=60,1:8=41,2:7=50\n9:7=45,9:8=66\n");
  client.Run("", "DROP DATABASE " + name);
}

}  // namespace
}  // namespace rd
