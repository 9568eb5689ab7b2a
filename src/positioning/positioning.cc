/*
 * Answers the two receiver routes: each reads its path numbers, asks the receiver through the
 * shared Bridge, and hands the frame text to a store function that decodes it and runs the
 * statements. The helpers ReadPath and AskReceiver send the failure answer themselves, so a
 * handler just returns when they give nullopt. The store functions return a Status or a value and
 * leave answering and logging to the handlers.
 */
#include "positioning/positioning.h"

#include <charconv>
#include <initializer_list>
#include <utility>
#include <vector>

#include "http/envelope.h"
#include "json/writer.h"
#include "log/logging.h"
#include "positioning/frame.h"

namespace rd::positioning {

namespace {

constexpr const char* kSavePoint =
    "INSERT INTO `cps_m` (`barid`, `x`, `y`) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE barid = ?";
// The point's id is looked up by its coordinates, so the kSavePoint statement has to run first.
// The rssi is bound twice, for the insert and for the update.
constexpr const char* kSaveFingerprint =
    "INSERT INTO `cps_d`(`pid`,`beaconid`,`rssi`) "
    "SELECT (SELECT `id` FROM `cps_m` WHERE `x`=? AND `y`=?),?,?  ON DUPLICATE KEY UPDATE rssi = ?";
constexpr const char* kSaveTagReading =
    " INSERT INTO `cps_point`(`tagid`,`beaconid`,`rssi`)  Values( ?, ?, ?)  ON DUPLICATE KEY UPDATE rssi = ?";
// The inner query sums the RSSI differences per point and keeps the closest LIMIT of them; the
// outer one averages their coordinates. If a tag hears beacons 1 and 2 at 60 and 70, point (0, 0)
// with 62 and 75 scores 2 + 5 = 7 and point (10, 0) with 70 and 70 scores 10. A limit of 2 gives X
// = 5, Y = 0; a limit of 1 gives (0, 0).
constexpr const char* kNearestPoints =
    " SELECT AVG(X) X,AVG(Y) Y FROM  ( SELECT `cps_m`.x,`cps_m`.y, "
    "SUM(ABS(`cps_d`.`rssi`-`cps_point`.`rssi`)) absrssi FROM `cps_d` "
    "JOIN `cps_point` ON `cps_d`.`beaconid`=`cps_point`.`beaconid` "
    "JOIN `cps_m` ON `cps_m`.`id`=`cps_d`.`pid` "
    "WHERE  `cps_point`.`tagid`= ? GROUP BY `cps_m`.x,`cps_m`.y "
    "ORDER BY SUM(ABS(`cps_d`.`rssi`-`cps_point`.`rssi`)) LIMIT ?) AS d ";
constexpr int64_t kCalibrationBar = 1;

Status NegativeLimit(int64_t limit) {
  return Status::Error("limit 不能为负数：" + std::to_string(limit));
}

// The path value `name` as a whole number.
Result<int64_t> PathNumber(const http::Context& ctx, const char* name) {
  const std::string text = ctx.Param(name);
  int64_t n = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, n);
  // stop != end refuses a number with something after it, such as "12a"; ec covers text with no
  // leading number and values outside int64_t.
  if (text.empty() || ec != std::errc() || stop != end) {
    return Status::Error(std::string("路径参数 ") + name + " 不是整数：" + text);
  }
  return n;
}

// The path values named, in order, as whole numbers; answers the first
// that is not one and gives nullopt.
std::optional<std::vector<int64_t>> ReadPath(http::Context& ctx, std::initializer_list<const char*> names) {
  std::vector<int64_t> values;
  for (const char* name : names) {
    auto n = PathNumber(ctx, name);
    if (!n.ok()) {
      http::Response(ctx, 200, 500, http::Text(n.status().message()));
      return std::nullopt;
    }
    values.push_back(*n);
  }
  return values;
}

// Asks the receiver; answers the time-out and gives nullopt when no frame came.
std::optional<std::string> AskReceiver(Bridge& bridge, http::Context& ctx, int64_t id) {
  auto frame = bridge.Ask(id);
  if (!frame) {
    log::Error("positioning: no frame from the receiver for id", id);
    http::Response(ctx, 200, 500, http::Text(kTimedOut));
  }
  return frame;
}

}  // namespace

