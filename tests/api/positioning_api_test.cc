// Beacon positioning against the real database: calibration and
// positioning over HTTP with a pseudo-terminal playing the receiver, then
// the stored fingerprints, the position estimate and the handlers'
// answers called directly with short limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fixture.h"
#include "positioning/positioning.h"
#include "positioning/receiver.h"

namespace rd::positioning {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One HTTP exchange, waiting up to 30 s for the answer (the shared helper
// gives up after 10 s, the bridge's own limit); the body parsed.
json Exchange(int port, const std::string& method, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The limit holds for each recv call by itself. A recv that times out returns -1, which ends the
  // read loop and leaves in raw whatever had arrived by then.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // "Connection: close" makes the end of the answer recognisable without reading its headers:
    // the server closes the socket and recv returns 0. Content-Length 0 lets the same text serve a
    // POST without a body.
    const std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
    // would end the whole test process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[8192];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // The status line and headers are dropped, since the tests read the result from the body's own
  // "code" and "msg". When no blank line was received, the parse yields a discarded value and does
  // not throw here.
  const size_t body = raw.find("\r\n\r\n");
  return json::parse(body == std::string::npos ? "" : raw.substr(body + 4), nullptr, false);
}

host::Comm PortAt(const std::string& path) {
  host::Comm comm;
  comm.PortName = path;
  return comm;
}

// The answer envelope: HTTP status 200 in "code", the result in "msg".
json Envelope(int result, const std::string& text) {
  // "code" stays 200 for failures too, so callers have to look at "msg": Envelope(500, kTimedOut)
  // is {"code":200,"data":kTimedOut,"msg":"fail"}.
  return {{"code", 200}, {"data", text}, {"msg", result == 200 ? "ok" : "fail"}};
}

// The fingerprint of point (x, y), in beacon order.
std::string FingerprintSql(int x, int y) {
  // The inner join gives no row for a point without readings, just as for a point that does not
  // exist; tests that care about the difference count cps_m. The order is needed because the
  // result is compared as an array.
  return "SELECT d.beaconid, d.rssi FROM cps_d d JOIN cps_m m ON m.id = d.pid WHERE m.x = " +
         std::to_string(x) + " AND m.y = " + std::to_string(y) + " ORDER BY d.beaconid";
}

// Rows as ApiFixture::Rows gives them: every value as text.
json Readings(const std::vector<std::pair<int, int>>& readings) {
  // Started as an array so that no readings give [] and not null, which would not compare equal to
  // an empty result.
  json out = json::array();
  for (const auto& [beacon, rssi] : readings) {
    out.push_back({{"beaconid", std::to_string(beacon)}, {"rssi", std::to_string(rssi)}});
  }
  return out;
}

class PositioningHttp : public test::ApiFixture {
 protected:
  // The member receiver_ is constructed before this body runs, so its port is known here. The port
  // has to be in settings_ before SetUp, because the positioning routes exist only when one is
  // configured.
  PositioningHttp() { settings_.comm.PortName = receiver_.port(); }
  std::future<json> Later(const std::string& method, const std::string& target) {
    // The handler answers after the frame has come in, and the test thread itself plays the
    // receiver, so the request needs its own thread. With a deferred launch it would not start
    // until get(), after the test had already waited for it in ReadRequest. The strings are
    // captured by value because the caller's temporaries are gone by then.
    return std::async(std::launch::async,
                      [this, method, target] { return Exchange(port(), method, target); });
  }
  test::FakeReceiver receiver_;
};

TEST_F(PositioningHttp, CalibratesAPointAndLocatesATag) {
  ASSERT_TRUE(receiver_.ok());
  // The path holds id, x and y, but the receiver is sent the id alone; 3 and 4 are used when the
  // frame is stored.
  auto calibrated = Later("GET", "/comm/7/3/4/");
  EXPECT_EQ(receiver_.ReadRequest(), "7\r\n");
  const std::vector<std::pair<int, int>> fingerprint = {{1, 60}, {2, 70}};
  receiver_.Send(test::FrameHex(0, fingerprint));
  EXPECT_EQ(calibrated.get(), Envelope(200, kSaved));
  EXPECT_EQ(Rows(FingerprintSql(3, 4)), Readings(fingerprint));

  auto located = Later("POST", "/cps/9/1");
  EXPECT_EQ(receiver_.ReadRequest(), "9\r\n");
  // The readings differ from the fingerprint by 2 and 5. With a single calibrated point and limit
  // 1 the estimate is still exactly that point, (3, 4).
  receiver_.Send(test::FrameHex(0x0a0b0c, {{1, 58}, {2, 75}}));
  const json answer = located.get();
  ASSERT_EQ(answer["code"], 200) << answer;
  ASSERT_EQ(answer["data"]["list"].size(), 1u) << answer;
  const json& row = answer["data"]["list"][0];
  // X and Y arrive as text. The default "nan" makes a missing column fail the comparison, since
  // NaN equals nothing.
  EXPECT_DOUBLE_EQ(std::stod(row.value("X", "nan")), 3) << answer;
  EXPECT_DOUBLE_EQ(std::stod(row.value("Y", "nan")), 4) << answer;
  // The readings are filed under the tag id carried in the frame, not under the 9 of the path.
  EXPECT_EQ(Rows("SELECT beaconid, rssi FROM cps_point WHERE tagid = " + std::to_string(0x0a0b0c) +
                 " ORDER BY beaconid"),
            Readings({{1, 58}, {2, 75}}));
  auto nothing = Later("GET", "/cps/9/1");
  EXPECT_EQ(receiver_.ReadRequest(), "9\r\n");
  receiver_.Send(test::FrameHex(0x0a0b0c, {}));
  EXPECT_EQ(nothing.get(), Envelope(200, kNoReadings)) << "a frame without readings is a normal answer";

  // Refused before the receiver is asked.
  EXPECT_EQ(Exchange(port(), "POST", "/comm/x7/3/4/")["data"], "路径参数 id 不是整数：x7");
  EXPECT_EQ(Exchange(port(), "GET", "/cps/9/-1"), Envelope(500, "limit 不能为负数：-1"));
  // Both refused exchanges are finished here, so a request they had passed on would be found; the
  // empty string means nothing was written to the port.
  EXPECT_EQ(receiver_.ReadRequest(100ms), "");
}

TEST_F(PositioningHttp, SilentReceiverTimesOutAndTheNextRequestGetsItsOwnFrame) {
  ASSERT_TRUE(receiver_.ok());
  // No frame is sent for this request, so get() below returns once the bridge's own limit has run
  // out.
  auto silent = Later("GET", "/comm/7/1/1/");
  EXPECT_EQ(receiver_.ReadRequest(), "7\r\n");
  EXPECT_EQ(silent.get(), Envelope(500, kTimedOut));
  receiver_.Send(test::FrameHex(0, {{5, 50}}));  // too late for anyone

  auto next = Later("GET", "/comm/8/2/2/");
  EXPECT_EQ(receiver_.ReadRequest(), "8\r\n");
  receiver_.Send(test::FrameHex(0, {{6, 66}}));
  EXPECT_EQ(next.get(), Envelope(200, kSaved));
  // Had the late frame been kept and handed to this request, the point would hold beacon 5 with 50
  // instead of beacon 6 with 66.
  EXPECT_EQ(Rows(FingerprintSql(2, 2)), Readings({{6, 66}}));
  // A calibration that got no frame leaves not even its point behind.
  EXPECT_EQ(Rows("SELECT COUNT(*) AS n FROM cps_m WHERE x = 1"), json::parse(R"([{"n":"0"}])"));
}

// The subsystem without HTTP: a fresh database, the functions and handlers
// called directly, bridges with short limits.
class Positioning : public test::ApiFixture {
 protected:
  json Calibrate(int x, int y, const std::vector<std::pair<int, int>>& readings) {
    auto saved = saveData(db_->engine(), test::FrameHex(0, readings), x, y);
    // The prefix keeps an error apart from a successful result with the same text, so comparing
    // with kSaved or kNoReadings also checks the status.
    return saved.ok() ? json(*saved) : json("error: " + saved.status().message());
  }
  json Call(void (*handler)(api::Services&, Bridge&, http::Context&), Bridge& bridge,
            std::map<std::string, std::string> params) {
    // Stands in for the router: the path values are put into the context by hand, and the handler
    // runs on the calling thread against the fixture's database.
    api::Services services(db_->engine(), *ids_);
    http::Context ctx(http::Request{});
    ctx.params() = std::move(params);
    handler(services, bridge, ctx);
    return json::parse(ctx.reply().body, nullptr, false);
  }
};

TEST_F(Positioning, RoutesExistOnlyWithAPort) {
  EXPECT_EQ(Get("/comm/1/2/3/").status, 404);
  EXPECT_EQ(Post("/cps/1/2", "").status, 404);
}

TEST_F(Positioning, CalibrationStoresTheFingerprintAndUpdatesIt) {
  EXPECT_EQ(Calibrate(3, 4, {{1, 60}, {2, 70}}), kSaved);
  EXPECT_EQ(Rows(FingerprintSql(3, 4)), Readings({{1, 60}, {2, 70}}));

  // Beacon 2 is in both frames and changes from 70 to 75, beacon 3 is added, and beacon 1 keeps
  // its 60 although the second frame lacks it.
  EXPECT_EQ(Calibrate(3, 4, {{2, 75}, {3, 80}}), kSaved);
  EXPECT_EQ(Rows(FingerprintSql(3, 4)), Readings({{1, 60}, {2, 75}, {3, 80}})) << "updated, not added";
  EXPECT_EQ(Rows("SELECT barid, x, y FROM cps_m"), json::parse(R"([{"barid":"1","x":"3","y":"4"}])"));

  // The point is stored before the frame is looked at.
  EXPECT_EQ(Calibrate(5, 6, {}), kNoReadings);
  EXPECT_EQ(Rows("SELECT COUNT(*) AS n FROM cps_m WHERE x = 5 AND y = 6"), json::parse(R"([{"n":"1"}])"));
  EXPECT_EQ(Rows(FingerprintSql(5, 6)), json::array());
}

TEST_F(Positioning, RefusedFramesStoreNoReadings) {
  // A well-formed frame; the truncated case cuts its last two hex digits, which is one byte.
  const std::string two = test::FrameHex(1, {{1, 60}, {2, 70}});
  struct Case {
    const char* what;
    std::string hex;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"L below 5", "aa5504000001020304", "长度值 4 小于 5"},
      {"truncated", two.substr(0, two.size() - 2), "不完整"},
      {"not hexadecimal", "aa55zz", "十六进制"},
  };
  for (const Case& c : cases) {
    auto saved = saveData(db_->engine(), c.hex, 1, 1);
    ASSERT_FALSE(saved.ok()) << c.what;
    EXPECT_NE(saved.status().message().find(c.says), std::string::npos)
        << c.what << ": " << saved.status().message();
    // Calibration and positioning must refuse a bad frame with the same message.
    auto located = savePointData(db_->engine(), c.hex, 3);
    ASSERT_FALSE(located.ok()) << c.what;
    EXPECT_EQ(located.status().message(), saved.status().message()) << c.what;
  }
  // Both tables of readings are counted together. cps_m is left out, since a calibration can store
  // its point even when no readings follow.
  EXPECT_EQ(Rows("SELECT (SELECT COUNT(*) FROM cps_d) + (SELECT COUNT(*) FROM cps_point) AS n"),
            json::parse(R"([{"n":"0"}])"));

  // An error status at this level, yet the HTTP handler answers the same text as a success, as the
  // GET in CalibratesAPointAndLocatesATag expects.
  auto empty = savePointData(db_->engine(), test::FrameHex(4, {}), 3);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.status().message(), kNoReadings);
  auto negative = savePointData(db_->engine(), test::FrameHex(4, {{1, 1}}), -1);
  ASSERT_FALSE(negative.ok());
  EXPECT_NE(negative.status().message().find("limit"), std::string::npos) << negative.status().message();
}

