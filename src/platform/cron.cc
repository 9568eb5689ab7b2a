#include "platform/cron.h"

#include <charconv>
#include <ctime>
#include <string>
#include <vector>

namespace rd::platform {

namespace {

// ---- parsing ----------------------------------------------------------------

struct Field {
  std::string_view name;
  int min;
  int max;
  bool day;                                 // "?" allowed
  const std::string_view* names = nullptr;  // names[i] stands for min + i
  int name_count = 0;
};

constexpr std::string_view kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::string_view kWeekdayNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

const Field kFields[5] = {
    {"minute", 0, 59, false},
    {"hour", 0, 23, false},
    {"day-of-month", 1, 31, true},
    {"month", 1, 12, false, kMonthNames, 12},
    {"day-of-week", 0, 7, true, kWeekdayNames, 7},
};

// The longest number read; anything longer is refused rather than parsed.
constexpr std::size_t kMaxDigits = 9;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads one field's text into a bit set (bit v for value v).
class FieldParser {
 public:
  FieldParser(const Field& field, std::string_view text) : field_(field), text_(text) {}

  Result<std::uint64_t> Run() {
    std::uint64_t bits = 0;
    std::size_t start = 0;
    while (true) {
      std::size_t comma = text_.find(',', start);
      std::string_view item =
          text_.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (item.empty()) return Fail("empty item in the list");
      Status status = Item(item, bits);
      if (!status.ok()) return status;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return bits;
  }

 private:
  Status Fail(const std::string& problem) const {
    return Status::Error("cron " + std::string(field_.name) + " field \"" + std::string(text_) +
                         "\": " + problem);
  }

  Status Item(std::string_view item, std::uint64_t& bits) const {
    std::size_t pos = 0;
    int lo = field_.min;
    int hi = field_.max;
    if (item[0] == '*' || item[0] == '?') {
      if (item[0] == '?' && !field_.day) return Fail("\"?\" is allowed only in the day fields");
      pos = 1;
    } else {
      Status status = Value(item, pos, lo);
      if (!status.ok()) return status;
      hi = lo;
      if (pos < item.size() && item[pos] == '-') {
        ++pos;
        status = Value(item, pos, hi);
        if (!status.ok()) return status;
        if (lo > hi) {
          return Fail("range \"" + std::string(item.substr(0, pos)) + "\" runs backwards");
        }
      } else if (pos < item.size() && item[pos] == '/') {
        hi = field_.max;  // "n/step": from n to the end of the field
      }
    }
    int step = 1;
    if (pos < item.size() && item[pos] == '/') {
      ++pos;
      std::size_t from = pos;
      Status status = Number(item, pos, step);
      if (!status.ok()) return status;
      if (step < 1) {
        return Fail("step \"" + std::string(item.substr(from, pos - from)) + "\" is not at least 1");
      }
    }
    if (pos < item.size()) {
      return Fail("unexpected \"" + std::string(item.substr(pos)) + "\" in \"" + std::string(item) + "\"");
    }
    for (int v = lo;; v += step) {
      bits |= std::uint64_t{1} << v;
      if (hi - v < step) break;
    }
    return Status::OK();
  }

  // A number or a name at `pos`, within the field's range.
  Status Value(std::string_view item, std::size_t& pos, int& out) const {
    std::size_t from = pos;
    if (pos < item.size() && IsAlpha(item[pos]) && field_.names != nullptr) {
      while (pos < item.size() && IsAlpha(item[pos])) ++pos;
      std::string_view word = item.substr(from, pos - from);
      for (int i = 0; i < field_.name_count; ++i) {
        std::string_view name = field_.names[i];
        bool same = word.size() == name.size();
        for (std::size_t k = 0; same && k < word.size(); ++k) same = Upper(word[k]) == name[k];
        if (same) {
          out = field_.min + i;
          return Status::OK();
        }
      }
      return Fail("unknown name \"" + std::string(word) + "\"");
    }
    Status status = Number(item, pos, out);
    if (!status.ok()) return status;
    if (out < field_.min || out > field_.max) {
      return Fail(std::string(item.substr(from, pos - from)) + " is out of range " +
                  std::to_string(field_.min) + "-" + std::to_string(field_.max));
    }
    return Status::OK();
  }

  // Decimal digits at `pos`.
  Status Number(std::string_view item, std::size_t& pos, int& out) const {
    std::size_t from = pos;
    while (pos < item.size() && IsDigit(item[pos])) ++pos;
    std::string_view digits = item.substr(from, pos - from);
    if (digits.empty()) {
      if (from == item.size()) return Fail("a number is missing at the end of \"" + std::string(item) + "\"");
      return Fail("expected a number at \"" + std::string(item.substr(from)) + "\"");
    }
    if (digits.size() > kMaxDigits) return Fail("number " + std::string(digits) + " is too long");
    std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return Status::OK();
  }

  const Field& field_;
  std::string_view text_;
};

// ---- time -----------------------------------------------------------------

using Seconds = std::int64_t;  // since the epoch

constexpr Seconds kMinute = 60;
constexpr Seconds kHour = 3600;
constexpr Seconds kDay = 86400;
// How far Next looks: at least five calendar years.
constexpr Seconds kHorizon = 5 * 366 * kDay;
// A backstop on Next's steps. Each step but the last moves to the start of a
// later local month, day, hour or minute, or to a change of UTC offset; a
// search takes a few steps a day at most.
constexpr int kMaxSteps = 16 * 1024;

Seconds FloorDiv(Seconds a, Seconds b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool Local(Seconds t, std::tm& out) {
  const std::time_t tt = static_cast<std::time_t>(t);
  return localtime_r(&tt, &out) != nullptr;
}

}  // namespace

Result<CronSchedule> CronSchedule::Parse(std::string_view expr) {
  if (expr.size() > kMaxCronBytes) {
    return Status::Error("cron expression is longer than " + std::to_string(kMaxCronBytes) + " bytes");
  }
  std::vector<std::string_view> texts;
  std::size_t pos = 0;
  while (true) {
    while (pos < expr.size() && IsBlank(expr[pos])) ++pos;
    if (pos == expr.size()) break;
    std::size_t from = pos;
    while (pos < expr.size() && !IsBlank(expr[pos])) ++pos;
    texts.push_back(expr.substr(from, pos - from));
  }
  if (texts.size() != 5) {
    return Status::Error("cron expression \"" + std::string(expr) + "\" has " + std::to_string(texts.size()) +
                         " fields, want 5 (minute hour day-of-month month day-of-week)");
  }
  std::uint64_t bits[5];
  for (int i = 0; i < 5; ++i) {
    Result<std::uint64_t> field = FieldParser(kFields[i], texts[i]).Run();
    if (!field.ok()) return field.status();
    bits[i] = *field;
  }
  CronSchedule s;
  s.minutes_ = bits[0];
  s.hours_ = static_cast<std::uint32_t>(bits[1]);
  s.days_ = static_cast<std::uint32_t>(bits[2]);
  s.months_ = static_cast<std::uint16_t>(bits[3]);
  // Sunday is both 0 and 7.
  s.weekdays_ = static_cast<std::uint8_t>((bits[4] | (bits[4] >> 7)) & 0x7f);
  s.any_day_ = texts[2][0] == '*' || texts[2][0] == '?';
  s.any_weekday_ = texts[4][0] == '*' || texts[4][0] == '?';
  return s;
}

// The search works on real seconds. At each step it reads the local time of
// the candidate instant and, when some field fails, moves to the start of
// the next local month, day, hour or minute that could match. The move is
// worked out as a distance in local time and taken as the same distance in
// real time, which holds while the UTC offset stays put; when the offset at
// the landing point differs, the search falls back to the first minute of
// the new offset and looks again from there. So a skipped local time is
// never produced, a repeated one is seen in both its instants, and every
// step moves forward (no mktime round trip can send it back into a gap).
std::optional<std::chrono::system_clock::time_point> CronSchedule::Next(
    std::chrono::system_clock::time_point after) const {
  using std::chrono::system_clock;
  const Seconds after_s = std::chrono::floor<std::chrono::seconds>(after.time_since_epoch()).count();
  Seconds t = (FloorDiv(after_s, kMinute) + 1) * kMinute;
  const Seconds limit = t + kHorizon;
  std::tm lt{};

  for (int step = 0; step < kMaxSteps && t <= limit; ++step) {
    if (!Local(t, lt)) return std::nullopt;
    const Seconds offset = lt.tm_gmtoff;
    const Seconds local = t + offset;
    const Seconds day_start = FloorDiv(local, kDay) * kDay;
    const int month = lt.tm_mon + 1;

    Seconds target;  // local time to move to
    const bool day_hit = (days_ >> lt.tm_mday) & 1;
    const bool weekday_hit = (weekdays_ >> lt.tm_wday) & 1;
    const bool day_ok = (!any_day_ && !any_weekday_) ? (day_hit || weekday_hit) : (day_hit && weekday_hit);
    if (!((months_ >> month) & 1)) {
      int year = lt.tm_year + 1900;
      int m = month;
      do {
        if (++m > 12) {
          m = 1;
          ++year;
        }
      } while (!((months_ >> m) & 1));
      const std::chrono::sys_days first{std::chrono::year{year} /
                                        std::chrono::month{static_cast<unsigned>(m)} / 1};
      target = first.time_since_epoch().count() * kDay;
    } else if (!day_ok) {
      target = day_start + kDay;
    } else if (!((hours_ >> lt.tm_hour) & 1)) {
      int h = lt.tm_hour + 1;
      while (h < 24 && !((hours_ >> h) & 1)) ++h;
      target = day_start + h * kHour;  // h == 24: the next day
    } else if (!((minutes_ >> lt.tm_min) & 1)) {
      int m = lt.tm_min + 1;
      while (m < 60 && !((minutes_ >> m) & 1)) ++m;
      target = day_start + lt.tm_hour * kHour + m * kMinute;  // m == 60: the next hour
    } else {
      constexpr Seconds kLast =
          std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count();
      if (t > kLast) return std::nullopt;
      return system_clock::time_point(
          std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(t)));
    }

    Seconds next = t + (target - local);
    next = (FloorDiv(next - 1, kMinute) + 1) * kMinute;  // up to a whole minute
    if (next <= t) next = t + kMinute;
    if (!Local(next, lt)) return std::nullopt;
    if (lt.tm_gmtoff != offset) {
      // The offset changed on the way: find the first minute with another
      // offset (the local clock ran evenly up to there, so nothing before it
      // matched) and look again from it.
      Seconds lo = t;
      Seconds hi = next;
      while (hi - lo > kMinute) {
        const Seconds mid = lo + (hi - lo) / (2 * kMinute) * kMinute;
        if (!Local(mid, lt)) return std::nullopt;
        if (lt.tm_gmtoff == offset) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      next = hi;
    }
    t = next;
  }
  return std::nullopt;
}

}  // namespace rd::platform
