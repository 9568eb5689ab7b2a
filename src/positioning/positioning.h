// Beacon positioning: a radio receiver on a serial port reports which
// beacons it hears and how strongly (RSSI). Calibration stores a report as
// the fingerprint of a known point; positioning stores a tag's report and
// estimates the tag's position as the mean of the calibration points whose
// fingerprints are closest to it.
//
// Routes (GET and POST, no token; registered only when [comm] PortName is
// set):
//   /comm/:id/:x/:y/  ProcessHttp: asks the receiver for `id`, saveData
//                     of its frame at point (x, y); answers the message.
//   /cps/:id/:limit   ProcessHttpCPS: asks the receiver for `id`,
//                     savePointData of its frame; answers the page.
// Every answer is an envelope with HTTP status 200; failures carry result
// code 500 and a text. Path values are whole numbers (limit not negative);
// others are refused with a text naming the value before the receiver is
// asked. No frame within the bridge's limit: "超时". A refused frame or a
// database error: its text.
//
// Tables (db/schema.sql): cps_m calibration points, cps_d their
// fingerprint readings, cps_point the latest readings of each tag.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/services.h"
#include "common/status.h"
#include "db/engine.h"
#include "db/query.h"
#include "host/settings.h"
#include "http/context.h"
#include "positioning/handover.h"
#include "positioning/serial.h"

namespace rd::positioning {

// How long a request waits for its frame, and how often a port that
// cannot be opened is tried again.
inline constexpr std::chrono::milliseconds kExchangeLimit{10000};
inline constexpr std::chrono::milliseconds kReopenEvery{5000};

// The answer texts the routes give besides the database's.
inline constexpr const char* kTimedOut = "超时";
inline constexpr const char* kNoReadings = "没有收到数据";
inline constexpr const char* kSaved = "成功保存";

// The receiver link the routes share: the hand-over and its serial worker,
// started on construction and stopped on destruction.
class Bridge {
 public:
  explicit Bridge(host::Comm comm, std::chrono::milliseconds limit = kExchangeLimit,
                  std::chrono::milliseconds reopen_every = kReopenEvery);

  // Asks the receiver for `id`: the frame's hexadecimal text, or nullopt
  // when none came within the limit.
  std::optional<std::string> Ask(int64_t id) { return handover_.Exchange(id, limit_); }

 private:
  const std::chrono::milliseconds limit_;
  Handover handover_;
  SerialWorker worker_;  // after handover_: stopped before it goes
};

void ProcessHttp(api::Services& s, Bridge& bridge, http::Context& ctx);
void ProcessHttpCPS(api::Services& s, Bridge& bridge, http::Context& ctx);

// Calibration at point (x, y), each statement committed on its own:
// the point is stored first (cps_m, barid 1), then the frame is decoded;
// a frame without readings gives kNoReadings. Each reading is stored or
// updated as the point's fingerprint (cps_d) in frame order; the first
// failure is the result and the readings before it stay. Gives kSaved.
Result<std::string> saveData(db::Engine& engine, std::string_view ReceStr, int64_t x, int64_t y);

// Positioning: a negative limit is refused before anything is stored.
// Decodes the frame (no readings: the error kNoReadings, which
// ProcessHttpCPS answers as a normal result, code 200), stores each
// reading as the tag's latest (cps_point), then gives the page of one
// row: X and Y, the mean of the `limit` calibration points whose
// fingerprints differ least from the tag's readings (the sum of the RSSI
// differences over the beacons both heard), both absent when no point
// shares a beacon with the tag.
Result<db::Page> savePointData(db::Engine& engine, std::string_view ReceStr, int64_t limit);

}  // namespace rd::positioning
