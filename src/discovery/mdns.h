// Discovery responder: terminals on the farm network find this service
// without configuration by broadcasting a short UDP datagram that holds the
// service name; the responder answers with the local IPv4 address closest to
// the asker's network.
//
// Requests. Each datagram is received into a 20-byte buffer cleared before
// the receive; it matches when that buffer (bytes not received stay zero)
// contains the service name anywhere, compared as bytes. A datagram longer
// than 20 bytes is a receive error and is ignored, so a name longer than
// 20 bytes never matches.
//
// Answers. The candidates are the IPv4 addresses of the interfaces that were
// present when the responder opened, taken in interface-index order and then
// in the order the system lists their addresses, skipping interfaces that are
// down or loopback at the time of the request. The addresses (and the up
// state) are read again for every request, so addresses added later are seen;
// interfaces created later are not. An address labelled "eth0:1" belongs to
// "eth0". Of the candidates the one sharing the most leading octets with the
// sender's address wins, the first found on a tie; a winner sharing at least
// one octet is sent back as "ip:<dotted decimal>" to the address and port the
// request came from. Otherwise, and for anything that fails while serving
// (reading the addresses, receiving, sending), nothing is sent.
//
// Start-up. Open lists the interfaces and binds 0.0.0.0:<port> without
// SO_REUSEADDR (on a UDP port that option would let a second socket share the
// port silently, so a port in use is an error). The errors are values, one
// line each: the service name is empty (it would match every datagram), the
// interface list cannot be read, the port is outside 0..65535, the port
// cannot be opened. Start serves on a thread of its own; Stop wakes it
// through a pipe and waits for it. Stop may be called more than once and the
// destructor calls it; a stopped responder does not start again; the socket
// is closed by the destructor. Start and Stop are safe from any thread.
// Nothing is thrown out of this unit.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/status.h"

struct sockaddr_in;

namespace rd::discovery {

// Bytes of a request the responder looks at.
inline constexpr std::size_t kRequestBytes = 20;

// A local address that may be sent back; host byte order (192.168.1.20 is
// 0xC0A80114).
struct Candidate {
  uint32_t address = 0;
};

// True when `received` (what one datagram carried) matches `service_name`
// under the 20-byte zero-filled buffer rule above; false for more than
// kRequestBytes bytes.
bool DatagramMatches(std::string_view received, std::string_view service_name);

// How many leading octets two IPv4 addresses in host byte order share: 0 when
// the first octets differ, 4 when the addresses are equal.
int SharedLeadingOctets(uint32_t a, uint32_t b);

// The candidate sharing the most leading octets with `sender` (host byte
// order), the earliest on a tie; nullopt when none shares even the first.
std::optional<Candidate> Closest(uint32_t sender, const std::vector<Candidate>& candidates);

// The answer datagram for a local address in host byte order: "ip:a.b.c.d".
std::string ReplyText(uint32_t address);

class Responder {
 public:
  // Lists the interfaces and binds the port (0 asks the system for one).
  static Result<std::unique_ptr<Responder>> Open(std::string service_name, int64_t port);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Starts serving on a thread of its own; the error when the system cannot
  // start a thread. A second Start, or one after Stop, does nothing.
  Status Start();
  void Stop();

  // The port actually bound.
  uint16_t port() const { return port_; }

 private:
  struct Interface {
    unsigned index = 0;
    std::string name;
  };

  Responder(std::string service_name, std::vector<Interface> interfaces, int socket_fd, int wake_read,
            int wake_write, uint16_t port);
  void Serve();
  void Answer(std::string_view received, const sockaddr_in& sender);
  std::vector<Candidate> LocalCandidates() const;

  const std::string service_name_;
  const std::vector<Interface> interfaces_;  // as listed at Open, by index
  const int socket_fd_;
  const int wake_read_;   // readable once Stop was called
  const int wake_write_;
  const uint16_t port_;

  std::mutex mu_;  // held through Start and Stop; guards the members below
  bool started_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

// The start-up form: trims the configured name of white space; nullptr (and
// no error) when nothing is left, otherwise an opened and started responder
// or the error that prevented it. The caller prints the error and ends the
// process.
Result<std::unique_ptr<Responder>> StartResponder(const std::string& configured_name, int64_t port);

}  // namespace rd::discovery
