/*
 * Answers matching UDP datagrams with the local IPv4 address nearest to the sender. Open gathers
 * everything that can fail early (interface list, bound socket, wake pipe) and Start then runs
 * Serve on its own thread. For each datagram Serve calls Answer, which matches the name, reads the
 * current addresses, picks the closest and replies through the same socket. The serving thread
 * touches only const members and never takes mu_, which lets Stop hold that lock while it joins.
 */
#include "discovery/mdns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/strings.h"

namespace rd::discovery {

namespace {

// The GNU form may return a pointer into buf or to a static string; the conversion to std::string
// copies it before buf goes away.
std::string ErrnoText(int error) {
  char buf[256];
  return ::strerror_r(error, buf, sizeof buf);  // the GNU form: returns the text
}

// Closes a descriptor unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// True when a name getifaddrs gives for an address belongs to the interface
// `interface`: the interface's own name, or a label "<interface>:<anything>".
bool AddressOfInterface(std::string_view address_name, std::string_view interface) {
  // The size check comes first so that the index below stays in range. For "eth0", the label
  // "eth0:1" matches but "eth01" does not, because the character after the prefix is '1', not ':'.
  if (address_name.size() < interface.size() || address_name.substr(0, interface.size()) != interface) {
    return false;
  }
  return address_name.size() == interface.size() || address_name[interface.size()] == ':';
}

}  // namespace

bool DatagramMatches(std::string_view received, std::string_view service_name) {
  // Also keeps the memcpy below within the buffer.
  if (received.size() > kRequestBytes) return false;
  char buffer[kRequestBytes] = {};
  std::memcpy(buffer, received.data(), received.size());
  return std::string_view(buffer, kRequestBytes).find(service_name) != std::string_view::npos;
}

int SharedLeadingOctets(uint32_t a, uint32_t b) {
  int shared = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (((a >> shift) & 0xFF) != ((b >> shift) & 0xFF)) break;
    ++shared;
  }
  return shared;
}

std::optional<Candidate> Closest(uint32_t sender, const std::vector<Candidate>& candidates) {
  std::optional<Candidate> best;
  int best_shared = 0;
  for (const Candidate& c : candidates) {
    const int shared = SharedLeadingOctets(sender, c.address);
    if (shared > best_shared) {
      best = c;
      best_shared = shared;
    }
  }
  return best;
}

std::string ReplyText(uint32_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "ip:%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

Result<std::unique_ptr<Responder>> Responder::Open(std::string service_name, int64_t port) {
  if (service_name.empty()) return Status::Error("the discovery service name is empty");

  struct if_nameindex* listed = ::if_nameindex();
  if (listed == nullptr) {
    return Status::Error("listing the network interfaces failed: " + ErrnoText(errno));
  }
  std::vector<Interface> interfaces;
  // The array ends with an entry whose index is 0 and whose name is null. Names are copied, since
  // the array is freed right after the loop.
  for (const struct if_nameindex* i = listed; i->if_index != 0 || i->if_name != nullptr; ++i) {
    if (i->if_name != nullptr) interfaces.push_back({i->if_index, i->if_name});
  }
  ::if_freenameindex(listed);
  // LocalCandidates walks this order and Closest keeps the first of equals, so the lowest
  // interface index wins a tie.
  std::sort(interfaces.begin(), interfaces.end(),
            [](const Interface& a, const Interface& b) { return a.index < b.index; });

  // Must precede the cast to uint16_t below: 65536 would wrap to 0 and bind a port chosen by the
  // system.
  if (port < 0 || port > 65535) {
    return Status::Error("the discovery port " + std::to_string(port) + " is not a UDP port (0..65535)");
  }
  const std::string where = "0.0.0.0:" + std::to_string(port);

  // Until release() hands it to the Responder, the guard closes the socket on each error return.
  FdGuard sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) {
    return Status::Error("opening the discovery port " + where + " failed: " + ErrnoText(errno));
  }
  sockaddr_in bind_to{};
  bind_to.sin_family = AF_INET;
  bind_to.sin_addr.s_addr = htonl(INADDR_ANY);
  bind_to.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&bind_to), sizeof bind_to) != 0) {
    return Status::Error("opening the discovery port " + where + " failed: " + ErrnoText(errno));
  }
  sockaddr_in bound{};
  socklen_t bound_len = sizeof bound;
  // With port 0 the system picks the number, so it is read back from the socket.
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    return Status::Error("opening the discovery port " + where + " failed: " + ErrnoText(errno));
  }

  int wake[2];
  // Non-blocking, so that the write in Stop cannot hang while mu_ is held.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Status::Error("opening the discovery port " + where + " failed: " + ErrnoText(errno));
  }
  return std::unique_ptr<Responder>(new Responder(std::move(service_name), std::move(interfaces),
                                                  sock.release(), wake[0], wake[1],
                                                  ntohs(bound.sin_port)));
}

