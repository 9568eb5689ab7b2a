// Parsing request JSON without exceptions and without unbounded nesting.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace rd::json {

// Nesting deeper than this is refused: the writers and walkers of parsed
// values recurse, and no request of this service nests anywhere near it.
inline constexpr int kMaxDepth = 512;

// The parsed value, or a discarded value when the text is not JSON or
// nests deeper than max_depth.
nlohmann::json Parse(std::string_view text, int max_depth = kMaxDepth);

}  // namespace rd::json
