/*
 * Converts database values to text or to a finite double, and text into a statement argument. The
 * two readers test the variant's alternatives one after another, and a value that matches none of
 * them, NULL among them, falls through to nullopt. Nothing is shared between calls.
 */
#include "platform/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/strings.h"
#include "json/writer.h"

namespace rd::platform {

std::optional<std::string> ValueText(const db::Value& v) {
  if (const auto* t = std::get_if<db::Text>(&v)) return t->bytes;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  if (const auto* d = std::get_if<double>(&v)) return json::FormatJsonNumber(*d);
  if (const auto* b = std::get_if<bool>(&v)) return std::string(*b ? "1" : "0");
  if (const auto* t = std::get_if<db::DateTime>(&v)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour, t->minute,
                  t->second);
    return std::string(buf);
  }
  return std::nullopt;
}

std::optional<double> ValueNumber(const db::Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&v)) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  const auto* t = std::get_if<db::Text>(&v);
  if (t == nullptr || t->bytes.empty()) return std::nullopt;
  const std::string& s = t->bytes;
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  // from_chars accepts no leading plus, so it is stepped over here: "+5" reads as 5, while a lone
  // "+" leaves nothing to parse and gives nullopt.
  if (*begin == '+') ++begin;
  // Only decimal forms: no "inf", "nan" or hexadecimal.
  for (const char* p = begin; p != end; ++p) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+')) return std::nullopt;
  }
  double out = 0;
  auto [ptr, ec] = std::from_chars(begin, end, out, std::chars_format::general);
  // "1-2" passes the character check, but parsing stops after the 1, so ptr falls short of end and
  // it is refused; "1e999" is refused by ec as out of range.
  if (ec != std::errc() || ptr != end || !std::isfinite(out)) return std::nullopt;
  return out;
}

db::Value NumberArg(std::string_view text) {
  if (TrimSpace(text).empty()) return db::Null{};
  return db::TextValue(std::string(text));
}

}  // namespace rd::platform
