// The serial worker against a pseudo-terminal playing the receiver: the
// request on the wire, the frame handed back, given-up exchanges, a port
// that cannot be opened, comes later or hangs up, and the port options.
// Limits are short; waits that must end are bounded generously.
#include "positioning/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "positioning/positioning.h"
#include "positioning/receiver.h"
#include "support/support.h"

namespace rd::positioning {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

host::Comm PortAt(const std::string& path) {
  host::Comm comm;
  comm.PortName = path;
  return comm;
}

std::future<std::optional<std::string>> AskLater(Bridge& bridge, int64_t id) {
  return std::async(std::launch::async, [&bridge, id] { return bridge.Ask(id); });
}

TEST(SerialWorker, WritesTheIdAndHandsBackExactlyOneFrame) {
  test::FakeReceiver rx;
  ASSERT_TRUE(rx.ok());
  Bridge bridge(PortAt(rx.port()), 5s, 20ms);

  auto first = AskLater(bridge, 7);
  EXPECT_EQ(rx.ReadRequest(), "7\r\n");
  const std::string frame = test::FrameHex(0x0a0b0c, {{1, 60}, {2, 200}});
  ASSERT_TRUE(rx.Send(frame + "deadbeef"));  // bytes after the frame are not part of it
  EXPECT_EQ(first.get(), frame);

  // The left-over bytes are discarded; a frame arriving in pieces is whole.
  auto second = AskLater(bridge, 12345);
  EXPECT_EQ(rx.ReadRequest(), "12345\r\n");
  const std::string empty = test::FrameHex(3, {});
  ASSERT_TRUE(rx.Send(empty.substr(0, 4)));
  ASSERT_TRUE(rx.Send(empty.substr(4)));
  EXPECT_EQ(second.get(), empty);
}

TEST(SerialWorker, GivenUpExchangeNeverAnswersTheNextRequest) {
  test::FakeReceiver rx;
  ASSERT_TRUE(rx.ok());
  Bridge bridge(PortAt(rx.port()), 2s, 20ms);

  for (int round = 0; round < 2; ++round) {
    auto silent = AskLater(bridge, 7);
    EXPECT_EQ(rx.ReadRequest(), "7\r\n");
    EXPECT_FALSE(silent.get().has_value()) << "no answer within the limit";
    // Late: a whole frame for the given-up exchange, then the start of another.
    const std::string late = test::FrameHex(7, {{9, 9}});
    ASSERT_TRUE(rx.Send(late + (round == 0 ? late.substr(0, 10) : "")));

    auto next = AskLater(bridge, 8);
    EXPECT_EQ(rx.ReadRequest(), "8\r\n");
    const std::string own = test::FrameHex(8, {{1, 61}, {2, 62}, {3, 63}});
    ASSERT_TRUE(rx.Send(own));
    EXPECT_EQ(next.get(), own) << "round " << round;
  }
}

TEST(SerialWorker, UnopenablePortTimesRequestsOutAndStopsPromptly) {
  auto bridge = std::make_unique<Bridge>(PortAt("/nonexistent/ttyPOS0"), 100ms, 50ms);
  std::vector<std::future<std::optional<std::string>>> asks;
  for (int64_t id = 1; id <= 4; ++id) asks.push_back(AskLater(*bridge, id));
  for (auto& a : asks) {
    ASSERT_EQ(a.wait_for(kPatience), std::future_status::ready) << "a request outlived its limit";
    EXPECT_FALSE(a.get().has_value());
  }
  auto stopped = std::async(std::launch::async, [&bridge] { bridge.reset(); });
  EXPECT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
}

TEST(SerialWorker, OpensThePortWhenItAppearsAndAgainAfterAHangUp) {
  test::TempDir dir;
  const std::string link = dir.path() + "ttyPOS";
  auto point_at = [&](const std::string& target) {
    const std::string fresh = link + ".new";
    return ::symlink(target.c_str(), fresh.c_str()) == 0 && std::rename(fresh.c_str(), link.c_str()) == 0;
  };
  Bridge bridge(PortAt(link), 2s, 20ms);
  EXPECT_FALSE(bridge.Ask(1).has_value()) << "no port yet";

  test::FakeReceiver first;
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(point_at(first.port()));
  auto asked = AskLater(bridge, 2);
  EXPECT_EQ(first.ReadRequest(), "2\r\n");
  const std::string frame = test::FrameHex(2, {{4, 40}});
  first.Send(frame);
  EXPECT_EQ(asked.get(), frame);

  first.Close();  // the worker finds the port failed on its next exchange
  EXPECT_FALSE(bridge.Ask(3).has_value());

  test::FakeReceiver second;
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(point_at(second.port()));
  asked = AskLater(bridge, 4);
  EXPECT_EQ(second.ReadRequest(), "4\r\n");
  second.Send(frame);
  EXPECT_EQ(asked.get(), frame);
}

// Terminal numbers are reused at once: a worker retrying the port of a
// receiver that hung up must not end up on the next receiver's terminal
// (in a test running beside this one it would take that test's frames).
TEST(SerialWorker, AWorkerLeftOnAClosedPortCannotReachTheNextReceiver) {
  auto gone = std::make_unique<test::FakeReceiver>();
  ASSERT_TRUE(gone->ok());
  Bridge stale(PortAt(gone->port()), 300ms, 20ms);
  auto asked = AskLater(stale, 1);
  EXPECT_EQ(gone->ReadRequest(), "1\r\n");
  EXPECT_FALSE(asked.get().has_value());
  gone.reset();
  // The worker finds the port failed, lets its terminal go and keeps
  // trying to open the port again.
  EXPECT_FALSE(stale.Ask(2).has_value());

  test::FakeReceiver next;  // most likely on the terminal just freed
  ASSERT_TRUE(next.ok());
  std::this_thread::sleep_for(100ms);  // several of the worker's attempts
  EXPECT_FALSE(stale.Ask(3).has_value());
  EXPECT_EQ(next.ReadRequest(300ms), "") << "the old worker wrote to the new receiver";
}

TEST(OpenPort, RefusesUnsupportedOptions) {
  struct Case {
    const char* what;
    host::Comm comm;
    const char* says;
  };
  auto with = [](auto set) {
    host::Comm comm = PortAt("/dev/null");
    set(comm);
    return comm;
  };
  const std::vector<Case> cases = {
      {"odd speed", with([](host::Comm& c) { c.BaudRate = 12345; }), "BaudRate"},
      {"negative speed", with([](host::Comm& c) { c.BaudRate = -9600; }), "BaudRate"},
      {"9 data bits", with([](host::Comm& c) { c.DataBits = 9; }), "DataBits"},
      {"4 data bits", with([](host::Comm& c) { c.DataBits = 4; }), "DataBits"},
      {"3 stop bits", with([](host::Comm& c) { c.StopBits = 3; }), "StopBits"},
      {"parity 3", with([](host::Comm& c) { c.ParityMode = 3; }), "ParityMode"},
      {"negative delay", with([](host::Comm& c) { c.Rs485DelayRtsAfterSend = -1; }), "RS485"},
      {"not a terminal", PortAt("/dev/null"), "not a serial port"},
      {"missing", PortAt("/nonexistent/ttyPOS0"), "open /nonexistent/ttyPOS0"},
  };
  for (const Case& c : cases) {
    auto fd = OpenPort(c.comm);
    ASSERT_FALSE(fd.ok()) << c.what;
    EXPECT_NE(fd.status().message().find(c.says), std::string::npos)
        << c.what << ": " << fd.status().message();
  }
}

TEST(OpenPort, SetsRawModeSpeedAndStopBits) {
  test::FakeReceiver rx;
  ASSERT_TRUE(rx.ok());
  host::Comm comm = PortAt(rx.port());
  comm.BaudRate = 115200;
  comm.StopBits = 2;
  comm.Rs485Enable = true;  // a pseudo-terminal refuses RS485: logged, the port is still used
  auto fd = OpenPort(comm);
  ASSERT_TRUE(fd.ok()) << fd.status().message();
  termios tio;
  ASSERT_EQ(::tcgetattr(*fd, &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), B115200);
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG)) << "raw mode";
  EXPECT_FALSE(tio.c_oflag & OPOST) << "raw mode";
  EXPECT_TRUE(::fcntl(*fd, F_GETFL) & O_NONBLOCK);
  ::close(*fd);

  comm.BaudRate = 0;  // the default
  comm.StopBits = 0;
  fd = OpenPort(comm);
  ASSERT_TRUE(fd.ok()) << fd.status().message();
  ASSERT_EQ(::tcgetattr(*fd, &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), B9600);
  EXPECT_FALSE(tio.c_cflag & CSTOPB);
  ::close(*fd);
}

}  // namespace
}  // namespace rd::positioning
