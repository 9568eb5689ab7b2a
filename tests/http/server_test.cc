#include "http/server.h"

#include "http/handler.h"
#include "http/router.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "support/support.h"

namespace rd::http {
namespace {

std::string GetWithHeader(size_t header_bytes) {
  return "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX-Big: " + std::string(header_bytes, 'a') +
         "\r\n\r\n";
}

// Sends GET `path` on a kept-alive connection and reads the answer up to
// `until` in its body.
std::string KeptAliveExchange(int fd, const std::string& path, const std::string& until) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::string();
  }
  std::string answer;
  char buf[4096];
  while (answer.find(until) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  return answer;
}

// Whether the server closed the connection (without waiting).
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

class RunningServer {
 public:
  explicit RunningServer(ListenerOptions o) {
    thread_ = std::thread([this, o] { result_ = server_.Serve(o); });
  }
  ~RunningServer() { Stop(); }
  Status Stop() {
    server_.Shutdown(std::chrono::seconds(1));
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  Server server_;
  Status result_;
  std::thread thread_;
};

TEST(Server, PlainListenerAnswersAndEnforcesTheHeaderBlockLimit) {
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 2;
  RunningServer server(o);
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));

  EXPECT_NE(test::RawExchange(o.http_port, GetWithHeader(10)).find("HTTP/1.1 404"), std::string::npos);
  // Just under 1 MiB of header block is still a request; over it is refused.
  EXPECT_NE(test::RawExchange(o.http_port, GetWithHeader(1000000)).find("HTTP/1.1 404"), std::string::npos);
  EXPECT_EQ(test::RawExchange(o.http_port, GetWithHeader(1100000)).find("HTTP/1.1 404"), std::string::npos);
  // The server keeps serving after refusing.
  EXPECT_NE(test::RawExchange(o.http_port, GetWithHeader(10)).find("HTTP/1.1 404"), std::string::npos);
  EXPECT_TRUE(server.Stop().ok());
  EXPECT_FALSE(test::PortOpen(o.http_port));
}

TEST(Server, PortInUseIsReportedAtOnce) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  ListenerOptions o;
  o.http_port = port;
  o.threads = 1;
  Server server;
  Status s = server.Serve(o);
  ::close(fd);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("listen tcp :" + std::to_string(port)), std::string::npos) << s.message();
}

TEST(Server, MissingCertificateIsReportedAtOnce) {
  test::TempDir dir;
  ListenerOptions o;
  o.mode = 1;
  o.https_port = test::FreePort();
  o.crt_path = dir.path() + "missing.crt";
  o.key_path = dir.path() + "missing.key";
  Server server;
  Status s = server.Serve(o);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("missing.crt"), std::string::npos) << s.message();
}

TEST(Server, ShutdownBeforeServeReturnsPromptly) {
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 1;
  Server server;
  server.Shutdown(std::chrono::seconds(10));
  EXPECT_TRUE(server.Serve(o).ok());
}

