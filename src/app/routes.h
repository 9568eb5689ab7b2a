// The route table of the service: static mounts, logins, and the data API
// behind the token guard.
#pragma once

#include <cstddef>
#include <memory>

#include "common/status.h"
#include "db/engine.h"
#include "host/settings.h"
#include "ids/snowflake.h"
#include "http/router.h"

namespace rd::app {

// Request body limits of the route table, in bytes.
struct BodyLimits {
  // Every route but the uploads: [server] JsonBodyLimit.
  std::size_t json = 0;
  // The workbook import and the document uploads: [app] FileMaxSize (10 MB
  // when not positive, at most 1 GB) plus kFormMargin for the form fields
  // and part headers.
  std::size_t upload = 0;
  // The image uploads: [app] ImageMaxSize (likewise) plus kFormMargin.
  std::size_t image = 0;
  // The largest of them: the listener's transport limit, above which a
  // body is not read at all (http::ListenerOptions::max_body).
  std::size_t transport = 0;
};
inline constexpr std::size_t kFormMargin = 1 << 20;
BodyLimits RouteBodyLimits(const host::Settings& settings);

// Builds the router; fails when RunMode names no known mode.
Result<std::shared_ptr<const http::Router>> InitRouter(const host::Settings& settings, db::Engine& engine,
                                                       ids::IdWorker& ids);

}  // namespace rd::app
