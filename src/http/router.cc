/*
 * Keeps the route table and takes a request through it. Begin applies CORS and lets Dispatch find
 * the route, check the body size and ask the guard; Run calls the handler; Finish records metrics
 * and prints the log lines. Serve does the three in that order on one thread. The Context carries
 * the reply, the timing and the route's counters from step to step. Begin hands out a pointer into
 * routes_, so routes must not be added while requests are being served.
 */
#include "http/router.h"

#include <time.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>

#include "common/process_log.h"
#include "common/request_timing.h"
#include "common/strings.h"
#include "http/envelope.h"
#include "http/static_files.h"

namespace rd::http {

namespace {

// Drops one leading slash, as MatchSegments does with the path, so that both sides start at the
// first segment.
std::vector<std::string> Segments(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return Split(path, '/');
}

// Compares segment by segment, left to right. For /a/:id and the path /a/7, "a" is equal, then id
// becomes "7" and the path is used up: a match. On false, params may hold values from the part
// that did match.
bool MatchSegments(const std::vector<std::string>& pattern, std::string_view path,
                   std::map<std::string, std::string>& params) {
  std::string_view rest = path;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // Match passes the same map for one route after another; values from a failed attempt must not
  // stay.
  params.clear();
  if (pattern.empty()) return rest.empty();  // the pattern "/"
  bool exhausted = false;  // every segment of the path was used
  for (size_t i = 0; i < pattern.size(); ++i) {
    const std::string& p = pattern[i];
    if (!p.empty() && p[0] == '*') {
      params[p.substr(1)] = "/" + std::string(rest);
      return true;
    }
    // The path ended before the pattern, as with /a against /a/b.
    if (exhausted) return false;
    size_t slash = rest.find('/');
    std::string_view seg = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    if (!p.empty() && p[0] == ':') {
      if (seg.empty()) return false;
      params[p.substr(1)] = std::string(seg);
    } else if (seg != p) {
      return false;
    }
    if (slash == std::string_view::npos) {
      exhausted = true;
    } else {
      rest = rest.substr(slash + 1);
    }
  }
  // Still false when the path has more segments or a trailing slash: /a/7/ does not match /a/:id.
  // Dispatch relies on this for its redirect.
  return exhausted;
}

void TooLarge(Context& ctx, std::size_t limit) {
  Response(ctx, 413, 413,
           Text("请求体 " + std::to_string(ctx.request().body.size()) + " 字节，超过上限 " + std::to_string(limit) +
                " 字节"));
}

}  // namespace

// The comparison is case-sensitive, so "Debug" is an error.
Result<Mode> ParseRunMode(std::string_view run_mode) {
  if (run_mode.empty() || run_mode == "debug") return Mode::kDebug;
  if (run_mode == "release") return Mode::kRelease;
  if (run_mode == "test") return Mode::kTest;
  return Status::Error("unknown mode: " + std::string(run_mode) + " (available mode: debug release test)");
}

// Stores one route per method, each with its own copy of the handler and guard. LimitBody,
// RunInline and RunOn change routes already in the table, so they must be called after this.
void Router::Handle(std::initializer_list<std::string_view> methods, std::string_view pattern,
                    Handler handler, Guard guard) {
  for (auto m : methods) {
    routes_.push_back(Route{std::string(m), std::string(pattern), Segments(pattern), handler, guard, std::nullopt});
    if (metrics_) routes_.back().stats = metrics_->ForRoute(pattern);
  }
}

// The counter pointers are replaced together with metrics_, so no route keeps one from the former
// object. Passing null turns counting off.
void Router::SetMetrics(std::shared_ptr<metrics::Metrics> metrics) {
  metrics_ = std::move(metrics);
  unmatched_ = metrics_ ? metrics_->ForRoute("") : nullptr;
  for (auto& r : routes_) r.stats = metrics_ ? metrics_->ForRoute(r.pattern) : nullptr;
}

// Matches the pattern text as it was registered, for every method. An unknown pattern changes
// nothing and is not reported.
void Router::LimitBody(std::string_view pattern, std::size_t bytes) {
  for (auto& r : routes_) {
    if (r.pattern == pattern) r.body_limit = bytes;
  }
}

void Router::RunInline(std::string_view pattern) {
  for (auto& r : routes_) {
    if (r.pattern == pattern) r.may_wait = false;
  }
}

std::size_t Router::AddLane(LaneOptions options) {
  lanes_.push_back(std::move(options));
  // The size after the insertion is the lane's number: the first lane added is 1, since 0 is the
  // database lane.
  return lanes_.size();
}

void Router::RunOn(std::string_view pattern, std::size_t lane) {
  for (auto& r : routes_) {
    // The number is not checked against lanes_, and it matters only while the route's may_wait is
    // true.
    if (r.pattern == pattern) r.lane = lane;
  }
}

void Router::StaticDir(std::string_view prefix, std::string root,
                       std::vector<std::pair<std::string, std::string>> headers) {
  std::string pattern(prefix);
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "*filepath";
  Handle({"GET", "HEAD"}, pattern, [root = std::move(root), headers = std::move(headers)](Context& ctx) {
    ServeFromDirectory(ctx, root, ctx.Param("filepath"), headers);
  });
  // Must follow Handle, because RunInline touches only routes that exist, and it needs the
  // completed pattern.
  RunInline(pattern);
}

void Router::StaticFile(std::string_view path, std::string file) {
  Handle({"GET", "HEAD"}, path, [file = std::move(file)](Context& ctx) { ServeSingleFile(ctx, file); });
  RunInline(path);
}

std::vector<std::string> Router::Describe() const {
  std::vector<std::string> out;
  for (const auto& r : routes_) out.push_back(r.method + " " + r.pattern);
  return out;
}

std::vector<Router::RouteInfo> Router::Routes() const {
  std::vector<RouteInfo> out;
  for (const auto& r : routes_) {
    out.push_back({r.method, r.pattern, static_cast<bool>(r.guard), r.body_limit.value_or(body_limit_)});
  }
  return out;
}

// Tries the routes in registration order and takes the first that fits: /a/:id registered before
// /a/new hides the latter for the same method.
const Router::Route* Router::Match(std::string_view method, std::string_view path,
                                   std::map<std::string, std::string>& params) const {
  for (const auto& r : routes_) {
    if (r.method == method && MatchSegments(r.segments, path, params)) return &r;
  }
  return nullptr;
}

// Matching, the body limit and the guard: the route whose handler is still
// to run, or nullptr when the request is answered.
const Router::Route* Router::Dispatch(Context& ctx) const {
  const Request& req = ctx.request();
  std::map<std::string, std::string> params;
  const Route* route = Match(req.method, req.path, params);
  // Set before anything is answered, so that Finish also counts 404s, redirects and 413s.
  ctx.set_route_stats(route ? route->stats : unmatched_);
  if (!route) {
    // A path that matches with its trailing slash added or removed is redirected.
    std::string other = req.path;
    // The size check keeps "/" from being shortened to an empty path.
    if (other.size() > 1 && other.back() == '/') {
      other.pop_back();
    } else {
      other.push_back('/');
    }
    if (Match(req.method, other, params)) {
      ctx.reply().SetHeader("Location", other + (req.query.empty() ? "" : "?" + req.query));
      // 307 makes the client repeat the method and body, while after a 301 many clients turn a
      // POST into a GET.
      ctx.Write(req.method == "GET" ? 301 : 307, "", "");
      return nullptr;
    }
    NotFound(ctx);
    return nullptr;
  }
  ctx.params() = std::move(params);
  const std::size_t limit = route->body_limit.value_or(body_limit_);
  // A body of exactly the limit passes: with 1024, 1024 bytes are accepted and 1025 get 413.
  if (limit > 0 && req.body.size() > limit) {
    TooLarge(ctx, limit);
    return nullptr;
  }
  // A guard that returns false must have written the answer itself, as nothing is written here.
  if (route->guard && !route->guard(ctx)) return nullptr;
  return route;
}

namespace {

// Fault recovery: a step that throws is answered with 500 and no body.
template <typename Step>
void Recovering(Context& ctx, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    ProcessLog(std::string("[Recovery] panic recovered: ") + e.what());
    // Discards what the failed step had built, including the CORS headers, so that no half-made
    // answer is sent.
    ctx.reply() = Reply{};
    ctx.Write(500, "", "");
  } catch (...) {
    ProcessLog("[Recovery] panic recovered: unknown fault");
    ctx.reply() = Reply{};
    ctx.Write(500, "", "");
  }
}

}  // namespace

