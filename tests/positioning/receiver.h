// A stand-in for the positioning receiver: a pseudo-terminal whose slave
// is the serial port the worker opens, while the test plays the receiver
// on the master side. Also builds receiver frames.
//
// The port is named by a link of the receiver's own, removed when it hangs
// up: pseudo-terminal numbers are reused as soon as one is closed, and a
// worker still retrying the old port (in this process or in another test
// running beside it) would otherwise open the next receiver's terminal and
// read the frames meant for another worker.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "positioning/frame.h"

namespace rd::test {

class FakeReceiver {
 public:
  FakeReceiver() {
    if (!Open()) Close();
  }
  ~FakeReceiver() { Close(); }
  FakeReceiver(const FakeReceiver&) = delete;
  FakeReceiver& operator=(const FakeReceiver&) = delete;

  bool ok() const { return master_ >= 0; }
  // The slave path: the serial port to configure.
  const std::string& port() const { return port_; }

  // What the worker wrote, up to and including the first "\r\n"; what
  // came so far when none came within `patience`.
  std::string ReadRequest(std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string line;
    while (master_ >= 0 && line.find("\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char c;
      // One byte at a time: nothing after the line is taken from the worker.
      const ssize_t n = (p.revents & POLLIN) ? ::read(master_, &c, 1) : -1;
      if (n == 1) {
        line.push_back(c);
      } else {  // no slave open at the moment (between the worker's attempts)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return line;
  }

  // Writes the bytes of the hexadecimal text as one write.
  bool Send(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return master_ >= 0 && ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Hangs up: the worker's port fails, and its name is gone.
  void Close() {
    if (!port_.empty()) ::unlink(port_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  bool Open() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return false;
    termios tio;
    if (::tcgetattr(master_, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    if (::tcsetattr(master_, TCSANOW, &tio) != 0) return false;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/rd-pty-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return false;
    dir_ = dir;
    const std::string link = dir_ + "/tty";
    if (::symlink(name, link.c_str()) != 0) return false;
    port_ = link;
    return true;
  }

  int master_ = -1;
  std::string dir_;   // private directory holding the link
  std::string port_;  // the link to the slave
};

// A receiver frame in hexadecimal text: two unused bytes, L, two unused
// bytes, the tag id (least significant byte first), then beacon and RSSI
// of each reading; L = 5 + 2 × readings.
inline std::string FrameHex(uint32_t tag, const std::vector<std::pair<int, int>>& readings) {
  std::string bytes = {'\xaa', '\x55', static_cast<char>(5 + 2 * readings.size()), '\x01', '\x02'};
  for (int shift : {0, 8, 16}) bytes.push_back(static_cast<char>((tag >> shift) & 0xff));
  for (const auto& [beacon, rssi] : readings) {
    bytes.push_back(static_cast<char>(beacon));
    bytes.push_back(static_cast<char>(rssi));
  }
  return positioning::HexText(bytes);
}

}  // namespace rd::test
