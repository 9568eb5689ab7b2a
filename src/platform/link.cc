/*
 * Turns the host settings into the Link each platform request uses, replacing a request timeout,
 * answer limit or schema name that is not set with its default.
 */
#include "platform/link.h"

namespace rd::platform {

Link LinkFrom(const host::Settings& settings) {
  Link link;
  link.enabled = settings.server.GRFD == "1";
  link.base_url = settings.server.GRFDURL;
  link.limits.connect = kConnectTimeout;
  const int64_t timeout = settings.server.GRFDTimeout > 0 ? settings.server.GRFDTimeout : kDefaultRequestTimeout;
  link.limits.total = std::chrono::seconds(timeout);
  // Zero or a negative value leaves the default of http::ClientLimits in force.
  if (settings.server.PeerAnswerLimit > 0) {
    link.limits.max_answer_bytes = static_cast<std::size_t>(settings.server.PeerAnswerLimit);
  }
  if (!settings.database.FarmSchema.empty()) link.farm_schema = settings.database.FarmSchema;
  return link;
}

}  // namespace rd::platform
