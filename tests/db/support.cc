/*
 * Gives tests two kinds of MariaDB: a uniquely named database on the shared server, and a whole
 * server process run through a shell script. TestDatabase keeps two sets of connect options, one
 * to create and drop the database and one that names it for its engines. PrivateServer keeps just
 * a directory and a port, and finds its process again through the pid file and socket in that
 * directory. Start must come before CreateUser, and CreateUser before connecting with Options().
 */
#include "db/support.h"

#include <signal.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace rd::test {

std::unique_ptr<TestDatabase> TestDatabase::Create(db::Catalogue::Options catalogue) {
  auto server = TestDbServer();
  if (!server) return nullptr;
  static std::atomic<int> counter{0};
  auto db = std::unique_ptr<TestDatabase>(new TestDatabase);
  auto admin = db::MakeConnectOptions(server->user, server->password, server->host, "", false);
  EXPECT_TRUE(admin.ok());
  db->admin_ = *admin;
  // The pid keeps test processes running side by side apart, the counter the databases within one
  // process: process 4711 makes rd_t4711_0, then rd_t4711_1.
  const std::string name = "rd_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  {
    auto conn = db::Connection::Open(db->admin_);
    EXPECT_TRUE(conn.ok()) << conn.status().message();
    if (!conn.ok()) return nullptr;
    auto r = (*conn)->Exec("CREATE DATABASE " + name + " CHARACTER SET utf8mb4", {});
    EXPECT_TRUE(r.ok()) << r.status().message();
  }
  db->options_ = db->admin_;
  db->options_.database = name;
  auto engine = db::Engine::SQLInit({db->options_, 1000, 10, std::move(catalogue)});
  EXPECT_TRUE(engine.ok());
  db->engine_ = std::move(*engine);
  return db;
}

// The engine is destroyed before the drop, so nothing it owns still uses the database. A failed
// connect or drop goes unreported.
TestDatabase::~TestDatabase() {
  engine_.reset();
  auto conn = db::Connection::Open(admin_);
  if (conn.ok()) (*conn)->Exec("DROP DATABASE IF EXISTS " + options_.database, {});
}

// The ASSERT returns from this function alone: the calling test runs on with the failure recorded.
void TestDatabase::Exec(const std::string& sql) {
  auto r = engine_->executor().Exec(sql, {});
  ASSERT_TRUE(r.ok()) << sql << ": " << r.status().message();
}

void TestDatabase::LoadFile(const std::string& path) {
  ::setenv("MYSQL_PWD", options_.password.c_str(), 1);
  // The file becomes the client's standard input; --no-defaults keeps the machine's option files
  // from changing the run.
  auto r = RunProcess("mariadb",
                      {"--no-defaults", "-h", options_.host, "-P", std::to_string(options_.port), "-u",
                       options_.user, options_.database},
                      std::chrono::seconds(60), path);
  ::unsetenv("MYSQL_PWD");
  ASSERT_EQ(r.exit_code, 0) << path << ": " << r.err;
}

void TestDatabase::LoadSchemaAndDemo() {
  LoadFile(test::SourceDir() + "/db/schema.sql");
  LoadFile(test::SourceDir() + "/db/demo.sql");
}

// Gives nullptr without failing the test when the engine cannot be made, so the caller must check.
// The database is dropped with this object, which should therefore outlive the engine.
std::unique_ptr<db::Engine> TestDatabase::NewEngine(db::Catalogue::Options catalogue,
                                                     std::size_t max_open) {
  auto engine = db::Engine::SQLInit({options_, max_open, 10, std::move(catalogue)});
  return engine.ok() ? std::move(*engine) : nullptr;
}

// The port is picked once and kept over Stop and Start, so options taken earlier still reach the
// restarted server.
PrivateServer::PrivateServer() : port_(FreePort()) {}

PrivateServer::~PrivateServer() { Stop(); }

namespace {
std::string ServerScript() { return test::SourceDir() + "/scripts/db-server.sh"; }
}  // namespace

