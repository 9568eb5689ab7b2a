// The month calendar of equipment upkeep: which day member a planned date
// fills and what state it shows, and rows read as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/value.h"

namespace rd::upkeep {

// States of a planned upkeep date.
inline constexpr char kOpen = '0';
inline constexpr char kDone = '1';
inline constexpr char kOverdue = '2';

// Done when flowCompeleted sorts at or after "2" (byte-wise); otherwise
// overdue when plantime sorts before today ("2006-01-02"), else open.
char UpkeepState(std::string_view flow_compeleted, std::string_view plantime, std::string_view today);

// The member a plantime "yyyy-mm-dd" fills: "m" and the day without a
// leading zero ("2021-03-05" → "m5", "2021-03-15" → "m15"); nothing when
// the text is shorter than 9 characters.
std::optional<std::string> DayMember(std::string_view plantime);

// "upkeepName#planId#state#dateId#pushbackId".
std::string DayValue(std::string_view upkeep_name, std::string_view plan_id, char state, std::string_view date_id,
                     std::string_view pushback_id);

// A value as a text row shows it: integers in decimal, other numbers in
// plain decimal notation without exponent, date-times in RFC 3339 form,
// text unchanged, NULL as "".
std::string TextOf(const db::Value& v);

// Row `row` as an object of texts with every column present (of repeated
// names the last).
nlohmann::json TextRow(const db::ResultSet& rs, size_t row);

// Today's local date, "2006-01-02".
std::string LocalToday();

}  // namespace rd::upkeep
