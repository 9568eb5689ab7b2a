// CronSchedule: a five-field cron expression and the times it names.
//
//   minute hour day-of-month month day-of-week
//
// Fields are separated by blanks (spaces or tabs); blanks before the first
// and after the last field are ignored. Ranges: minute 0-59, hour 0-23,
// day of month 1-31, month 1-12 or JAN-DEC, day of week 0-7 or SUN-SAT
// (0 and 7 are both Sunday). Names are three letters in any case.
//
// A field is a comma list of items, each one of
//   *        every value of the field
//   ?        the same as "*", in the two day fields only
//   n        the one value n
//   a-b      a to b inclusive (a <= b)
// optionally followed by "/step" (step >= 1): every step-th value of the
// item's range counted from its start. "n/step" runs from n to the field's
// maximum, so "0/55" in the minute field is minutes 0 and 55, and "1/6" in
// the day-of-week field is Monday and Sunday (7).
//
// Days follow the classic cron rule: when both day fields are restricted
// (neither starts with "*" or "?"), a day matches if EITHER field matches
// it; otherwise it must match both.
//
// Parse refuses anything else with an error naming the field and the text
// at fault; an expression longer than kMaxCronBytes is refused unread.
//
// Times are local wall-clock times in the process's time zone (TZ). Next
// walks real instants: a local time that a daylight-saving change skips
// never occurs, and one that a change repeats occurs twice, once per real
// instant.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/status.h"

namespace rd::platform {

inline constexpr std::size_t kMaxCronBytes = 256;

class CronSchedule {
 public:
  static Result<CronSchedule> Parse(std::string_view expr);

  // The first whole minute strictly after `after` whose local time matches.
  // nullopt when none comes within five years of `after` (as for
  // "0 0 30 2 *"). Skips months, days and hours that cannot match, so it
  // takes a bounded number of steps whatever the expression.
  std::optional<std::chrono::system_clock::time_point> Next(
      std::chrono::system_clock::time_point after) const;

 private:
  CronSchedule() = default;

  // Bit v is set when value v matches.
  std::uint64_t minutes_ = 0;  // 0-59
  std::uint32_t hours_ = 0;    // 0-23
  std::uint32_t days_ = 0;     // 1-31
  std::uint16_t months_ = 0;   // 1-12
  std::uint8_t weekdays_ = 0;  // 0-6, Sunday 0
  bool any_day_ = true;        // day-of-month starts with "*" or "?"
  bool any_weekday_ = true;    // day-of-week starts with "*" or "?"
};

}  // namespace rd::platform
