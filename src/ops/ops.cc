/*
 * Answers the health check and the metrics request. Healthz turns the probe's verdict, due by a
 * deadline, into 200 or 503; ServeMetrics checks the client's address first, then copies pool and
 * process counters into one snapshot for rendering.
 */
#include "ops/ops.h"

#include "common/ops_counters.h"
#include "http/static_files.h"

namespace rd::ops {

void Healthz(db::HealthProbe& probe, http::Context& ctx) {
  ctx.reply().SetHeader("Cache-Control", "no-store");
  // The second runs from when the request was read, any wait for a worker
  // included.
  const auto read = ctx.timing().read;
  // An unset read time would put the deadline near the clock's epoch, so the present is used
  // instead. With a limit of 1 s, a request that waited 0.4 s has 0.6 s left.
  const auto from = read == http::Timing::Clock::time_point{} ? std::chrono::steady_clock::now() : read;
  if (probe.Healthy(from + probe.limit())) {
    ctx.Write(200, "application/json; charset=utf-8", R"({"status":"ok"})");
  } else {
    ctx.Write(503, "application/json; charset=utf-8", R"({"status":"database unavailable"})");
  }
}

void ServeMetrics(metrics::Metrics& metrics, const std::vector<std::string>& allow, db::Engine& engine,
                  http::Context& ctx) {
  if (!metrics::AddressAllowed(ctx.request().remote, allow)) {
    http::NotFound(ctx);
    return;
  }
  const db::Pool::Stats pool = engine.pool().stats();
  const OpsCounters& ops = Ops();
  metrics::Snapshot s;
  s.pool_open = pool.open;
  s.pool_idle = pool.idle;
  s.pool_waiting = pool.waiting;
  s.pool_waits = pool.waits;
  s.pool_wait_seconds = pool.wait_seconds;
  // Relaxed loads suffice for independent counters; the values need not belong to one instant.
  s.errmsg_dropped = ops.errmsg_dropped.load(std::memory_order_relaxed);
  s.upload_bytes = ops.upload_bytes.load(std::memory_order_relaxed);
  s.platform_runs_started = ops.platform_runs_started.load(std::memory_order_relaxed);
  s.platform_runs_skipped = ops.platform_runs_skipped.load(std::memory_order_relaxed);
  s.platform_runs_failed = ops.platform_runs_failed.load(std::memory_order_relaxed);
  ctx.reply().SetHeader("Cache-Control", "no-store");
  ctx.Write(200, "text/plain; version=0.0.4; charset=utf-8", metrics.Render(s));
}

}  // namespace rd::ops
