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

// mktime consults the zone database on every call; rows share few distinct
// quarter-hours, so remember the answer per quarter-hour of local time.
Zone LocalZone(const DateTime& t) {
  thread_local std::unordered_map<int64_t, Zone> cache;
  thread_local std::string cached_for;  // the TZ setting the entries belong to
  const char* tz = std::getenv("TZ");
  if (cached_for != (tz ? tz : "")) {
    cache.clear();
    cached_for = tz ? tz : "";
  }
  const int64_t key = ((((int64_t{t.year} * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 4) + t.minute / 15;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() >= 4096) cache.clear();
  Zone z = ComputeLocalZone(t);
  cache.emplace(key, z);
  return z;
}

std::string Fraction(int nanos) {
  if (nanos <= 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09d", nanos);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  return s;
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

// "2006-01-02<sep>15:04:05[.fraction]".
std::string DateAndTime(const DateTime& t, char sep) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", t.year, t.month, t.day, sep, t.hour,
                t.minute, t.second);
  return buf + Fraction(t.nanos);
}

// "+hh<sep>mm" of a zone offset.
std::string Offset(long offset, const char* sep) {
  const long off = offset < 0 ? -offset : offset;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02ld%s%02ld", offset < 0 ? '-' : '+', off / 3600, sep, (off / 60) % 60);
  return buf;
}

}  // namespace

std::string Rfc3339(const DateTime& t) {
  if (t.zero_date) return "0001-01-01T00:00:00Z";
  const Zone z = LocalZone(t);
  return DateAndTime(t, 'T') + (z.offset == 0 ? std::string("Z") : Offset(z.offset, ":"));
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
      const Zone z = LocalZone(t);
      return DateAndTime(t, ' ') + " " + Offset(z.offset, "") + " " + z.abbrev;
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace rd::db
