// Formats a local time with a reference-date layout: the layout shows how
// the moment 2006-01-02 15:04:05 would be written, and each of the tokens
// 2006, 01, 02, 15, 04, 05 is replaced by that part of the given time
// (e.g. "20060102" gives one name a day, "2006-01-02 15:04" a minute stamp).
// Further tokens: 06 (two-digit year), 03 (12-hour hour), PM, pm, Jan,
// January, Mon, Monday, 1, 2, _2 (space-padded day), 3, 4, 5. Fractions of a
// second and zones are not used; any other text is copied unchanged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace rd::log {

std::string FormatLayout(std::string_view layout, std::chrono::system_clock::time_point t);

}  // namespace rd::log
