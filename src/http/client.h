// Outgoing HTTP requests: the one wrapper around the HTTP client library.
//
// Send makes one request on a connection of its own and reads the whole
// answer. It keeps no state between calls and may be called from any thread.
// Every request is bounded: `connect` limits setting up the connection,
// `total` the whole exchange; a `cancel` flag that becomes true aborts a
// request in flight within about a second. The answer's HTTP status is
// returned, not judged: a 500 with a body is an answer like any other.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace rd::http {

struct ClientRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct ClientLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds total{std::chrono::seconds(60)};
  const std::atomic<bool>* cancel = nullptr;
};

struct ClientAnswer {
  long status = 0;
  std::string body;
};

// The answer, or the transport failure, naming the method and the address
// without its query ("GET http://host/path: Connection refused",
// "...: Operation timed out after 60000 milliseconds ...", "...: cancelled").
Result<ClientAnswer> Send(const ClientRequest& request, const ClientLimits& limits);

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~),
// for query values.
std::string UrlEncode(std::string_view text);

}  // namespace rd::http