Responder::Responder(std::string service_name, std::vector<Interface> interfaces, int socket_fd,
                     int wake_read, int wake_write, uint16_t port)
    : service_name_(std::move(service_name)),
      interfaces_(std::move(interfaces)),
      socket_fd_(socket_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      port_(port) {}

Responder::~Responder() {
  // The thread has to be joined before the descriptors are closed, or Serve could poll numbers
  // already reused for something else.
  Stop();
  ::close(socket_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

Status Responder::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ || stopped_) return Status::OK();
  try {
    thread_ = std::thread([this] { Serve(); });
  } catch (const std::system_error& e) {
    // started_ stays false here, so a later Start may try again.
    return Status::Error(std::string("the discovery responder cannot start a thread: ") + e.what());
  }
  started_ = true;
  return Status::OK();
}

void Responder::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  // Set even when no thread runs, so that a Start after this does nothing.
  stopped_ = true;
  if (!thread_.joinable()) return;
  // The pipe is only ever written once here; when full it is readable anyway.
  const char byte = 0;
  while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
  // A second Stop waits for mu_ and then finds the thread no longer joinable.
  thread_.join();
}

void Responder::Serve() {
  pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  while (true) {
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds, 2, -1) < 0) {
      // EINTR asks for nothing; anything else (ENOMEM) is waited out briefly.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Checked before the socket, so waiting requests cannot delay a stop. The byte is never read,
    // which keeps the pipe readable.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;

    // A read error (such as a refused earlier answer) is taken and dropped.
    char buffer[kRequestBytes] = {};
    sockaddr_in sender{};
    socklen_t sender_len = sizeof sender;
    // MSG_DONTWAIT matters because poll can report a datagram the kernel then discards; a blocking
    // receive would leave the thread deaf to the wake pipe.
    const ssize_t n = ::recvfrom(socket_fd_, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &sender_len);
    // With MSG_TRUNC n is the datagram's full length: more than the buffer
    // is a receive error.
    if (n < 0 || static_cast<size_t>(n) > sizeof buffer) continue;
    if (sender_len < sizeof sender || sender.sin_family != AF_INET) continue;
    Answer(std::string_view(buffer, static_cast<size_t>(n)), sender);
  }
}

void Responder::Answer(std::string_view received, const sockaddr_in& sender) {
  // Matching first spares unrelated traffic the address listing below.
  if (!DatagramMatches(received, service_name_)) return;
  // Converted to host order because SharedLeadingOctets expects the first octet in the top 8 bits.
  const std::optional<Candidate> best = Closest(ntohl(sender.sin_addr.s_addr), LocalCandidates());
  if (!best) return;
  const std::string reply = ReplyText(best->address);
  // A lost answer is the asker's to retry.
  ::sendto(socket_fd_, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&sender), sizeof sender);
}

std::vector<Candidate> Responder::LocalCandidates() const {
  std::vector<Candidate> candidates;
  ifaddrs* all = nullptr;
  // An empty list makes Closest return nullopt, so Answer sends nothing.
  if (::getifaddrs(&all) != 0) return candidates;
  for (const Interface& interface : interfaces_) {
    for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
      // ifa_addr can be null for an interface without an address, so it is tested before its
      // family is read.
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
      if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
      if (!AddressOfInterface(a->ifa_name, interface.name)) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      candidates.push_back({ntohl(in->sin_addr.s_addr)});
    }
  }
  ::freeifaddrs(all);
  return candidates;
}

Result<std::unique_ptr<Responder>> StartResponder(const std::string& configured_name, int64_t port) {
  const std::string_view name = TrimSpace(configured_name);
  // A blank name turns discovery off before the port is looked at, so a bad port is no error then.
  if (name.empty()) return std::unique_ptr<Responder>();
  auto responder = Responder::Open(std::string(name), port);
  if (!responder.ok()) return responder.status();
  Status started = (*responder)->Start();
  // Returning here destroys the responder, which closes its socket and pipe.
  if (!started.ok()) return started;
  return std::move(*responder);
}

}  // namespace rd::discovery
