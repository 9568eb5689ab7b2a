// The discovery responder: request matching and the choice of address as pure
// functions; then real datagrams, first to one of this host's own addresses,
// then from a network namespace of the test's own behind a veth pair (root
// only; skipped where namespaces cannot be made). Replies are awaited for up
// to 5 s; "no reply" is judged by a marker datagram sent after the one under
// test, whose answer arrives only after any answer to the earlier one.
#include "discovery/mdns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/support.h"

namespace rd::discovery {
namespace {

using namespace std::chrono_literals;

uint32_t Addr(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(::inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return ntohl(a.s_addr);
}

// ---- pure ----------------------------------------------------------------

TEST(DatagramMatches, TwentyByteZeroFilledBuffer) {
  const std::string name = "rd-farm";  // 7 bytes
  const std::string name25(25, 'n');
  struct Case {
    const char* what;
    std::string received;
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {"the name alone", name, name, true},
      {"after 12 other bytes (ends at byte 19)", std::string(12, 'x') + name, name, true},
      {"after 13 other bytes (ends at byte 20)", std::string(13, 'x') + name, name, true},
      {"after 14 other bytes (21 bytes in all)", std::string(14, 'x') + name, name, false},
      {"inside other text", "hello rd-farm!", name, true},
      {"only part of the name", "rd-far", name, false},
      {"a different name", "rd-farn", name, false},
      {"a different case", "RD-FARM", name, false},
      {"empty", "", name, false},
      {"a name of 25 bytes, sent whole", name25, name25, false},
      {"a name of 25 bytes, first 20 sent", name25.substr(0, 20), name25, false},
      {"21 bytes holding the name", name + std::string(14, 'x'), name, false},
      // Bytes not received are zero: a name ending in zeros fits into them.
      {"name with trailing zeros, zeros not sent", "xx", std::string("xx\0\0", 4), true},
      {"bytes after a zero are still searched", std::string("\0rd-farm", 8), name, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DatagramMatches(c.received, c.name), c.matches) << c.what;
  }
}

TEST(SharedLeadingOctets, CountsUntilTheFirstDifference) {
  struct Case {
    const char* a;
    const char* b;
    int shared;
  };
  const Case cases[] = {
      {"192.168.1.20", "172.16.0.9", 0},  {"10.0.0.5", "10.1.2.3", 1},
      {"10.1.2.3", "10.9.2.3", 1},  // later octets equal do not count after a difference
      {"192.168.1.20", "192.168.1.77", 3}, {"192.168.1.20", "192.168.2.20", 2},
      {"192.168.1.20", "192.168.1.20", 4}, {"0.0.0.0", "255.255.255.255", 0},
      {"1.2.3.4", "4.3.2.1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharedLeadingOctets(Addr(c.a), Addr(c.b)), c.shared) << c.a << " " << c.b;
    EXPECT_EQ(SharedLeadingOctets(Addr(c.b), Addr(c.a)), c.shared) << c.b << " " << c.a;
  }
}

TEST(Closest, MostSharedOctetsFirstOnATie) {
  struct Case {
    const char* what;
    std::vector<const char*> local;
    const char* sender;
    std::optional<const char*> answer;
  };
  const Case cases[] = {
      {"same /24", {"192.168.1.20", "10.0.0.5"}, "192.168.1.77", "192.168.1.20"},
      {"one octet beats none", {"192.168.1.20", "10.0.0.5"}, "10.1.2.3", "10.0.0.5"},
      {"no octet shared", {"192.168.1.20", "10.0.0.5"}, "172.16.0.9", std::nullopt},
      {"equally close: the first", {"10.0.0.5", "10.0.0.6"}, "10.0.0.9", "10.0.0.5"},
      {"equally close: the first, other order", {"10.0.0.6", "10.0.0.5"}, "10.0.0.9", "10.0.0.6"},
      {"a later, closer one beats an earlier match", {"10.1.0.1", "10.2.0.1", "10.2.7.1"}, "10.2.7.9",
       "10.2.7.1"},
      {"a later, equally close one does not", {"10.2.0.1", "10.1.0.1", "10.2.9.1"}, "10.2.7.9", "10.2.0.1"},
      {"the sender's own address", {"10.2.7.8", "10.2.7.9"}, "10.2.7.9", "10.2.7.9"},
      {"no candidates", {}, "10.0.0.9", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Candidate> local;
    for (const char* a : c.local) local.push_back({Addr(a)});
    const std::optional<Candidate> got = Closest(Addr(c.sender), local);
    ASSERT_EQ(got.has_value(), c.answer.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->address, Addr(*c.answer)) << c.what;
    }
  }
}

// ---- opening and stopping -------------------------------------------------

TEST(Responder, StartUpFailuresAreValues) {
  for (int64_t port : {int64_t{70000}, int64_t{-1}, int64_t{65536}}) {
    auto r = Responder::Open("rd-farm", port);
    ASSERT_FALSE(r.ok()) << port;
    EXPECT_NE(r.status().message().find(std::to_string(port)), std::string::npos) << r.status().message();
  }

  auto first = Responder::Open("rd-farm", 0);
  ASSERT_TRUE(first.ok()) << first.status().message();
  const uint16_t port = (*first)->port();
  ASSERT_NE(port, 0);
  auto second = Responder::Open("rd-farm", port);
  ASSERT_FALSE(second.ok()) << "a second socket shares port " << port;
  EXPECT_NE(second.status().message().find(std::to_string(port)), std::string::npos)
      << second.status().message();
  EXPECT_NE(second.status().message().find("in use"), std::string::npos) << second.status().message();

  // The same through the start-up form, with the name to be trimmed.
  auto started = StartResponder("  rd-farm  ", port);
  EXPECT_FALSE(started.ok());

  auto empty = Responder::Open("", 0);
  EXPECT_FALSE(empty.ok());
}

TEST(Responder, BlankNameStartsNothing) {
  for (const char* blank : {"", "   ", " \t "}) {
    auto r = StartResponder(blank, 0);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(*r, nullptr) << "'" << blank << "'";
  }
}

TEST(Responder, StopsPromptlyAndFreesThePort) {
  uint16_t port = 0;
  {
    auto r = Responder::Open("rd-farm", 0);
    ASSERT_TRUE(r.ok()) << r.status().message();
    Responder& responder = **r;
    port = responder.port();
    ASSERT_TRUE(responder.Start().ok());
    ASSERT_TRUE(responder.Start().ok());  // a second Start does nothing
    auto stopped = std::async(std::launch::async, [&] {
      responder.Stop();
      responder.Stop();
    });
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "Stop hangs";
    EXPECT_TRUE(responder.Start().ok());  // after Stop: does nothing, must not hang the destructor
  }
  auto again = Responder::Open("rd-farm", port);
  EXPECT_TRUE(again.ok()) << "port " << port << " still held: " << again.status().message();

  // Destroyed without Start, and without Stop.
  auto never_started = Responder::Open("rd-farm", 0);
  ASSERT_TRUE(never_started.ok());
}

// ---- datagrams -------------------------------------------------------------

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Endpoint(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

// Binds a UDP socket to `source` (so the responder sees that sender address);
// "" when it worked, else the reason.
std::string BindTo(const Socket& s, uint32_t source) {
  if (s.fd() < 0) return "no socket";
  const int on = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  const sockaddr_in from = Endpoint(source, 0);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    return std::string("bind: ") + std::strerror(errno);
  }
  return "";
}

// Sends the datagrams in order, then collects replies: up to `first_wait`
// for the first, then until 300 ms pass without one.
std::vector<std::string> Exchange(const Socket& s, const sockaddr_in& to, const std::vector<std::string>& datagrams,
                                  std::chrono::milliseconds first_wait = 5s) {
  for (const std::string& d : datagrams) {
    EXPECT_EQ(::sendto(s.fd(), d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()))
        << std::strerror(errno);
  }
  std::vector<std::string> replies;
  while (true) {
    pollfd p{s.fd(), POLLIN, 0};
    const auto wait = replies.empty() ? first_wait : 300ms;
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
    char buf[256];
    const ssize_t n = ::recv(s.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n >= 0) replies.emplace_back(buf, static_cast<size_t>(n));
  }
  return replies;
}

// The first IPv4 address of an interface that is up and not loopback.
std::optional<uint32_t> SomeLocalAddress() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return std::nullopt;
  std::optional<uint32_t> found;
  for (ifaddrs* a = all; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    found = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
  }
  ::freeifaddrs(all);
  return found;
}

// Datagrams that must get no answer, each checked by a matching marker after it.
std::vector<std::pair<const char*, std::string>> Unanswered(const std::string& name) {
  return {
      {"does not hold the name", "hello-farm-terminal"},
      {"holds the name but is 21 bytes long", name + std::string(21 - name.size(), 'x')},
      {"holds the name split by a space", name.substr(0, 3) + " " + name.substr(3)},
  };
}

// A host sending to one of its own addresses: it shares all four octets
// with that address, so that address is the answer.
TEST(ResponderOnThisHost, AnswersMatchingDatagramsOnly) {
  const std::optional<uint32_t> local = SomeLocalAddress();
  if (!local) GTEST_SKIP() << "this host has no IPv4 address outside loopback";
  const std::string expected = ReplyText(*local);

  auto r = StartResponder("  rd-farm  ", 0);
  ASSERT_TRUE(r.ok()) << r.status().message();
  ASSERT_NE(*r, nullptr);
  const sockaddr_in to = Endpoint(*local, (*r)->port());

  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(BindTo(s, *local), "");

  EXPECT_EQ(Exchange(s, to, {"rd-farm"}), std::vector<std::string>{expected});
  EXPECT_EQ(Exchange(s, to, {std::string(12, '#') + "rd-farm"}), std::vector<std::string>{expected});
  EXPECT_EQ(Exchange(s, to, {std::string("\0\0rd-farm", 9)}), std::vector<std::string>{expected});
  for (const auto& [what, datagram] : Unanswered("rd-farm")) {
    EXPECT_EQ(Exchange(s, to, {datagram, "rd-farm"}), std::vector<std::string>{expected}) << what;
  }

  // A loopback sender shares no octet with any candidate (loopback is not one).
  Socket lo(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(BindTo(lo, INADDR_LOOPBACK), "");
  EXPECT_EQ(Exchange(lo, Endpoint(INADDR_LOOPBACK, (*r)->port()), {"rd-farm"}, 300ms), std::vector<std::string>{})
      << "answered a loopback sender";

  (*r)->Stop();
  EXPECT_EQ(Exchange(s, to, {"rd-farm"}, 300ms), std::vector<std::string>{}) << "answered after Stop";
}

// A network namespace joined to this one by a veth pair: "<prefix>.1/24" on
// this side, "<prefix>.2/24" inside, for each prefix added. Everything made is
// removed by the destructor.
class TestNetwork {
 public:
  // nullptr with the reason when namespaces cannot be made here.
  static std::unique_ptr<TestNetwork> Make(std::string* why_not) {
    if (::geteuid() != 0) {
      *why_not = "network namespaces need root";
      return nullptr;
    }
    static std::atomic<int> serial{0};
    const std::string id = std::to_string(::getpid()) + "n" + std::to_string(serial++);
    auto net = std::unique_ptr<TestNetwork>(new TestNetwork("rd-disc-" + id, "rdd" + id + "a", "rdd" + id + "b"));

    auto made = rd::test::RunProcess("ip", {"netns", "add", net->ns_});
    if (made.exit_code != 0) {
      *why_not = made.exit_code == 127 ? "the ip command is missing"
                                       : "ip netns add failed (" + made.err + made.out + ")";
      return nullptr;
    }
    net->ns_made_ = true;
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"link", "add", net->outside_, "type", "veth", "peer", "name", net->inside_, "netns", net->ns_},
             {"link", "set", net->outside_, "up"},
             {"-n", net->ns_, "link", "set", net->inside_, "up"},
             {"-n", net->ns_, "link", "set", "lo", "up"}}) {
      if (std::string e = net->Ip(step); !e.empty()) {
        *why_not = "making a veth pair failed: " + e;
        return nullptr;
      }
    }
    return net;
  }

