// Parsing request JSON without exceptions and without unbounded nesting.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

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

// The parsed value, or a discarded value when the text is not JSON, nests
// deeper than max_depth or holds more than max_values values.
nlohmann::json Parse(std::string_view text, int max_depth = kMaxDepth, std::size_t max_values = kMaxValues);

}  // namespace rd::json