// If a step throws, next keeps its null handler, and the caller goes straight to Finish with the
// 500.
Router::Next Router::Begin(Context& ctx) const {
  Next next;
  Recovering(ctx, [&] {
    Cors(ctx);
    if (ctx.written()) return;
    if (const Route* route = Dispatch(ctx)) next = Next{&route->handler, route->may_wait, route->lane};
  });
  return next;
}

void Router::Run(const Handler& handler, Context& ctx) const {
  Timing& timing = ctx.timing();
  // A caller that queued the handler has set this already; overwriting it would change the
  // measured queue time.
  if (timing.started == Timing::Clock::time_point{}) timing.started = Timing::Clock::now();
  ThreadTiming& thread = CurrentThreadTiming();
  // Threads serve many requests, so the previous request's figures are cleared first. The
  // handler's waits must happen on this thread to be seen.
  thread = ThreadTiming{};
  Recovering(ctx, [&] { handler(ctx); });
  // Reached even after a fault, since Recovering does not let exceptions out.
  timing.acquired = thread.first_acquired;
  timing.acquire_wait = thread.acquire_wait;
}

// Copies what Written needs, because the Context may be gone by the time the last byte leaves. The
// text is built only for the slow-request log.
Router::Timeline Router::TimelineOf(const Context& ctx) const {
  Timeline t{ctx.timing(), ctx.reply().status, {}};
  if (slow_limit_.count() > 0) t.what = ctx.request().method + " " + ctx.request().path;
  return t;
}