Bridge::Bridge(host::Comm comm, std::chrono::milliseconds limit, std::chrono::milliseconds reopen_every)
    : limit_(limit), worker_(std::move(comm), handover_, reopen_every) {}

Result<std::string> saveData(db::Engine& engine, std::string_view ReceStr, int64_t x, int64_t y) {
  auto point = db::ExecQuery(engine, kSavePoint, {kCalibrationBar, x, y, kCalibrationBar});
  if (!point.ok()) return point.status();
  auto frame = DecodeFrame(ReceStr);
  if (!frame.ok()) return frame.status();
  // An ordinary result here, so ProcessHttp answers it with code 200. savePointData has to report
  // the same text as an error, since its success value is a page.
  if (frame->readings.empty()) return std::string(kNoReadings);
  for (const Reading& r : frame->readings) {
    const int64_t beacon = r.beacon, rssi = r.rssi;
    auto saved = db::ExecQuery(engine, kSaveFingerprint, {x, y, beacon, rssi, rssi});
    if (!saved.ok()) return saved.status();
  }
  return std::string(kSaved);
}

Result<db::Page> savePointData(db::Engine& engine, std::string_view ReceStr, int64_t limit) {
  if (limit < 0) return NegativeLimit(limit);
  auto frame = DecodeFrame(ReceStr);
  if (!frame.ok()) return frame.status();
  if (frame->readings.empty()) return Status::Error(kNoReadings);
  for (const Reading& r : frame->readings) {
    const int64_t beacon = r.beacon, rssi = r.rssi;
    auto saved = db::ExecQuery(engine, kSaveTagReading, {frame->tag, beacon, rssi, rssi});
    if (!saved.ok()) return saved.status();
  }
  // Runs after the loop because the query compares the rows just stored in cps_point.
  return db::QueryByMap(engine, kNearestPoints, 0, 0, {frame->tag, limit});
}

void ProcessHttp(api::Services& s, Bridge& bridge, http::Context& ctx) {
  const auto path = ReadPath(ctx, {"id", "x", "y"});
  if (!path) return;
  const int64_t id = (*path)[0], x = (*path)[1], y = (*path)[2];
  log::Info("ProcessHttp id:", id, "x:", x, "y:", y);
  auto frame = AskReceiver(bridge, ctx, id);
  if (!frame) return;
  auto saved = saveData(s.engine, *frame, x, y);
  if (!saved.ok()) {
    log::Error("ProcessHttp  err: ", saved.status().message());
    http::Response(ctx, 200, 500, http::Text(saved.status().message()));
    return;
  }
  http::Response(ctx, 200, 200, http::Text(std::move(*saved)));
}

void ProcessHttpCPS(api::Services& s, Bridge& bridge, http::Context& ctx) {
  const auto path = ReadPath(ctx, {"id", "limit"});
  if (!path) return;
  const int64_t id = (*path)[0], limit = (*path)[1];
  log::Info("ProcessHttpCPS id:", id, "limit:", limit);
  if (limit < 0) {  // refused before the receiver is asked
    http::Response(ctx, 200, 500, http::Text(NegativeLimit(limit).message()));
    return;
  }
  auto frame = AskReceiver(bridge, ctx, id);
  if (!frame) return;
  auto page = savePointData(s.engine, *frame, limit);
  // The case is recognised by its message, so savePointData must keep returning exactly
  // kNoReadings.
  if (!page.ok() && page.status().message() == kNoReadings) {  // nothing heard: a normal answer
    http::Response(ctx, 200, 200, http::Text(kNoReadings));
    return;
  }
  if (!page.ok()) {
    log::Error("ProcessHttpCPS  err: ", page.status().message());
    http::Response(ctx, 200, 500, http::Text(page.status().message()));
    return;
  }
  // The page moves into the closure, so it lives as long as the writer that prints it.
  http::Response(ctx, 200, 200, [p = std::move(*page)](rd::json::Writer& w) { db::WriteJson(w, p); });
}

}  // namespace rd::positioning
