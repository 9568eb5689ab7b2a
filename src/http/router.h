// The route table and the chain every request passes:
//   request-log line (after the request): "   map[<store>] "
//   access-log line (after the request)
//   CORS (answers OPTIONS itself)
//   fault recovery: a handler that throws is answered with 500
// then the matched route's guard (if any) and handler, or 404.
//
// The chain runs in up to three steps (Begin, Run, Finish), so that a
// handler that may wait (on the database) can run on another thread than
// the listener's. Everything but such a handler never waits: CORS, the
// matching, the body limit, the guards, the static mounts and the routes
// marked RunInline.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "http/context.h"
#include "http/work_queue.h"
#include "metrics/metrics.h"

namespace rd::http {

using Handler = std::function<void(Context&)>;
// Runs before a route's handler; false when it answered and the request ends.
using Guard = std::function<bool(Context&)>;

enum class Mode { kDebug, kRelease, kTest };
// "debug" or "" → debug, "release", "test"; anything else is an error naming it.
Result<Mode> ParseRunMode(std::string_view run_mode);

class Router {
 public:
  explicit Router(Mode mode = Mode::kRelease) : mode_(mode) {}

  // Path patterns: literal segments, ":name" (one non-empty segment) and a
  // final "*name" (the rest of the path, with its leading "/").
  void Handle(std::initializer_list<std::string_view> methods, std::string_view pattern,
              Handler handler, Guard guard = nullptr);
  void Get(std::string_view pattern, Handler handler, Guard guard = nullptr) {
    Handle({"GET"}, pattern, std::move(handler), std::move(guard));
  }
  void Post(std::string_view pattern, Handler handler, Guard guard = nullptr) {
    Handle({"POST"}, pattern, std::move(handler), std::move(guard));
  }

  // GET and HEAD of the files below `root` under `prefix` (never a listing),
  // every answer with `headers` (name, value) besides its own.
  void StaticDir(std::string_view prefix, std::string root,
                 std::vector<std::pair<std::string, std::string>> headers = {});
  // GET and HEAD of one file at `path`.
  void StaticFile(std::string_view path, std::string file);

  // The routes of `pattern` never wait: their handlers run on the
  // listener's thread like the static mounts (see Begin).
  void RunInline(std::string_view pattern);

  // Lanes (see http/work_queue.h). Every handler that may wait runs on the
  // database lane, number 0, unless its pattern was given a lane of its
  // own: AddLane returns the new lane's number for RunOn.
  std::size_t AddLane(LaneOptions options);
  void RunOn(std::string_view pattern, std::size_t lane);
  // The lanes added, numbers 1 and up in order.
  const std::vector<LaneOptions>& lanes() const { return lanes_; }

  // Request bodies larger than their route's limit are answered 413 (JSON
  // envelope) before the route's guard and handler run. Every route takes
  // the router's limit unless LimitBody gave its pattern one of its own;
  // 0 means no limit. The listener's transport limit (ListenerOptions::
  // max_body) must be at least the largest of them.
  void SetBodyLimit(std::size_t bytes) { body_limit_ = bytes; }
  void LimitBody(std::string_view pattern, std::size_t bytes);

  // Counts requests per route pattern and times them (call before the
  // routes are added or after: every route gets its counters).
  void SetMetrics(std::shared_ptr<metrics::Metrics> metrics);
  const std::shared_ptr<metrics::Metrics>& metrics() const { return metrics_; }
  // Requests slower than this (read to written) print their timeline on
  // standard output; zero: none.
  void SetSlowRequestLog(std::chrono::milliseconds limit) { slow_limit_ = limit; }

  // Runs the whole chain for one request on the calling thread.
  void Serve(Context& ctx) const;

  // The chain in steps. Begin runs everything up to the handler and tells
  // what is left: no handler when the request is answered already (OPTIONS,
  // 404, redirect, 413, a guard's refusal), and whether the handler may
  // wait. Run runs the handler (with fault recovery); Finish ends every
  // request (HEAD answers lose their body; the access and store lines).
  struct Next {
    const Handler* handler = nullptr;
    bool may_wait = false;
    std::size_t lane = 0;  // where a handler that may wait runs
  };
  Next Begin(Context& ctx) const;
  void Run(const Handler& handler, Context& ctx) const;
  void Finish(Context& ctx, std::chrono::steady_clock::time_point start) const;

  // What is left of a request once its answer went to the listener, for
  // Written: its timing, status and "METHOD path" (only when slow requests
  // are logged).
  struct Timeline {
    Timing timing;
    int status = 0;
    std::string what;
  };
  // Whether Written wants to hear of the requests at all.
  bool WantsTimeline() const { return metrics_ != nullptr || slow_limit_.count() > 0; }
  Timeline TimelineOf(const Context& ctx) const;
  // The answer's last byte was written (or writing it failed) at `at`.
  void Written(const Timeline& timeline, std::chrono::steady_clock::time_point at) const;

  Mode mode() const { return mode_; }
  // "METHOD path" of every route, in registration order (start-up listing).
  std::vector<std::string> Describe() const;
  // Every route in registration order, as the API document shows it.
  struct RouteInfo {
    std::string method;
    std::string pattern;
    bool guarded = false;
    std::size_t body_limit = 0;  // the router's when the route has none of its own; 0 = none
  };
  std::vector<RouteInfo> Routes() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
    Guard guard;
    std::optional<std::size_t> body_limit;  // the router's when unset
    bool may_wait = true;
    std::size_t lane = 0;
    metrics::RouteStats* stats = nullptr;
  };
  const Route* Match(std::string_view method, std::string_view path,
                     std::map<std::string, std::string>& params) const;
  const Route* Dispatch(Context& ctx) const;

  Mode mode_;
  std::vector<Route> routes_;
  std::vector<LaneOptions> lanes_;
  std::size_t body_limit_ = 0;
  std::shared_ptr<metrics::Metrics> metrics_;
  metrics::RouteStats* unmatched_ = nullptr;
  std::chrono::milliseconds slow_limit_{0};
};

// The CORS step: the six answer headers when Origin is present (and
// "content-type" in the store), and the answer to every OPTIONS request.
void Cors(Context& ctx);

// Appends the access line of an answered request, without its line break:
// [HTTP] 2006/01/02 - 15:04:05 | 200 |      1.234ms |       127.0.0.1 | POST    "/path"
// (`now` in local time; the duration in milliseconds to the microsecond).
void AppendAccessLine(std::string& out, time_t now, int status, std::chrono::steady_clock::duration took,
                      std::string_view remote, std::string_view method, std::string_view path);

}  // namespace rd::http
