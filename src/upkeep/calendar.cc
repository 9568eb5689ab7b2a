/*
 * Turns planned upkeep dates into calendar entries and database values into text. DayMember picks
 * the member a date fills, UpkeepState its state and DayValue the text stored there; all three
 * work on plain text, so rows go through TextRow first. Dates are compared as text, which agrees
 * with calendar order as long as year, month and day are zero-padded and in that order.
 */
#include "upkeep/calendar.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "db/convert.h"

namespace rd::upkeep {

// A plan due today is still open, since only a smaller text is overdue: with today "2021-03-05",
// "2021-03-04" gives '2' and "2021-03-05" gives '0'. An empty flow_compeleted sorts before "2" and
// so is not done.
char UpkeepState(std::string_view flow_compeleted, std::string_view plantime, std::string_view today) {
  if (flow_compeleted >= std::string_view("2")) return kDone;
  return plantime < today ? kOverdue : kOpen;
}

std::optional<std::string> DayMember(std::string_view plantime) {
  if (plantime.size() < 9) return std::nullopt;
  if (plantime[8] == '0') return "m" + std::string(plantime.substr(9));
  return "m" + std::string(plantime.substr(8));
}

std::string DayValue(std::string_view upkeep_name, std::string_view plan_id, char state, std::string_view date_id,
                     std::string_view pushback_id) {
  std::string out(upkeep_name);
  out += '#';
  out += plan_id;
  out += '#';
  out += state;
  out += '#';
  out += date_id;
  out += '#';
  out += pushback_id;
  return out;
}

std::string TextOf(const db::Value& v) {
  if (const auto* t = std::get_if<db::Text>(&v)) return t->bytes;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const auto* dt = std::get_if<db::DateTime>(&v)) return db::Rfc3339(*dt);
  if (const auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) return std::isnan(*d) ? "NaN" : (*d > 0 ? "+Inf" : "-Inf");
    // Without an exponent the largest double needs 309 digits and the smallest ones about 330
    // characters with their leading zeros, so 400 holds them.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string();
  }
  return "";
}

nlohmann::json TextRow(const db::ResultSet& rs, size_t row) {
  nlohmann::json out = nlohmann::json::object();
  for (size_t c = 0; c < rs.columns.size(); ++c) out[rs.columns[c].name] = TextOf(rs.rows[row][c]);
  return out;
}

std::string LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

}  // namespace rd::upkeep
