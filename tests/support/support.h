// Test support shared by the test executables.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace rd::test {

// A private directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory, ending in "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);

// The built executable under test.
std::string BinaryPath();
// The checkout the tests were built from (its db/, scripts/ and test data).
std::string SourceDir();

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `program args...` to completion (killed after `timeout`), with
// standard input from `stdin_path` (default /dev/null).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20),
                         const std::string& stdin_path = "/dev/null");

// A child process left running in the background; killed on destruction.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  int pid() const { return pid_; }
  // Sends a signal; Wait collects the exit. Returns the result once the child ended.
  void Signal(int sig);
  std::optional<ProcessResult> Wait(std::chrono::milliseconds timeout);
  // What the child printed so far.
  std::string Out() const;
  std::string Err() const;

 private:
  int pid_ = -1;
  std::string out_path_, err_path_;
  std::optional<ProcessResult> done_;
  TempDir dir_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// True when something accepts TCP connections on 127.0.0.1:port.
bool PortOpen(int port);
// Waits until PortOpen(port) or the timeout passes.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// The test database server from the environment (set by test.sh):
// RATIOND_TEST_DB_HOST (host:port), RATIOND_TEST_DB_USER,
// RATIOND_TEST_DB_PASSWORD, RATIOND_TEST_DB_SOCKET. nullopt when unset.
struct DbServer {
  std::string host;
  std::string user;
  std::string password;
  std::string socket;
};
std::optional<DbServer> TestDbServer();

}  // namespace rd::test

namespace rd::test {

struct HttpResult {
  int status = 0;  // 0 when no answer came
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // case-insensitive, "" when absent
};

// A TCP connection to 127.0.0.1:port with a 10 s receive time limit; -1
// when it could not be made.
int Connect(int port);

// Sends `request` as it is to 127.0.0.1:port and returns everything the
// server wrote back until it closed the connection (10 s read timeout);
// "" when nothing could connect.
std::string RawExchange(int port, const std::string& request);

// One HTTP/1.1 request to 127.0.0.1:port on a connection of its own.
HttpResult Http(int port, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers = {},
                const std::string& body = "");

}  // namespace rd::test
