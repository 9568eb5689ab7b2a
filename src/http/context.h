// A request as the handlers see it, the answer they build, and the
// per-request key/value store. Nothing here depends on the HTTP framework.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rd::metrics {
class RouteStats;
}

namespace rd::http {

// When a request passed each step; a step not reached stays at the epoch.
struct Timing {
  using Clock = std::chrono::steady_clock;
  Clock::time_point read;        // the whole request received
  Clock::time_point started;     // its handler began (after any wait for a slot)
  Clock::time_point acquired;    // its first database connection in hand
  Clock::duration acquire_wait{0};  // waited for connections, in all
  Clock::time_point answered;    // its answer complete, handed to the listener
};

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded path
  std::string query;   // raw text after "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote;  // client address

  // The first header of that name (case-insensitive), or "" when absent.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// A file region sent as the body.
struct FileBody {
  std::string path;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<FileBody> file;  // instead of body
  bool head_only = false;        // send headers and length, no body (HEAD)

  void SetHeader(std::string name, std::string value);
  std::string_view Header(std::string_view name) const;
};

class Context {
 public:
  explicit Context(Request request) : request_(std::move(request)) {}

  const Request& request() const { return request_; }
  Reply& reply() { return reply_; }
  const Reply& reply() const { return reply_; }

  // Path parameters of the matched route (":id" → "id", "*any" → "any").
  std::map<std::string, std::string>& params() { return params_; }
  std::string Param(const std::string& name) const;

  // The per-request key/value store (e.g. "jwt_username").
  std::map<std::string, std::string>& store() { return store_; }
  const std::map<std::string, std::string>& store() const { return store_; }
  std::optional<std::string> Get(const std::string& key) const;

  // Answers with a status and a body. The first status sent stays: a later
  // answer only adds its body (as when a handler first refused the request
  // with 400 and then still wrote its envelope).
  void Write(int status, std::string_view content_type, std::string body);
  // Sends the status at once with no body yet.
  void AbortWithStatus(int status);
  bool written() const { return written_; }

  Timing& timing() { return timing_; }
  const Timing& timing() const { return timing_; }
  // The matched route's counters (nullptr: metrics off).
  metrics::RouteStats* route_stats() const { return route_stats_; }
  void set_route_stats(metrics::RouteStats* stats) { route_stats_ = stats; }

 private:
  Request request_;
  Reply reply_;
  std::map<std::string, std::string> params_;
  std::map<std::string, std::string> store_;
  bool written_ = false;
  Timing timing_;
  metrics::RouteStats* route_stats_ = nullptr;
};

// The store as the logs show it: "map[k:v k2:v2]" in key order.
std::string FormatStore(const std::map<std::string, std::string>& store);
void AppendStore(std::string& out, const std::map<std::string, std::string>& store);

// Percent-decodes a URL path ("+" stays "+"); nullopt for malformed escapes.
std::optional<std::string> DecodePath(std::string_view raw);

}  // namespace rd::http
