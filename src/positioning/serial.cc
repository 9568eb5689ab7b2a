/*
 * Runs the worker thread that owns the serial port and serves one exchange at a time. Run opens
 * the port, takes a job from the Handover and passes it to Serve, which writes the id, reads one
 * frame and answers with its hexadecimal text. The descriptor is non-blocking, and waiting for it
 * happens in WaitFor, where poll watches the port and the wake pipe together. A port failure
 * closes the descriptor and the next round reopens it; an exchange that was given up leaves it
 * open.
 */
#include "positioning/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "log/logging.h"
#include "positioning/frame.h"

namespace rd::positioning {

namespace {

constexpr int64_t kDefaultBaudRate = 9600;
// Longest single wait in poll: the wake pipe normally ends a wait at once,
// this bounds it when the pipe could not be made.
constexpr int kPollSliceMs = 250;
constexpr size_t kHeaderBytes = 3;

struct Speed {
  int64_t rate;
  speed_t code;
};
constexpr std::array<Speed, 30> kSpeeds = {{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

std::string SystemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// The control flags and speed of the options, or why they are refused.
struct LineSettings {
  tcflag_t cflag = 0;
  speed_t speed = B9600;
};

// Zero picks the default: 9600 baud, 8 data bits, 1 stop bit, no parity. BaudRate 19200 with
// DataBits 7, StopBits 2 and ParityMode 2 gives B19200 and CS7 | CSTOPB | PARENB.
Result<LineSettings> LineSettingsOf(const host::Comm& comm) {
  LineSettings line;
  const int64_t rate = comm.BaudRate == 0 ? kDefaultBaudRate : comm.BaudRate;
  bool known = false;
  for (const Speed& s : kSpeeds) {
    if (s.rate == rate) {
      line.speed = s.code;
      known = true;
    }
  }
  if (!known) return Status::Error("unsupported BaudRate " + std::to_string(comm.BaudRate));
  switch (comm.DataBits) {
    case 5: line.cflag |= CS5; break;
    case 6: line.cflag |= CS6; break;
    case 7: line.cflag |= CS7; break;
    case 0:
    case 8: line.cflag |= CS8; break;
    default: return Status::Error("unsupported DataBits " + std::to_string(comm.DataBits) + " (5 to 8)");
  }
  switch (comm.StopBits) {
    case 0:
    case 1: break;
    case 2: line.cflag |= CSTOPB; break;
    default: return Status::Error("unsupported StopBits " + std::to_string(comm.StopBits) + " (1 or 2)");
  }
  switch (comm.ParityMode) {
    case 0: break;
    case 1: line.cflag |= PARENB | PARODD; break;
    case 2: line.cflag |= PARENB; break;
    default:
      return Status::Error("unsupported ParityMode " + std::to_string(comm.ParityMode) +
                           " (0 none, 1 odd, 2 even)");
  }
  if (comm.RTSCTSFlowControl) line.cflag |= CRTSCTS;
  return line;
}

// A refusal by the driver is logged and no more: the port stays in use without these options.
void SetRs485(int fd, const host::Comm& comm) {
  struct serial_rs485 rs485;
  std::memset(&rs485, 0, sizeof rs485);
  rs485.flags = SER_RS485_ENABLED;
  if (comm.Rs485RtsHighDuringSend) rs485.flags |= SER_RS485_RTS_ON_SEND;
  if (comm.Rs485RtsHighAfterSend) rs485.flags |= SER_RS485_RTS_AFTER_SEND;
  if (comm.Rs485RxDuringTx) rs485.flags |= SER_RS485_RX_DURING_TX;
  rs485.delay_rts_before_send = static_cast<__u32>(comm.Rs485DelayRtsBeforeSend);
  rs485.delay_rts_after_send = static_cast<__u32>(comm.Rs485DelayRtsAfterSend);
  if (::ioctl(fd, TIOCSRS485, &rs485) != 0) {
    log::Error("positioning: serial port", comm.PortName, "refused the RS485 options:", std::strerror(errno));
  }
}

}  // namespace

// Gives an open descriptor that the caller must close. The options are checked before the open, so
// refused ones touch no device.
Result<int> OpenPort(const host::Comm& comm) {
  auto line = LineSettingsOf(comm);
  if (!line.ok()) return line.status();
  if (comm.Rs485DelayRtsBeforeSend < 0 || comm.Rs485DelayRtsAfterSend < 0) {
    return Status::Error("the RS485 delays must not be negative");
  }
  // O_NOCTTY keeps the port from becoming the process's controlling terminal; O_NONBLOCK lets the
  // open return without waiting for a carrier and makes later reads and writes give EAGAIN instead
  // of blocking.
  const int fd = ::open(comm.PortName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Status::Error(SystemError("open " + comm.PortName, errno));
  termios tio;
  if (::tcgetattr(fd, &tio) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Status::Error(SystemError(comm.PortName + " is not a serial port", err));
  }
  ::cfmakeraw(&tio);
  // The port may hold flags from earlier use, so the size, stop, parity and flow bits are cleared
  // before the new ones are set; CS7 merged into a leftover CS8 would still read as CS8.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  tio.c_cflag |= line->cflag | CLOCAL | CREAD;
  // With VMIN at 0 a read without data could return 0, which Serve takes for end of file.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, line->speed) != 0 || ::cfsetospeed(&tio, line->speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int err = errno;
    ::close(fd);
    return Status::Error(SystemError("configure " + comm.PortName, err));
  }
  if (comm.Rs485Enable) SetRs485(fd, comm);
  return fd;
}

// If the thread cannot start, the object still exists and requests run out their limit.
SerialWorker::SerialWorker(host::Comm comm, Handover& handover, std::chrono::milliseconds reopen_every)
    : comm_(std::move(comm)), handover_(handover), reopen_every_(reopen_every) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    log::Error("positioning: the serial worker cannot start:", e.what());
  }
}

SerialWorker::~SerialWorker() { Stop(); }

// Close has to come before join: it ends Take, WaitClosed and WaitFor, the places where Run waits.
// A later call finds the thread no longer joinable.
void SerialWorker::Stop() {
  handover_.Close();
  if (thread_.joinable()) thread_.join();
}

void SerialWorker::Run() {
  int fd = -1;
  while (!handover_.closed()) {
    try {
      if (fd < 0) {
        auto opened = OpenPort(comm_);
        if (!opened.ok()) {
          log::Error("positioning: cannot open serial port", comm_.PortName, opened.status().message());
          handover_.WaitClosed(reopen_every_);
          continue;
        }
        fd = *opened;
        log::Info("positioning: serial port open", comm_.PortName);
      }
      const auto job = handover_.Take();
      if (!job) break;
      if (Status served = Serve(fd, *job); !served.ok()) {
        log::Error("positioning: serial port", comm_.PortName, served.message());
        ::close(fd);
        fd = -1;
      }
    } catch (const std::exception& e) {  // out of memory: the next round starts afresh
      log::Error("positioning: serial worker:", e.what());
      handover_.WaitClosed(reopen_every_);
    }
  }
  if (fd >= 0) ::close(fd);
}

// Each round looks at GivenUp before polling, so even without a wake pipe a give-up is noticed
// after at most one slice of 250 ms. poll skips a negative descriptor, so a WakeFd of -1 can be
// passed as it is.
SerialWorker::Wait SerialWorker::WaitFor(int fd, short events, uint64_t ticket, Status& failure) {
  while (true) {
    if (handover_.GivenUp(ticket)) return Wait::kGivenUp;
    pollfd fds[2] = {{fd, events, 0}, {handover_.WakeFd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, kPollSliceMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = Status::Error(SystemError("poll", errno));
      return Wait::kFailed;
    }
    // Left undrained, the pipe would make each following poll return at once.
    if (fds[1].revents != 0) handover_.DrainWakes();  // the flag is looked at above
    // Tested before the error bits, so bytes that came in ahead of a hang-up are still read.
    if (fds[0].revents & events) return Wait::kReady;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      failure = Status::Error("the port hung up or failed");
      return Wait::kFailed;
    }
  }
}

Status SerialWorker::Serve(int fd, const Handover::Job& job) {
  Status failure;
  auto fail = [&](Status error) {
    handover_.Abandon(job.ticket);
    return error;
  };
  // OK rather than an error, because Run closes the port on an error and a give-up says nothing
  // about the port.
  auto drop = [&] {
    handover_.Abandon(job.ticket);
    return Status::OK();
  };
  ::tcflush(fd, TCIFLUSH);

  const std::string request = std::to_string(job.id) + "\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    const Wait w = WaitFor(fd, POLLOUT, job.ticket, failure);
    if (w == Wait::kGivenUp) return drop();
    if (w == Wait::kFailed) return fail(failure);
    const ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return fail(Status::Error(SystemError("write", errno)));
    }
  }

  std::array<char, kHeaderBytes + 255> frame;
  size_t have = 0;
  size_t need = kHeaderBytes;
  while (have < need) {
    const Wait w = WaitFor(fd, POLLIN, job.ticket, failure);
    if (w == Wait::kGivenUp) return drop();
    if (w == Wait::kFailed) return fail(failure);
    const ssize_t n = ::read(fd, frame.data() + have, need - have);
    if (n > 0) {
      have += static_cast<size_t>(n);
      // need grows once, when the third byte is in: L = 9 makes it 12, while L = 0 leaves it at 3
      // and the loop ends. Asking read for need - have bytes keeps it within this frame.
      if (need == kHeaderBytes && have == kHeaderBytes) need += static_cast<unsigned char>(frame[2]);
    } else if (n == 0) {
      return fail(Status::Error("end of file while reading a frame"));
    } else if (errno != EAGAIN && errno != EINTR) {
      return fail(Status::Error(SystemError("read", errno)));
    }
  }
  // The result is not needed: if the request gave up just now the frame is dropped, and the port
  // still works.
  handover_.Answer(job.ticket, HexText(std::string_view(frame.data(), have)));
  return Status::OK();
}

}  // namespace rd::positioning