void Router::Written(const Timeline& t, std::chrono::steady_clock::time_point at) const {
  if (metrics_ && t.timing.answered != Timing::Clock::time_point{}) metrics_->RecordWritten(at - t.timing.answered);
  // A request that takes exactly the limit is printed.
  if (slow_limit_.count() <= 0 || at - t.timing.read < slow_limit_) return;
  // Milliseconds after the request was read at which each step came.
  auto after = [&](Timing::Clock::time_point p) -> std::string {
    // An unset time means the step did not happen, such as the handler of a 404.
    if (p == Timing::Clock::time_point{}) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::chrono::duration<double, std::milli>(p - t.timing.read).count());
    return buf;
  };
  char wait[32];
  std::snprintf(wait, sizeof wait, "%.1f", std::chrono::duration<double, std::milli>(t.timing.acquire_wait).count());
  PrintLine("[SLOW] " + t.what + " status " + std::to_string(t.status) + " | ms after read: handler " +
            after(t.timing.started) + ", connection " + after(t.timing.acquired) + " (waited " + wait +
            "), answered " + after(t.timing.answered) + ", written " + after(at));
}

// Call once per request, after Begin and Run but before the reply is sent: sending depends on
// head_only.
void Router::Finish(Context& ctx, std::chrono::steady_clock::time_point start) const {
  Timing& timing = ctx.timing();
  // Serve does not set the read time, so its own start stands in.
  if (timing.read == Timing::Clock::time_point{}) timing.read = start;
  timing.answered = Timing::Clock::now();
  if (metrics_) {
    metrics::Metrics::Record(ctx.route_stats(), ctx.reply().status, timing.answered - timing.read);
    // Requests answered without a handler have no start time and add nothing to the queue figures.
    if (timing.started != Timing::Clock::time_point{}) metrics_->RecordQueued(timing.started - timing.read);
  }
  // An answer to HEAD never carries a body, whoever wrote it (404, 413, ...):
  // a body would be read as the start of the next answer on the connection.
  if (ctx.request().method == "HEAD") ctx.reply().head_only = true;
  // The access line and the store line leave in one write.
  std::string line;
  line.reserve(160 + ctx.request().path.size());
  AppendAccessLine(line, ::time(nullptr), ctx.reply().status, timing.answered - start, ctx.request().remote,
                   ctx.request().method, ctx.request().path);
  line += "\n   ";
  AppendStore(line, ctx.store());
  line += ' ';
  PrintLine(line);
}

