// Requests that wait on an outside service hold none of the database's
// workers, and only [server] PeerCalls of them go to one service at once:
// the rest are answered busy at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/fixture.h"

namespace rd::api {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

class PeerWaits : public test::ApiFixture {
 protected:
  PeerWaits() {
    // A login service that takes connections and never answers: they wait
    // in its backlog until it closes.
    silent_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(silent_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(silent_, 64) == 0 &&
        ::getsockname(silent_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      settings_.app.WechatApiBase = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    settings_.app.WechatAppId = "wx0123456789abcdef";
    settings_.app.WechatAppSecret = "0123456789abcdef0123456789abcdef";
    settings_.server.PeerCalls = 4;
  }
  ~PeerWaits() override { CloseService(); }
  // Closing it resets the connections in its backlog: the calls end.
  void CloseService() {
    if (silent_ >= 0) ::close(silent_);
    silent_ = -1;
  }
  int silent_ = -1;
};

struct Timed {
  test::HttpResult result;
  Clock::duration took{};
};

TEST_F(PeerWaits, ASilentLoginServiceHoldsNoDatabaseWorker) {
  const std::string token = AdminToken();
  ASSERT_FALSE(token.empty());
  constexpr int kCalls = 30;
  std::vector<Timed> calls(kCalls);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      const auto start = Clock::now();
      calls[static_cast<size_t>(i)].result = Post("/getopenid/code" + std::to_string(i), "");
      calls[static_cast<size_t>(i)].took = Clock::now() - start;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // A page read meanwhile is not held up by the calls waiting.
  const auto start = Clock::now();
  const json page = json::parse(
      Post("/authdata/GetDataByName", R"({"name":"getUserList","parammaps":{}})", {{"token", token}}).body, nullptr,
      false);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(page.value("msg", ""), "ok") << page;

  CloseService();
  for (auto& c : callers) c.join();
  int busy = 0, failed = 0;
  for (const Timed& c : calls) {
    const json j = json::parse(c.result.body, nullptr, false);
    if (c.result.status == 503 && j == json{{"code", 503}, {"data", "服务繁忙，请稍后再试"}, {"msg", "fail"}}) {
      ++busy;
      EXPECT_LT(c.took, std::chrono::milliseconds(400)) << "a busy answer waited";
    } else {
      // The calls that went out end with the exchange's failure.
      EXPECT_EQ(c.result.status, 200) << c.result.body;
      EXPECT_EQ(j["data"]["err"].get<std::string>().rfind("openid 获取失败 :", 0), 0u) << j;
      ++failed;
    }
  }
  EXPECT_EQ(failed, 4) << "calls to the service at once";
  EXPECT_EQ(busy, kCalls - 4);
}

}  // namespace
}  // namespace rd::api
