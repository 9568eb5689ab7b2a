// Outgoing HTTP requests: the one wrapper around the HTTP client library.
//
// Send makes one request on a connection of its own and reads the whole
// answer. It keeps no state between calls and may be called from any thread.
// Every request is bounded: `connect` limits setting up the connection,
// `total` the whole exchange, reading the answer included; a `cancel` flag
// that becomes true aborts a request in flight within about a second; an
// answer body larger than `max_answer_bytes` is refused as soon as its
// Content-Length announces it or the bytes read pass it. The answer's HTTP
// status is returned, not judged: a 500 with a body is an answer like any
// other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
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

// The bound of a peer's answer when [server] PeerAnswerLimit is 0 or missing.
inline constexpr std::size_t kDefaultAnswerLimit = std::size_t{16} << 20;

struct ClientLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds total{std::chrono::seconds(60)};
  const std::atomic<bool>* cancel = nullptr;
  std::size_t max_answer_bytes = kDefaultAnswerLimit;
};

struct ClientAnswer {
  long status = 0;
  std::string body;
};

// Why Send gave no answer.
enum class SendFailure {
  kNoAnswer,        // no connection, the time limit, cancelled, a transport error
  kAnswerTooLarge,  // the peer answered more than max_answer_bytes
};

// The answer, or the failure, naming the method and the address without
// its query ("GET http://host/path: Connection refused", "...: Operation
// timed out after 60000 milliseconds ...", "...: cancelled", "...: the
// answer is larger than 16 MB, the limit of a peer's answer", "...: the
// answer announces 104857600 bytes, more than 16 MB, ..."); `failure`,
// when given, says which kind.
Result<ClientAnswer> Send(const ClientRequest& request, const ClientLimits& limits, SendFailure* failure = nullptr);

// At most `max` bytes of a peer's answer for a log line, cut on a UTF-8
// character boundary; when cut, followed by "... (N bytes)".
std::string AnswerExcerpt(std::string_view body, std::size_t max = 300);

// Answers at least this large leave memory worth giving back to the system
// once they, and what was parsed from them, are gone.
inline constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;
// Gives freed heap memory back to the system when `answer_bytes` is at
// least kLargeAnswer (see GiveBackFreeMemory). Call it once the answer and
// its parsed document have been dropped.
void GiveBackAfterAnswer(std::size_t answer_bytes);

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~),
// for query values.
std::string UrlEncode(std::string_view text);

}  // namespace rd::http
