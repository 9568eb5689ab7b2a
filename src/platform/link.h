// The outside feeding platform: where it is and how long to wait for it.
//
// Every request goes to the base URL with a fixed path appended as it is
// (no separator added or removed; configure the base without a trailing
// "/"). The platform knows this installation as farm 4090. Its answers are
// bounded by [server] PeerAnswerLimit.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "host/settings.h"
#include "http/client.h"

namespace rd::platform {

inline constexpr int64_t kFarmId = 4090;
// The body of every pull, sent as it is.
inline constexpr std::string_view kFarmBody = R"({"farmId":4090})";

inline constexpr std::string_view kMaterialCategoryPath = "/grfd-cow/api/tmr/getMaterialCategory";
inline constexpr std::string_view kCowCategoryPath = "/grfd-cow/api/tmr/getCowCategory";
inline constexpr std::string_view kDormPath = "/grfd-cow/api/tmr/getDorm";
inline constexpr std::string_view kMaterialPath = "/grfd-cow/api/tmr/getMaterial";
inline constexpr std::string_view kFormulaPath = "/grfd-cow/api/tmr/getFormula";
inline constexpr std::string_view kAddOtherDevicePath = "/grfd-cow/api/tmr/addOtherDevice";
inline constexpr std::string_view kAddOtherDeviceFeedingPath = "/grfd-cow/api/tmr/addOtherDeviceFeeding";

// Default of [server] GRFDTimeout, seconds per request.
inline constexpr int64_t kDefaultRequestTimeout = 60;
inline constexpr std::chrono::seconds kConnectTimeout{10};

struct Link {
  bool enabled = false;  // [server] GRFD is exactly "1"
  std::string base_url;  // [server] GRFDURL
  http::ClientLimits limits;
  // The schema whose recweight.pastureid default names this installation's
  // farm ([database] FarmSchema).
  std::string farm_schema = "feedhall";

  std::string Url(std::string_view path) const { return base_url + std::string(path); }
};

// The link as the settings describe it.
Link LinkFrom(const host::Settings& settings);

}  // namespace rd::platform
