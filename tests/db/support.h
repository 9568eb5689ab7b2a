// A private database on the test server for one test, dropped afterwards.
#pragma once

#include <memory>
#include <string>

#include "db/engine.h"
#include "support/support.h"

namespace rd::test {

class TestDatabase {
 public:
  // A new empty database, or nullptr when no test server is configured.
  static std::unique_ptr<TestDatabase> Create(db::Catalogue::Options catalogue = {});
  ~TestDatabase();

  db::Engine& engine() { return *engine_; }
  const db::ConnectOptions& options() const { return options_; }
  // Runs one statement without arguments; fails the test on error.
  void Exec(const std::string& sql);
  // Loads an SQL file (several statements) with the command-line client.
  void LoadFile(const std::string& path);
  // Loads db/schema.sql and db/demo.sql.
  void LoadSchemaAndDemo();
  // An engine of its own on the same database (different catalogue options).
  std::unique_ptr<db::Engine> NewEngine(db::Catalogue::Options catalogue, std::size_t max_open = 1000);

 private:
  db::ConnectOptions options_;
  db::ConnectOptions admin_;
  std::unique_ptr<db::Engine> engine_;
};

}  // namespace rd::test

// Skips the test when there is no test database server.
#define RD_REQUIRE_DB(var, ...)                                              \
  auto var = ::rd::test::TestDatabase::Create(__VA_ARGS__);                 \
  if (!var) GTEST_SKIP() << "no test database server (run ./test.sh)"
