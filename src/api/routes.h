// The route table of the service: static mounts, logins, and the data API
// behind the token guard.
#pragma once

#include <memory>

#include "common/status.h"
#include "db/engine.h"
#include "host/settings.h"
#include "ids/snowflake.h"
#include "http/router.h"

namespace rd::api {

// Builds the router; fails when RunMode names no known mode.
Result<std::shared_ptr<const http::Router>> InitRouter(const host::Settings& settings, db::Engine& engine,
                                                       ids::IdWorker& ids);

}  // namespace rd::api
