/*
 * Serves HTTP/1.1 on a loopback port so that client code can be tested against scripted answers.
 * One thread accepts connections and hands each to a thread of its own, which reads a single
 * request, records it, takes the answer queued for its path, sends that and closes the socket. The
 * request log, the answer queues, the thread list and the stop flag are shared under mu_.
 * Destruction raises the flag, wakes threads held in a delayed or silent answer, and joins the
 * acceptor before the connection threads.
 */
#include "platform/fake_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace rd::test {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a client that has already hung up into an error return;
    // otherwise SIGPIPE could end the whole test process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string FakeRequest::FormField(const std::string& name) const {
  // Matches only a part whose header block ends right after the name, so one that also carries a
  // filename or its own Content-Type is not found.
  const std::string marker = "name=\"" + name + "\"\r\n\r\n";
  auto start = body.find(marker);
  if (start == std::string::npos) return "";
  start += marker.size();
  auto end = body.find("\r\n--", start);
  return body.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

FakePlatform::FakePlatform() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below; tests running
  // side by side then do not collide.
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakePlatform::~FakePlatform() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  // Only the acceptor adds to connections_, so the list is final once this join returns.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The threads are joined from a local list without holding mu_, because Serve needs that lock
    // to finish.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
}

std::string FakePlatform::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakePlatform::Answer(const std::string& path, std::vector<FakeAnswer> answers) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[path] = std::deque<FakeAnswer>(answers.begin(), answers.end());
}

std::vector<FakeRequest> FakePlatform::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<FakeRequest> out;
  for (const auto& r : requests_) {
    if (path.empty() || r.path == path) out.push_back(r);
  }
  return out;
}

void FakePlatform::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Queued answers stay as they are; only the log is emptied.
  requests_.clear();
}

void FakePlatform::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit bounds how long a raised stopping_ can go unnoticed.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FakePlatform::Serve(int fd) {
  std::string data;
  char buf[8192];
  size_t header_end = std::string::npos;
  size_t length = 0;
  for (;;) {
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        const std::string head = Lower(data.substr(0, header_end));
        auto cl = head.find("content-length:");
        if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
      }
    }
    // With header_end at 100 and a length of 20, reading goes on until 124 bytes are in, the 4
    // being the blank line's "\r\n\r\n". Without a Content-Length the body counts as empty.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + length) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    data.append(buf, static_cast<size_t>(n));
  }

  FakeRequest request;
  const std::string line = data.substr(0, data.find("\r\n"));
  request.method = line.substr(0, line.find(' '));
  const auto path_start = line.find(' ') + 1;
  request.path = line.substr(path_start, line.find(' ', path_start) - path_start);
  if (auto q = request.path.find('?'); q != std::string::npos) {
    request.query = request.path.substr(q + 1);
    request.path.resize(q);
  }
  const std::string head = data.substr(0, header_end);
  // Lowercasing keeps the length, so offsets found in lower also hold in head, whose original case
  // is kept for the value.
  const std::string lower = Lower(head);
  if (auto ct = lower.find("\r\ncontent-type:"); ct != std::string::npos) {
    auto start = ct + 15;
    while (start < head.size() && head[start] == ' ') ++start;
    request.content_type = head.substr(start, head.find("\r\n", start) - start);
  }
  request.body = data.substr(header_end + 4, length);

  FakeAnswer answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before anything is sent, so a client holding its answer can rely on Requests()
    // listing the request.
    requests_.push_back(request);
    auto it = answers_.find(request.path);
    if (it != answers_.end() && !it->second.empty()) {
      answer = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
  }
  if (answer.silent) {
    std::unique_lock<std::mutex> lock(mu_);
    stopped_cv_.wait(lock, [this] { return stopping_; });
    ::close(fd);
    return;
  }
  if (answer.delay.count() > 0) {
    std::unique_lock<std::mutex> lock(mu_);
    // A timed wait instead of a sleep lets destruction cut the delay short; the answer is still
    // sent afterwards.
    stopped_cv_.wait_for(lock, answer.delay, [this] { return stopping_; });
  }
  const std::string length_field =
      answer.unannounced ? "" : "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  WriteAll(fd, "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Type: " + answer.content_type + "\r\n" +
                   length_field + "Connection: close\r\n\r\n" + answer.body);
  ::close(fd);
}

}  // namespace rd::test