bool PrivateServer::Start() {
  auto r = RunProcess(ServerScript(), {"start", dir_.path(), std::to_string(port_)}, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0;
}

// The destructor calls this too, so it may run on a server already stopped or never started; the
// script's result is not looked at.
void PrivateServer::Stop() {
  Resume();  // a frozen server would not hear the stop
  RunProcess(ServerScript(), {"stop", dir_.path()}, std::chrono::seconds(60));
}

namespace {
// `dir` must end in a slash. The pid is read on each call because a restart changes it; an empty
// text is refused first, as std::stol would throw on it.
bool SignalServer(const std::string& dir, int sig) {
  const std::string pid = ReadFile(dir + "mariadb.pid");
  if (pid.empty()) return false;
  return ::kill(static_cast<pid_t>(std::stol(pid)), sig) == 0;
}
}  // namespace

// Whether every thread of the process is stopped. kill(2) returns before
// they are: a thread running on another core may still answer meanwhile.
static bool AllThreadsStopped(const std::string& pid) {
  std::error_code ec;
  // Stays false when the process is gone and the loop sees no task, so "no threads" does not count
  // as "all stopped".
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
    const std::string stat = ReadFile(task.path().string() + "/stat");
    // The state follows the command name, which may itself hold ')' and spaces, so the last ')'
    // counts: in "42 (a) b) T 1" it is at index 8 and the state at index 10.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    const char state = stat[paren + 2];
    if (state != 'T' && state != 't') return false;
    any = true;
  }
  return any;
}

bool PrivateServer::Pause() {
  if (!SignalServer(dir_.path(), SIGSTOP)) return false;
  // Unlike std::stol, the /proc path cannot bear a trailing newline.
  std::string pid = ReadFile(dir_.path() + "mariadb.pid");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  // Up to 500 looks 10 ms apart, so about 5 s before giving up.
  for (int i = 0; i < 500; ++i) {
    if (AllThreadsStopped(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
// SIGCONT leaves a running process as it is, so Stop can call this without knowing whether the
// server is paused.
bool PrivateServer::Resume() { return SignalServer(dir_.path(), SIGCONT); }

bool PrivateServer::RootClient(const std::vector<std::string>& args, const std::string& stdin_path) {
  std::vector<std::string> all = {"--no-defaults", "--socket=" + dir_.path() + "mariadb.sock", "-uroot"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = RunProcess("mariadb", all, std::chrono::seconds(60), stdin_path);
  EXPECT_EQ(r.exit_code, 0) << stdin_path << ": " << r.err;
  return r.exit_code == 0;
}

bool PrivateServer::CreateUser(const std::string& database) {
  WriteFile(dir_.path() + "setup.sql",
            "CREATE USER IF NOT EXISTS 'pool'@'127.0.0.1' IDENTIFIED BY 'pw';"
            "GRANT ALL ON *.* TO 'pool'@'127.0.0.1';"
            "CREATE USER IF NOT EXISTS 'pool'@'localhost' IDENTIFIED BY 'pw';"
            "GRANT ALL ON *.* TO 'pool'@'localhost';"
            "CREATE DATABASE `" + database + "` CHARACTER SET utf8mb4;");
  return RootClient({}, dir_.path() + "setup.sql");
}

bool PrivateServer::LoadFile(const std::string& path, const std::string& database) {
  return RootClient({database}, path);
}

// Each step needs the one before it; && stops at the first failure.
bool PrivateServer::StartWithDemo(const std::string& database) {
  const std::string source = test::SourceDir();
  return Start() && CreateUser(database) && LoadFile(source + "/db/schema.sql", database) &&
         LoadFile(source + "/db/demo.sql", database);
}

std::string PrivateServer::SocketPath() const { return dir_.path() + "mariadb.sock"; }

// User and password must match the SQL in CreateUser; the host stays at the default of
// ConnectOptions.
db::ConnectOptions PrivateServer::Options(const std::string& database) const {
  db::ConnectOptions o;
  o.port = static_cast<unsigned>(port_);
  o.user = "pool";
  o.password = "pw";
  o.database = database;
  return o;
}

}  // namespace rd::test
