/*
 * Writes a moment in local time by walking a layout once from left to right. FormatLayout splits
 * the time into its parts a single time, then switches on the current character: a case that finds
 * a token appends that part, moves past the token and continues the loop, while a case that breaks
 * falls through to the end of the loop, where one character is copied. The helpers pad numbers,
 * turn hours to the 12-hour clock and compare tokens; no state outlives a call.
 */
#include "log/time_layout.h"

#include <time.h>

#include <cstdio>

namespace rd::log {

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Pads on the left and never cuts: 7 with width 2 gives 07, while a number wider than the width is
// written whole.
void AppendNumber(std::string& out, int value, int width, char pad) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%d", value);
  for (int i = n; i < width; ++i) out.push_back(pad);
  out.append(buf, static_cast<size_t>(n));
}

// Midnight (0) and noon both give 12, and 13 gives 1.
int Hour12(int hour) {
  int h = hour % 12;
  return h == 0 ? 12 : h;
}

// A token cut off by the end of the layout does not match, because substr shortens its result. The
// position must not lie past the end, where substr throws.
bool StartsWith(std::string_view s, size_t at, std::string_view token) {
  return s.substr(at, token.size()) == token;
}

}  // namespace

// Scans left to right; at each position the longest token that starts there
// wins ("2006" before "2", "January" before "Jan", "15" before "1"), anything
// else is copied as is.
std::string FormatLayout(std::string_view layout, std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  const int year = tm.tm_year + 1900;
  const int month = tm.tm_mon + 1;

  std::string out;
  out.reserve(layout.size() + 8);
  size_t i = 0;
  while (i < layout.size()) {
    const char c = layout[i];
    const char next = i + 1 < layout.size() ? layout[i + 1] : '\0';
    switch (c) {
      case '2':
        if (StartsWith(layout, i, "2006")) {
          AppendNumber(out, year, 4, '0');
          i += 4;
        } else {
          // A 2 that does not begin 2006 is a day even among other digits: on the 9th, the layout
          // 2026 comes out as 9096 (2 is the day, 02 the padded day, 6 a plain character).
          AppendNumber(out, tm.tm_mday, 1, '0');
          i += 1;
        }
        continue;
      case '0':
        switch (next) {
          case '1': AppendNumber(out, month, 2, '0'); i += 2; continue;
          case '2': AppendNumber(out, tm.tm_mday, 2, '0'); i += 2; continue;
          case '3': AppendNumber(out, Hour12(tm.tm_hour), 2, '0'); i += 2; continue;
          case '4': AppendNumber(out, tm.tm_min, 2, '0'); i += 2; continue;
          case '5': AppendNumber(out, tm.tm_sec, 2, '0'); i += 2; continue;
          case '6': AppendNumber(out, year % 100, 2, '0'); i += 2; continue;
          default: break;
        }
        break;
      case '1':
        if (next == '5') {
          AppendNumber(out, tm.tm_hour, 2, '0');
          i += 2;
        } else {
          AppendNumber(out, month, 1, '0');
          i += 1;
        }
        continue;
      case '3': AppendNumber(out, Hour12(tm.tm_hour), 1, '0'); i += 1; continue;
      case '4': AppendNumber(out, tm.tm_min, 1, '0'); i += 1; continue;
      case '5': AppendNumber(out, tm.tm_sec, 1, '0'); i += 1; continue;
      case '_':
        // "_2" is a space-padded day, but "_2006" is an underscore before a year.
        if (next == '2' && !StartsWith(layout, i + 1, "2006")) {
          AppendNumber(out, tm.tm_mday, 2, ' ');
          i += 2;
          continue;
        }
        break;
      case 'J':
        if (StartsWith(layout, i, "January")) {
          out += kMonths[tm.tm_mon];
          i += 7;
          continue;
        }
        // Has to come after the full name: in May, the layout January would otherwise come out as
        // Mayuary.
        if (StartsWith(layout, i, "Jan")) {
          out.append(kMonths[tm.tm_mon], 3);
          i += 3;
          continue;
        }
        break;
      case 'M':
        if (StartsWith(layout, i, "Monday")) {
          out += kWeekdays[tm.tm_wday];
          i += 6;
          continue;
        }
        if (StartsWith(layout, i, "Mon")) {
          out.append(kWeekdays[tm.tm_wday], 3);
          i += 3;
          continue;
        }
        break;
      case 'P':
        if (next == 'M') {
          // Noon counts as PM and midnight as AM.
          out += tm.tm_hour >= 12 ? "PM" : "AM";
          i += 2;
          continue;
        }
        break;
      case 'p':
        if (next == 'm') {
          out += tm.tm_hour >= 12 ? "pm" : "am";
          i += 2;
          continue;
        }
        break;
      default:
        break;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace rd::log