// Connections keep arriving while the listener stops: it stops accepting
// without racing the accepts in progress, and its port is free afterwards.
TEST(Server, StopsWhileClientsKeepConnecting) {
  for (int round = 0; round < 5; ++round) {
    ListenerOptions o;
    o.http_port = test::FreePort();
    o.threads = 2;
    Server server;
    Status served;
    std::thread serve([&] { served = server.Serve(o); });
    ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c) {
      clients.emplace_back([&] {
        while (!stop) {
          const std::string reply =
              test::RawExchange(o.http_port, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
          if (reply.find("HTTP/1.1 404") != std::string::npos) ++answered;
        }
      });
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered.load() < 20 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(answered.load(), 20) << "the listener stopped answering before it was stopped";
    server.Shutdown(std::chrono::milliseconds(500));
    serve.join();
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_TRUE(served.ok()) << served.message();
    EXPECT_FALSE(test::PortOpen(o.http_port));
  }
}

// A handler that sleeps `ms` on the database lane before answering 200 "done".
std::shared_ptr<const RequestHandler> SlowHandler(int ms, std::shared_ptr<std::atomic<int>> entered) {
  return std::make_shared<const RequestHandler>(RequestHandler{
      [ms, entered](const restinio::request_handle_t& req, const std::shared_ptr<Listening>& listening) {
        // Like the router's tasks it holds the Listening, which keeps what
        // the connection needs should it outlive the listener.
        listening->lane(0).Submit([ms, entered, req = restinio::request_handle_t(req), listening](bool) mutable {
          ++*entered;
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          req->create_response().set_body("done").done();
          req.reset();
        });
        return restinio::request_accepted();
      },
      {}});
}

// A router with GET /slow (a handler that counts itself in and sleeps
// `slow_ms` before answering "done") and GET /quick (answers "quick").
std::shared_ptr<Router> SlowAndQuick(std::shared_ptr<std::atomic<int>> entered, int slow_ms) {
  auto router = std::make_shared<Router>(Mode::kRelease);
  router->Get("/slow", [entered, slow_ms](Context& c) {
    ++*entered;
    std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    c.Write(200, "text/plain", "done");
  });
  router->Get("/quick", [](Context& c) { c.Write(200, "text/plain", "quick"); });
  return router;
}

// With the only database worker held, the listener's threads still answer
// the requests that need none.
TEST(Server, InlineRoutesAnswerWhileEveryWorkerWaits) {
  auto entered = std::make_shared<std::atomic<int>>(0);
  auto router = SlowAndQuick(entered, 1500);
  router->RunInline("/quick");
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 1;
  Server server(HandlerFor(router));
  std::thread serve([&] { server.Serve(o); });
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));
  std::string slow;
  std::thread client([&] {
    slow = test::RawExchange(o.http_port, "GET /slow HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  });
  while (entered->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  const std::string quick =
      test::RawExchange(o.http_port, "GET /quick HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_NE(quick.find("quick"), std::string::npos) << quick;
  client.join();
  EXPECT_NE(slow.find("done"), std::string::npos) << slow;
  server.Shutdown(std::chrono::seconds(5));
  serve.join();
}

TEST(Server, ShutdownLetsRequestsInFlightFinish) {
  auto entered = std::make_shared<std::atomic<int>>(0);
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 2;
  Server server(SlowHandler(800, entered));
  Status served;
  std::thread serve([&] { served = server.Serve(o); });
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));

  std::string reply;
  std::thread client([&] {
    reply = test::RawExchange(o.http_port, "GET /slow HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  });
  while (entered->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.Shutdown(std::chrono::seconds(10));
  // New connections are refused while the request in flight finishes.
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !test::PortOpen(o.http_port);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  client.join();
  serve.join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(served.ok()) << served.message();
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
  EXPECT_NE(reply.find("done"), std::string::npos) << reply;
}

TEST(Server, ShutdownStopsWaitingAfterTheGracePeriod) {
  auto entered = std::make_shared<std::atomic<int>>(0);
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 1;
  auto server = std::make_unique<Server>(SlowHandler(3000, entered));
  std::thread serve([&] { server->Serve(o); });
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));
  std::thread client([&] { test::RawExchange(o.http_port, "GET /slow HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"); });
  while (entered->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  server->Shutdown(std::chrono::milliseconds(300));
  serve.join();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::milliseconds(2500)) << "Serve waited for the whole handler";
  server.reset();  // the handler's thread still holds what it needs
  client.join();
}

// A kept-alive connection (a proxy's) that brings a request while the
// listener drains gets its answer, which closes the connection: the client
// sends its next request elsewhere instead of into a socket about to close.
TEST(Server, DrainAnswersKeptAliveConnectionsAndClosesThem) {
  auto entered = std::make_shared<std::atomic<int>>(0);
  auto router = SlowAndQuick(entered, 600);
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 2;
  Server server(HandlerFor(router));
  Status served;
  std::thread serve([&] { served = server.Serve(o); });
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));

  // One kept-alive connection; an answer is read up to its body "quick".
  const int fd = test::Connect(o.http_port);
  ASSERT_GE(fd, 0);
  auto exchange = [fd] { return KeptAliveExchange(fd, "/quick", "quick"); };
  const std::string before = exchange();
  EXPECT_NE(before.find("HTTP/1.1 200"), std::string::npos) << before;
  EXPECT_EQ(before.find("Connection: close"), std::string::npos) << before;

  std::string slow;
  std::thread client([&] {
    slow = test::RawExchange(o.http_port, "GET /slow HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  });
  while (entered->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.Shutdown(std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the drain has begun

  const std::string during = exchange();
  EXPECT_NE(during.find("HTTP/1.1 200"), std::string::npos) << during;
  EXPECT_NE(during.find("Connection: close"), std::string::npos) << during;
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the connection is closed after that answer";
  ::close(fd);
  client.join();
  serve.join();
  EXPECT_TRUE(served.ok()) << served.message();
  EXPECT_NE(slow.find("done"), std::string::npos) << slow;
}

// A client that connected and never sent a word is still in the
// connection table when the listener ends; destroying the server afterwards
// must not touch what the io_context owned (ASan: use after free).
TEST(Server, DestroyedWhileAConnectedClientStaysSilent) {
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 1;
  auto server = std::make_unique<Server>();
  Status served;
  std::thread serve([&] { served = server->Serve(o); });
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));
  const int fd = test::Connect(o.http_port);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // accepted and registered
  server->Shutdown(std::chrono::milliseconds(0));
  serve.join();
  EXPECT_TRUE(served.ok()) << served.message();
  server.reset();
  ::close(fd);
}

// Out of file descriptors, the listener cannot accept a waiting client; it
// tries again and answers it once descriptors are free, instead of never
// accepting again.
TEST(Server, AcceptsAgainOnceFileDescriptorsAreFree) {
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 1;
  RunningServer server(o);
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));
  // The probe's connection is over before descriptors run out: the
  // sanitizers' checks of an object being torn down then would need a
  // descriptor of their own (they test memory through a pipe) and report
  // what they cannot check.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
  ASSERT_FALSE(filler.empty());
  // One descriptor for the client; the listener then has none to accept with.
  ::close(filler.back());
  filler.pop_back();
  const int client = test::Connect(o.http_port);
  ASSERT_GE(client, 0);
  const std::string request = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several failed accepts
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);

  std::string answer;
  char buf[4096];
  while (answer.find("404 page not found") == std::string::npos) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(client);
  EXPECT_NE(answer.find("HTTP/1.1 404"), std::string::npos) << "no answer once descriptors were free";
  EXPECT_NE(test::RawExchange(o.http_port, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                .find("HTTP/1.1 404"),
            std::string::npos);
}

// At its limit of open connections the listener closes the one idle
// longest to let a new client in; busy ones and newer idle ones stay.
TEST(Server, AtItsConnectionLimitClosesTheConnectionIdleLongest) {
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 1;
  o.max_connections = 3;
  RunningServer server(o);
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(test::Connect(o.http_port));
    ASSERT_GE(idle.back(), 0);
    // Each one answered once, so they are accepted and in order of idleness.
    EXPECT_NE(KeptAliveExchange(idle.back(), "/x", "404 page not found").find("HTTP/1.1 404"), std::string::npos);
  }
  const std::string answer =
      test::RawExchange(o.http_port, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_NE(answer.find("HTTP/1.1 404"), std::string::npos) << "the fourth client was not let in";
  bool first_closed = false;
  for (int i = 0; i < 100 && !first_closed; ++i) {
    first_closed = ClosedByServer(idle[0]);
    if (!first_closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(first_closed) << "the connection idle longest was not closed";
  EXPECT_FALSE(ClosedByServer(idle[2])) << "the newest idle connection was closed";
  EXPECT_NE(KeptAliveExchange(idle[2], "/x", "404 page not found").find("HTTP/1.1 404"), std::string::npos);
  for (int fd : idle) ::close(fd);
}

// A static file's second answer on a kept-alive connection leaves at once:
// its header block and body go out in separate writes, and the body must
// not wait for the client's delayed acknowledgement of the first (40 ms).
TEST(Server, KeptAliveAnswersDoNotWaitForDelayedAcknowledgements) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "page.html", std::string(20000, 'p') + "END");
  auto router = std::make_shared<Router>(Mode::kRelease);
  router->StaticFile("/page", dir.path() + "page.html");
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 1;
  Server server(HandlerFor(router));
  std::thread serve([&] { server.Serve(o); });
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));
  const int fd = test::Connect(o.http_port);
  ASSERT_GE(fd, 0);
  EXPECT_NE(KeptAliveExchange(fd, "/page", "END").find("HTTP/1.1 200"), std::string::npos);
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string again = KeptAliveExchange(fd, "/page", "END");
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
    EXPECT_NE(again.find("HTTP/1.1 200"), std::string::npos) << again.substr(0, 200);
  }
  EXPECT_LT(fastest, std::chrono::milliseconds(30)) << "every follow-up answer waited for an acknowledgement";
  ::close(fd);
  server.Shutdown(std::chrono::seconds(1));
  serve.join();
}

}  // namespace
}  // namespace rd::http
