// The catalogue check against the demo catalogue and statements at fault.
#include <gtest/gtest.h>

#include "api/fixture.h"
#include "sqlcheck/sqlcheck.h"

namespace rd::api {
namespace {

// Adds nothing to ApiFixture; it gives these tests a suite name of their own.
class SqlCheck : public test::ApiFixture {};

TEST_F(SqlCheck, PassesTheDemoAndNamesEveryFault) {
  // The check works on a database connection, not through the HTTP service, so the test opens one
  // to the same test database.
  auto conn = db::Connection::Open(db_->options());
  ASSERT_TRUE(conn.ok()) << conn.status().message();
  auto demo = sqlcheck::CheckCatalogue(**conn);
  ASSERT_TRUE(demo.ok()) << demo.status().message();
  // Has to hold before the rows below are added, so that each fault found later comes from one of
  // them.
  EXPECT_TRUE(demo->empty()) << "the demo catalogue has faults: " << ::testing::PrintToString(*demo);

  AddSql("z_semicolon", "SELECT 1; SELECT 2", "");
  AddSql("z_syntax", "SELEC 1", "");
  AddSql("z_count", "SELECT ? + ?", "a");
  // Must pass: the question mark inside quotes is text, which leaves one placeholder for the one
  // parameter.
  AddSql("z_quoted_mark", "SELECT '?' AS q, ? AS v", " v ");
  // The same bad statement as z_syntax but disabled, so it must not be reported.
  db_->Exec("INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES ('z_disabled', 'SELEC 1', '', 0)");
  auto faults = sqlcheck::CheckCatalogue(**conn);
  ASSERT_TRUE(faults.ok());
  // Five rows were added and three are at fault. The faults come ordered by name, not by
  // insertion: z_count precedes z_semicolon.
  ASSERT_EQ(faults->size(), 3u) << ::testing::PrintToString(*faults);
  EXPECT_EQ((*faults)[0], "z_count: 2 placeholders, 1 parameters in its list \"a\"");
  EXPECT_EQ((*faults)[1], "z_semicolon: holds \";\" (refused before it would run)");
  // Compared up to the error number, since the rest of the message is the database server's own
  // wording.
  EXPECT_EQ((*faults)[2].rfind("z_syntax: does not prepare: Error 1064", 0), 0u) << (*faults)[2];
}

// Roles mode: the demo gives every statement to a role; a statement given
// to none and a row naming no statement (also by letter case) are named.
TEST_F(SqlCheck, RolesModeNamesStatementsNoRoleMayRunAndRowsWithoutAStatement) {
  auto conn = db::Connection::Open(db_->options());
  ASSERT_TRUE(conn.ok()) << conn.status().message();
  db_->LoadFile(test::SourceDir() + "/db/demo-roles.sql");
  auto demo = sqlcheck::CheckRoles(**conn);
  ASSERT_TRUE(demo.ok()) << demo.status().message();
  EXPECT_TRUE(demo->empty()) << ::testing::PrintToString(*demo);

  AddSql("z_ungiven", "SELECT 1", "");
  // No role is given this one either, but a disabled statement is not reported.
  db_->Exec("INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES ('z_disabled', 'SELECT 1', '', 0)");
  db_->Exec("INSERT INTO apisql_role (sqlname, roleid) VALUES ('z_gone', 2), ('GETUSERLIST', 2)");
  auto faults = sqlcheck::CheckRoles(**conn);
  ASSERT_TRUE(faults.ok()) << faults.status().message();
  // The order is part of the check: statements without a role first, then the rows that name no
  // statement.
  EXPECT_EQ(*faults, (std::vector<std::string>{"z_ungiven: no role may run it (no apisql_role row)",
                                               "apisql_role (GETUSERLIST, 2): names no statement",
                                               "apisql_role (z_gone, 2): names no statement"}));
}

}  // namespace
}  // namespace rd::api
