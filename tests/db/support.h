// Databases for tests: a private database on the shared test server for one
// test, dropped afterwards, and a whole server of a test's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// A MariaDB server of the test's own (scripts/db-server.sh) in a private
// directory, for tests that stop and start the server: the shared test
// server must never be restarted under the tests running beside them.
// Stopped and removed on destruction.
class PrivateServer {
 public:
  PrivateServer();
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // Creates the data directory the first time and waits until the server
  // answers; fails the test on error.
  bool Start();
  // Stops the server and waits until it has exited.
  void Stop();
  // Freezes the server (SIGSTOP) and lets it go on (SIGCONT): connections
  // stay open and nothing on them is answered meanwhile.
  bool Pause();
  bool Resume();
  // The password user of Options() on 127.0.0.1 with an empty database of
  // that name; fails the test on error.
  bool CreateUser(const std::string& database = "pooldb");
  // Runs an SQL file (several statements) as root in `database`.
  bool LoadFile(const std::string& path, const std::string& database);
  // Start, CreateUser(database), then db/schema.sql and db/demo.sql in it.
  bool StartWithDemo(const std::string& database);
  // The server's Unix socket (CreateUser's user may connect through it too).
  std::string SocketPath() const;
  // Connects as the user CreateUser made, to `database`.
  db::ConnectOptions Options(const std::string& database = "pooldb") const;

 private:
  bool RootClient(const std::vector<std::string>& args, const std::string& stdin_path);
  TempDir dir_;
  int port_;
};

}  // namespace rd::test

// Skips the test when there is no test database server.
#define RD_REQUIRE_DB(var, ...)                                              \
  auto var = ::rd::test::TestDatabase::Create(__VA_ARGS__);                 \
  if (!var) GTEST_SKIP() << "no test database server (run ./test.sh)"