TEST_F(Positioning, PositionIsTheMeanOfTheClosestPoints) {
  struct Point {
    int x, y;
    std::map<int, int> rssi;  // by beacon
  };
  const std::vector<Point> points = {
      {0, 0, {{1, 80}, {2, 40}, {3, 20}}},    {10, 0, {{1, 60}, {2, 60}, {3, 30}}},
      {0, 10, {{1, 50}, {2, 30}, {3, 70}}},   {10, 10, {{1, 30}, {2, 70}, {3, 65}}},
      {20, 20, {{1, 10}, {2, 20}}},  // never heard beacon 3
  };
  // The sums come to 48 for (0,0), 12 for (10,0), 72 for (0,10), 77 for (10,10) and 87 for
  // (20,20). Limit 1 therefore gives (10, 0), limit 3 the mean of the first three points, about
  // (3.333, 3.333), and limits 5 and 50 the mean of all five, (8, 8).
  const std::map<int, int> tag = {{1, 62}, {2, 55}, {3, 35}, {9, 50}};  // no point heard beacon 9
  for (const Point& p : points) {
    ASSERT_EQ(Calibrate(p.x, p.y, {p.rssi.begin(), p.rssi.end()}), kSaved);
  }
  // The points ordered by the sum of RSSI differences over the beacons
  // both the point and the tag heard.
  std::vector<std::pair<int, const Point*>> ranked;
  for (const Point& p : points) {
    int sum = 0;
    for (const auto& [beacon, rssi] : p.rssi) sum += tag.count(beacon) ? std::abs(rssi - tag.at(beacon)) : 0;
    ranked.emplace_back(sum, &p);
  }
  // Pairs are ordered by sum and then by pointer. The five sums differ, so the addresses do not
  // decide; new points should keep them distinct.
  std::sort(ranked.begin(), ranked.end());

  // The same frame is sent for each limit, so the estimate must also hold when the tag's readings
  // are already stored.
  const std::string frame = test::FrameHex(0x123456, {tag.begin(), tag.end()});
  for (int64_t limit : {1, 3, 5, 50}) {
    const size_t n = std::min<size_t>(static_cast<size_t>(limit), ranked.size());
    double x = 0, y = 0;
    for (size_t i = 0; i < n; ++i) {
      x += ranked[i].second->x;
      y += ranked[i].second->y;
    }
    auto page = savePointData(db_->engine(), frame, limit);
    ASSERT_TRUE(page.ok()) << page.status().message();
    const json list = db::MapPageToJson(*page)["list"];
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_NEAR(std::stod(list[0].value("X", "nan")), x / static_cast<double>(n), 1e-3) << "limit " << limit;
    EXPECT_NEAR(std::stod(list[0].value("Y", "nan")), y / static_cast<double>(n), 1e-3) << "limit " << limit;
  }

  // A tag whose beacons match no fingerprint, or no point at all: a row without X and Y.
  for (auto [tag_id, limit] : {std::pair<uint32_t, int64_t>{77, 3}, {0x123456, 0}}) {
    auto page = savePointData(db_->engine(), test::FrameHex(tag_id, {{200, 50}, {201, 60}}), limit);
    ASSERT_TRUE(page.ok()) << page.status().message();
    // The list has one empty object and is not itself empty, so a caller has to check for X and Y
    // rather than for a row.
    EXPECT_EQ(db::MapPageToJson(*page)["list"], json::parse("[{}]")) << tag_id;
  }
  // The readings are stored even though no position came out of them.
  EXPECT_EQ(Rows("SELECT beaconid, rssi FROM cps_point WHERE tagid = 77 ORDER BY beaconid"),
            Readings({{200, 50}, {201, 60}}));
}

