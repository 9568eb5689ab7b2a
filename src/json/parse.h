// Parsing JSON without exceptions and without unbounded nesting, values or
// bytes. Every JSON text the process reads (a request body, a peer's
// answer, a stored text) goes through here.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/status.h"

namespace rd::json {

// Nesting deeper than this is refused: the writers and walkers of parsed
// values recurse, and no request of this service nests anywhere near it.
inline constexpr int kMaxDepth = 512;

// More values than this in one text are refused before a document is
// built: a parsed value takes many times its size in memory (an empty
// object in a list about 80 bytes for its 3), so a body of 4 MB of small
// values would take hundreds of megabytes. Values are counted as the
// opening brackets and braces plus the commas outside strings, plus one
// (exact for every document without empty arrays or objects, which count
// one more each). The largest batch (10000 elements) may thus carry about
// 20 values per element.
inline constexpr std::size_t kMaxValues = 200000;

// What a text is held to. Bytes are unbounded by default: request bodies
// are bounded by the listener, peers' answers by the HTTP client; a caller
// that has its own size bound passes it here too.
struct Bounds {
  int max_depth = kMaxDepth;
  std::size_t max_values = kMaxValues;
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// Why a text was refused.
enum class Refusal {
  kNone,
  kTooLarge,       // more than max_bytes
  kTooDeep,        // nests deeper than max_depth
  kTooManyValues,  // more than max_values
  kNotJson,        // not a JSON text (an empty one included)
};

// The parsed value, or why the text was refused, worded to follow the
// text's name ("the answer " + message): "is larger than N bytes", "nests
// deeper than 512 levels", "holds more than 200000 values", or "is not
// JSON: " and the parser's reason (at most a few hundred bytes of it). The
// bounds are checked in that order, before any document is built;
// `refusal`, when given, says which one refused the text (kNone when none).
// Instantiated for nlohmann::json and nlohmann::ordered_json.
template <typename Json = nlohmann::json>
Result<Json> ParseChecked(std::string_view text, const Bounds& bounds = {}, Refusal* refusal = nullptr);

extern template Result<nlohmann::json> ParseChecked(std::string_view, const Bounds&, Refusal*);
extern template Result<nlohmann::ordered_json> ParseChecked(std::string_view, const Bounds&, Refusal*);

// The parsed value, or a discarded value when the text is not JSON, nests
// deeper than max_depth or holds more than max_values values.
nlohmann::json Parse(std::string_view text, int max_depth = kMaxDepth, std::size_t max_values = kMaxValues);

}  // namespace rd::json