  ~TestNetwork() {
    if (ns_made_) rd::test::RunProcess("ip", {"netns", "del", ns_});
    // Deleting the namespace takes the pair with it; this is for the rest.
    rd::test::RunProcess("ip", {"link", "del", outside_});
  }

  // Adds "<prefix>.1/24" outside and "<prefix>.2/24" inside; "" or the error.
  std::string AddSubnet(const std::string& prefix) {
    std::string e = Ip({"addr", "add", prefix + ".1/24", "dev", outside_});
    if (e.empty()) e = Ip({"-n", ns_, "addr", "add", prefix + ".2/24", "dev", inside_});
    return e;
  }

  // A UDP socket that lives inside the namespace: made on a thread that
  // joined it (a socket keeps the namespace it was made in).
  Socket SocketInside() const {
    const int ns_fd = ::open(("/var/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns_fd < 0) return Socket();
    int fd = -1;
    std::thread([&] {
      if (::setns(ns_fd, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }).join();
    ::close(ns_fd);
    return Socket(fd);
  }

 private:
  TestNetwork(std::string ns, std::string outside, std::string inside)
      : ns_(std::move(ns)), outside_(std::move(outside)), inside_(std::move(inside)) {}

  std::string Ip(const std::vector<std::string>& args) {
    auto r = rd::test::RunProcess("ip", args);
    if (r.exit_code == 0) return "";
    std::string cmd = "ip";
    for (const auto& a : args) cmd += " " + a;
    return cmd + ": " + r.err + r.out;
  }

  const std::string ns_, outside_, inside_;
  bool ns_made_ = false;
};

// Two /24 subnets "10.213.<n>" and "10.214.<n>" that this host does not use yet.
std::optional<int> FreeSubnetNumber() {
  auto shown = rd::test::RunProcess("ip", {"-4", "-o", "addr", "show"});
  if (shown.exit_code != 0) return std::nullopt;
  for (int i = 0; i < 200; ++i) {
    const int n = 20 + (static_cast<int>(::getpid()) + i) % 200;
    const std::string x = "." + std::to_string(n) + ".";
    if (shown.out.find("10.213" + x) == std::string::npos && shown.out.find("10.214" + x) == std::string::npos) {
      return n;
    }
  }
  return std::nullopt;
}

// The sender is on another host's network: the local address on the
// sender's /24 is the answer, also for a subnet added after the responder
// opened, and whichever of the two comes first in the interface's list.
TEST(ResponderAcrossNetworks, AnswersWithTheAddressOnTheSendersNetwork) {
  std::string why_not;
  const std::optional<int> n = FreeSubnetNumber();
  if (!n) GTEST_SKIP() << "no free test subnet 10.213.x/10.214.x (or ip cannot list addresses)";
  auto net = TestNetwork::Make(&why_not);
  if (!net) GTEST_SKIP() << "cannot make a network namespace here: " << why_not;
  const std::string a = "10.213." + std::to_string(*n);
  const std::string b = "10.214." + std::to_string(*n);
  ASSERT_EQ(net->AddSubnet(a), "");

  auto r = StartResponder("rd-farm", 0);
  ASSERT_TRUE(r.ok()) << r.status().message();
  const uint16_t port = (*r)->port();

  // Added after the responder listed the interfaces: its addresses are read per request.
  ASSERT_EQ(net->AddSubnet(b), "");

  // The terminal's usual way: a broadcast on its own network.
  Socket from_a = net->SocketInside();
  ASSERT_EQ(BindTo(from_a, Addr((a + ".2").c_str())), "");
  const sockaddr_in broadcast = Endpoint(INADDR_BROADCAST, port);
  EXPECT_EQ(Exchange(from_a, broadcast, {"rd-farm"}), std::vector<std::string>{"ip:" + a + ".1"});
  for (const auto& [what, datagram] : Unanswered("rd-farm")) {
    EXPECT_EQ(Exchange(from_a, broadcast, {datagram, "rd-farm"}), std::vector<std::string>{"ip:" + a + ".1"})
        << what;
  }

  // 10.214.n.2 shares one octet with 10.213.n.1, listed first, and three with 10.214.n.1.
  Socket from_b = net->SocketInside();
  ASSERT_EQ(BindTo(from_b, Addr((b + ".2").c_str())), "");
  EXPECT_EQ(Exchange(from_b, Endpoint(Addr((b + ".1").c_str()), port), {"12 bytes....rd-farm"}),
            std::vector<std::string>{"ip:" + b + ".1"});
}

}  // namespace
}  // namespace rd::discovery
