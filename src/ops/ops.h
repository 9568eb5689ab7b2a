// What operators ask a running service, without a token:
//
//   GET /healthz   200 {"status":"ok"} when a pooled database connection
//                  answered a ping within a second, else 503
//                  {"status":"database unavailable"}
//   GET /metrics   the Prometheus text format (requests per route pattern,
//                  the pool, the error-message store, uploads, platform
//                  runs), only to loopback clients and the addresses of
//                  [server] MetricsAllow; anyone else gets the plain 404
//                  "404 page not found", as for an unknown path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/engine.h"
#include "db/health.h"
#include "http/context.h"
#include "metrics/metrics.h"

namespace rd::ops {

void Healthz(db::HealthProbe& probe, http::Context& ctx);

void ServeMetrics(metrics::Metrics& metrics, const std::vector<std::string>& allow, db::Engine& engine,
                  http::Context& ctx);

}  // namespace rd::ops
