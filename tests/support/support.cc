/*
 * Helpers for tests that start programs and talk to servers on 127.0.0.1. Spawn and Reap are the
 * base of both RunProcess, which blocks until the child ends or is killed, and Background, which
 * leaves it running. Child output goes to files in a TempDir instead of pipes, so a child that
 * prints a lot can't block on an unread pipe. On the network side, Http builds the request text
 * and parses the answer, while RawExchange moves the bytes over a socket from Connect.
 */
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
  // With an error_code a failed removal is ignored; the throwing overload would end the process
  // from inside a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that can't be opened reads as "", the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// A final newline adds no empty line: "a\nb\n" gives two lines. A '\r' before the newline stays in
// the line.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// Returns at once with the child's pid, which the caller must pass to Reap. The child gets its own
// process group, so a signal sent to the test's group, such as Ctrl-C, doesn't reach it. If the
// program can't be executed, the child exits with 127, and that arrives as an ordinary exit code.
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
    // The pointers borrow from `program` and `args`; execvp needs the program name first and a
    // null pointer last.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Polls every 5 ms. nullopt means the child was still running at the deadline; -1 means a signal
// ended it or waitpid failed. Once a status is returned the pid is used up and may be given to
// another process, so it must not be waited for or signalled again.
std::optional<int> Reap(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    int r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    // Tested after waitpid, so even a zero timeout notices a child that has already ended.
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
    // Collects the killed child so that no zombie stays behind. Its status is dropped: exit_code
    // keeps its default -1, and whatever was printed before the kill is still read below.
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
  // The child is killed and collected before dir_ is destroyed, as members go after this body, so
  // it no longer writes there during the removal.
  if (!done_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Reap(pid_, std::chrono::seconds(5));
  }
}

void Background::Signal(int sig) {
  if (!done_) ::kill(pid_, sig);
}

// After a timeout the child keeps running and Wait may be called again. The first result is kept
// in done_ because a child can be collected only once; done_ also stops Signal and the destructor
// from using the old pid.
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
  // Port 0 lets the kernel choose a free port; getsockname then writes the choice back into addr.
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

// Unlike Reap, a zero timeout returns false without a single try. Each successful probe is a real
// connection that the server sees open and close.
bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (PortOpen(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Only the host decides: unset or empty gives nullopt, while the other variables become "" when
// unset.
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

#include <strings.h>
#include <sys/time.h>

namespace rd::test {

std::string HttpResult::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // The limit holds for each recv, not for the whole exchange, so a server that keeps sending can
  // take longer.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string RawExchange(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process. send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early on an oversized request
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is the server's close and a negative value an error or the time limit; both keep what has
    // arrived.
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return raw;
}

// "Connection: close" asks the server to end the connection, which is what ends RawExchange's read
// loop. An answer without a complete head or an HTTP/1.1 status line leaves status at 0.
HttpResult Http(int port, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers,
                const std::string& body) {
  HttpResult result;
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  const std::string raw = RawExchange(port, request);
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return result;
  // atoi stops at the space after the code: "HTTP/1.1 404 Not Found" gives 404.
  result.status = std::atoi(raw.c_str() + 9);
  size_t pos = raw.find("\r\n") + 2;
  while (pos < head_end) {
    // Always found, since the last header line ends at head_end. With no headers, pos already
    // starts past head_end and the loop is skipped.
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      result.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = eol + 2;
  }
  result.body = raw.substr(head_end + 4);
  return result;
}

}  // namespace rd::test
