// Small text helpers shared by the subsystems.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rd {

// Removes leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view TrimSpace(std::string_view s);

// ASCII letters lower-cased; other bytes unchanged.
std::string AsciiLower(std::string_view s);

// Splits at every occurrence of sep; an empty input gives an empty vector.
std::vector<std::string> Split(std::string_view s, char sep);

}  // namespace rd
