#include "db/convert.h"

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "json/writer.h"

namespace rd::db {

namespace {

// Offset from UTC (seconds) and zone abbreviation of a local wall-clock time.
struct Zone {
  long offset = 0;
  std::string abbrev = "UTC";
};

Zone ComputeLocalZone(const DateTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  time_t when = ::mktime(&tm);
  Zone z;
  if (when == static_cast<time_t>(-1)) return z;
  struct tm local {};
  ::localtime_r(&when, &local);
  z.offset = local.tm_gmtoff;
  if (local.tm_zone) z.abbrev = local.tm_zone;
  return z;
}

bool SameZone(const Zone& a, const Zone& b) { return a.offset == b.offset && a.abbrev == b.abbrev; }

// mktime consults the zone database (and stats it) on every call, so the
// answers are remembered. Zones change a few times a year at most: a day
// whose first and last second share a zone is one entry for all its times;
// a day holding a change is remembered per quarter-hour of local time.
// The answer stays valid until this thread's next call.
const Zone& LocalZone(const DateTime& t) {
  struct DayZone {
    bool uniform = false;
    Zone zone;
  };
  thread_local std::unordered_map<int64_t, DayZone> days;
  thread_local std::unordered_map<int64_t, Zone> quarters;
  thread_local std::string cached_for;  // the TZ setting the entries belong to
  const char* tz = std::getenv("TZ");
  if (cached_for != (tz ? tz : "")) {
    days.clear();
    quarters.clear();
    cached_for = tz ? tz : "";
  }
  const int64_t day = (int64_t{t.year} * 13 + t.month) * 32 + t.day;
  auto d = days.find(day);
  if (d == days.end()) {
    if (days.size() >= 4096) days.clear();
    DateTime first = t, last = t;
    first.hour = first.minute = first.second = 0;
    last.hour = 23;
    last.minute = last.second = 59;
    DayZone entry;
    entry.zone = ComputeLocalZone(first);
    entry.uniform = SameZone(entry.zone, ComputeLocalZone(last));
    d = days.emplace(day, std::move(entry)).first;
  }
  if (d->second.uniform) return d->second.zone;
  const int64_t key = (day * 24 + t.hour) * 4 + t.minute / 15;
  auto it = quarters.find(key);
  if (it != quarters.end()) return it->second;
  if (quarters.size() >= 4096) quarters.clear();
  return quarters.emplace(key, ComputeLocalZone(t)).first->second;
}

// Writes `value` in decimal, zero-padded to `width` digits (printf's
// %0*ld); returns the end.
char* PutPadded(char* o, long value, int width) {
  unsigned long magnitude = static_cast<unsigned long>(value);
  if (value < 0) {
    *o++ = '-';
    magnitude = 0UL - magnitude;
    --width;
  }
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  for (int i = n; i < width; ++i) *o++ = '0';
  while (n > 0) *o++ = digits[--n];
  return o;
}

// ".fraction" without trailing zeros, or nothing; returns the end.
char* PutFraction(char* o, int nanos) {
  if (nanos <= 0) return o;
  *o++ = '.';
  o = PutPadded(o, nanos, 9);
  while (o[-1] == '0') --o;
  return o;
}

bool IsIntegerType(std::string_view ct) {
  return ct == "INT" || ct == "BIGINT" || ct == "INTEGER" || ct == "TINYINT" || ct == "SMALLINT" ||
         ct == "MEDIUMINT";
}

}  // namespace

double toFixed(double num, int precision) {
  const double scale = std::pow(10.0, precision);
  double scaled = num * scale;
  scaled += scaled < 0 ? -0.5 : 0.5;
  if (!(std::fabs(scaled) < 9.2233720368547758e18)) return num;
  return static_cast<double>(static_cast<int64_t>(scaled)) / scale;
}

Value getValue(const Value& value, std::string_view CT) {
  const Text* text = std::get_if<Text>(&value);
  if (!text) return value;
  const std::string& s = text->bytes;
  if (IsIntegerType(CT)) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return int64_t{0};
    return n;
  }
  if (CT == "BOOL") {
    return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
  }
  if (CT == "FLOAT" || CT == "DOUBLE" || CT == "DECIMAL") {
    double d = 0;
    const char* begin = s.data();
    if (!s.empty() && s[0] == '+') ++begin;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size()) d = 0;
    size_t dot = s.find('.');
    if (dot == std::string::npos) return d;
    return toFixed(d, static_cast<int>(s.size() - dot - 1));
  }
  return value;
}

namespace {

// "2006-01-02<sep>15:04:05[.fraction]"; returns the end. At most 82 bytes
// whatever the fields hold (six ints of up to 11 characters, 5 separators,
// a fraction of up to 11).
char* PutDateAndTime(char* o, const DateTime& t, char sep) {
  o = PutPadded(o, t.year, 4);
  *o++ = '-';
  o = PutPadded(o, t.month, 2);
  *o++ = '-';
  o = PutPadded(o, t.day, 2);
  *o++ = sep;
  o = PutPadded(o, t.hour, 2);
  *o++ = ':';
  o = PutPadded(o, t.minute, 2);
  *o++ = ':';
  o = PutPadded(o, t.second, 2);
  return PutFraction(o, t.nanos);
}

// "+hh<sep>mm" of a zone offset (sep may be empty); returns the end.
char* PutOffset(char* o, long offset, std::string_view sep) {
  const long off = offset < 0 ? -offset : offset;
  *o++ = offset < 0 ? '-' : '+';
  o = PutPadded(o, off / 3600, 2);
  o += sep.copy(o, sep.size());
  return PutPadded(o, (off / 60) % 60, 2);
}

}  // namespace

size_t FormatRfc3339(const DateTime& t, char* out) {
  static constexpr std::string_view kZero = "0001-01-01T00:00:00Z";
  if (t.zero_date) {
    kZero.copy(out, kZero.size());
    return kZero.size();
  }
  const long offset = LocalZone(t).offset;
  char* o = PutDateAndTime(out, t, 'T');
  if (offset == 0) {
    *o++ = 'Z';
  } else {
    o = PutOffset(o, offset, ":");
  }
  return static_cast<size_t>(o - out);
}

std::string Rfc3339(const DateTime& t) {
  char buf[kRfc3339Size];
  return std::string(buf, FormatRfc3339(t, buf));
}

std::string CellText(const Value& value) {
  struct Visitor {
    std::string operator()(Null) const { return ""; }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(uint64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return json::FormatGeneralNumber(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Text& t) const { return t.bytes; }
    std::string operator()(const DateTime& t) const {
      if (t.zero_date) return "0001-01-01 00:00:00 +0000 UTC";
      const Zone& z = LocalZone(t);
      char buf[kRfc3339Size];
      char* o = PutDateAndTime(buf, t, ' ');
      *o++ = ' ';
      o = PutOffset(o, z.offset, "");
      *o++ = ' ';
      std::string out(buf, o);
      out += z.abbrev;
      return out;
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace rd::db
