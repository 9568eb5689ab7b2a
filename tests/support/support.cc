#include "support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace rd::test {

TempDir::TempDir() {
  char tmpl[] = "/tmp/rationd-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(tmpl) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string BinaryPath() { return RATIOND_BINARY; }

namespace {

int Spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& out_path, const std::string& err_path,
          const std::string& in_path = "/dev/null") {
  int pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

std::optional<int> Reap(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    int r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout, const std::string& stdin_path) {
  TempDir dir;
  std::string out = dir.path() + "out", err = dir.path() + "err";
  ProcessResult result;
  int pid = Spawn(program, args, out, err, stdin_path);
  auto code = Reap(pid, timeout);
  if (!code) {
    ::kill(pid, SIGKILL);
    Reap(pid, std::chrono::seconds(5));
    result.timed_out = true;
  } else {
    result.exit_code = *code;
  }
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

Background::Background(const std::string& program, const std::vector<std::string>& args) {
  out_path_ = dir_.path() + "out";
  err_path_ = dir_.path() + "err";
  pid_ = Spawn(program, args, out_path_, err_path_);
}

Background::~Background() {
  if (!done_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Reap(pid_, std::chrono::seconds(5));
  }
}

void Background::Signal(int sig) {
  if (!done_) ::kill(pid_, sig);
}

std::optional<ProcessResult> Background::Wait(std::chrono::milliseconds timeout) {
  if (done_) return done_;
  auto code = Reap(pid_, timeout);
  if (!code) return std::nullopt;
  ProcessResult r;
  r.exit_code = *code;
  r.out = ReadFile(out_path_);
  r.err = ReadFile(err_path_);
  done_ = r;
  return done_;
}

std::string Background::Out() const { return ReadFile(out_path_); }
std::string Background::Err() const { return ReadFile(err_path_); }

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool PortOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (PortOpen(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<DbServer> TestDbServer() {
  const char* host = std::getenv("RATIOND_TEST_DB_HOST");
  if (!host || !*host) return std::nullopt;
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  return DbServer{host, env("RATIOND_TEST_DB_USER"), env("RATIOND_TEST_DB_PASSWORD"),
                  env("RATIOND_TEST_DB_SOCKET")};
}

}  // namespace rd::test