TEST_F(Positioning, HandlersAnswerTimeoutsAndBadPathValuesWithoutBlocking) {
  // No device exists at this path, so no frame can arrive and a request that waits can end only by
  // its limit.
  Bridge bridge(PortAt("/nonexistent/ttyPOS0"), 200ms, 50ms);
  std::vector<std::future<json>> answers;
  // Four requests share one bridge at the same time, two through each handler, so one waiting
  // request must not hold the others beyond their limit.
  for (int i = 0; i < 4; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      return i % 2 == 0 ? Call(ProcessHttp, bridge, {{"id", "7"}, {"x", "1"}, {"y", "2"}})
                        : Call(ProcessHttpCPS, bridge, {{"id", "7"}, {"limit", "3"}});
    }));
  }
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready) << "a request outlived its limit";
    EXPECT_EQ(a.get(), Envelope(500, kTimedOut));
  }

  struct Case {
    bool cps;
    std::map<std::string, std::string> params;
    const char* text;
  };
  // The whole text has to be an integer that fits: a fraction, trailing letters, nothing at all, a
  // leading plus and a number beyond 64 bits are refused. "-3" does parse and is refused by the
  // separate rule for limit.
  const std::vector<Case> cases = {
      {false, {{"id", "7"}, {"x", "1.5"}, {"y", "2"}}, "路径参数 x 不是整数：1.5"},
      {false, {{"id", "7"}, {"x", "1"}, {"y", "2a"}}, "路径参数 y 不是整数：2a"},
      {false, {{"id", "99999999999999999999"}, {"x", "1"}, {"y", "2"}}, "路径参数 id 不是整数：99999999999999999999"},
      {true, {{"id", ""}, {"limit", "3"}}, "路径参数 id 不是整数："},
      {true, {{"id", "7"}, {"limit", "+3"}}, "路径参数 limit 不是整数：+3"},
      {true, {{"id", "7"}, {"limit", "-3"}}, "limit 不能为负数：-3"},
  };
  for (const Case& c : cases) {
    // This bridge can only time out, so getting the specific text instead of kTimedOut shows that
    // the values are checked before the wait.
    EXPECT_EQ(Call(c.cps ? ProcessHttpCPS : ProcessHttp, bridge, c.params), Envelope(500, c.text)) << c.text;
  }
}

}  // namespace
}  // namespace rd::positioning