namespace {

// Longer text is not cut, and the width counts bytes. POST at width 7, left-aligned, gets three
// blanks after it.
void AppendPadded(std::string& out, std::string_view text, std::size_t width, bool left) {
  const std::size_t pad = text.size() < width ? width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

}  // namespace

void AppendAccessLine(std::string& out, time_t now, int status, std::chrono::steady_clock::duration took,
                      std::string_view remote, std::string_view method, std::string_view path) {
  // The local time is looked up once a second per thread: the look-up takes
  // the C library's time-zone lock.
  thread_local time_t stamped = -1;
  thread_local char stamp[80];
  if (now != stamped) {
    struct tm local;
    ::localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d - %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    stamped = now;
  }
  out += "[HTTP] ";
  out += stamp;
  out += " | ";
  char digits[32];
  AppendPadded(out, std::string_view(digits, std::to_chars(digits, digits + sizeof digits, status).ptr - digits), 3,
               false);
  out += " | ";
  // Milliseconds with three decimals, rounded to the microsecond.
  const int64_t micros = (std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() + 500) / 1000;
  // to_chars writes no terminator, so the text is tracked by its end pointer. The whole
  // milliseconds take at most 13 digits, which leaves room for the fraction.
  char* end = std::to_chars(digits, digits + sizeof digits, micros / 1000).ptr;
  // Its three digits are written one by one to keep leading zeros: 5 µs becomes ".005".
  const int fraction = static_cast<int>(micros % 1000);
  *end++ = '.';
  *end++ = static_cast<char>('0' + fraction / 100);
  *end++ = static_cast<char>('0' + fraction / 10 % 10);
  *end++ = static_cast<char>('0' + fraction % 10);
  AppendPadded(out, std::string_view(digits, static_cast<std::size_t>(end - digits)), 10, false);
  out += "ms | ";
  AppendPadded(out, remote, 15, false);
  out += " | ";
  AppendPadded(out, method, 7, true);
  out += " \"";
  out.append(path);
  out += '"';
}

void Router::Serve(Context& ctx) const {
  const auto start = std::chrono::steady_clock::now();
  const Next next = Begin(ctx);
  // The handler runs here whatever its lane or may_wait says.
  if (next.handler) Run(*next.handler, ctx);
  Finish(ctx, start);
}

// The headers depend on Origin, but an OPTIONS request is answered with or without it.
void Cors(Context& ctx) {
  if (!ctx.request().Header("Origin").empty()) {
    Reply& r = ctx.reply();
    r.SetHeader("Access-Control-Allow-Origin", "*");
    r.SetHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE, UPDATE");
    r.SetHeader("Access-Control-Allow-Headers",
                "Authorization, Content-Length, X-CSRF-Token, id,  Token, name, optname, thumbnail, "
                "session, X_Requested_With, Accept, Origin, Host, Connection, Accept-Encoding, "
                "Accept-Language,DNT, X-CustomHeader, Keep-Alive, User-Agent, X-Requested-With, "
                "If-Modified-Since, Cache-Control, Content-Type, Pragma");
    r.SetHeader("Access-Control-Expose-Headers",
                "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, "
                "Cache-Control, Content-Language, Content-Type, Expires, Last-Modified, Pragma, FooBar");
    // In seconds: 172800 is 48 hours.
    r.SetHeader("Access-Control-Max-Age", "172800");
    r.SetHeader("Access-Control-Allow-Credentials", "false");
    // This goes to the store that Finish prints, not into the answer's headers.
    ctx.store()["content-type"] = "application/json";
  }
  if (ctx.request().method == "OPTIONS") {
    // Begin checks ctx.written() right after this step, so an OPTIONS request reaches no route,
    // guard or handler.
    ctx.Write(200, "application/json; charset=utf-8", "\"Options Request!\"");
  }
}

}  // namespace rd::http
