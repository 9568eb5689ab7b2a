/*
 * Runs catalogue statements with arguments taken from the request and averages a ration's nutrient
 * figures over a range of days. FeedproviderV2 reads the range from the request, DayList expands
 * it into days, and FeedproviderV3 runs two statements per day through RunNamed and sums their
 * figures. The day being worked on is passed to the statements through parammaps["date"], so that
 * object changes during the run and keeps the last day afterwards.
 */
#include "nutrition/provision.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "api/request.h"
#include "nutrition/requirement.h"

namespace rd::nutrition {

// These names are both the columns read from a content row and the keys of the three result maps.
// A key added here also needs a row in the label table behind switchname, or Judgement leaves it
// out.
const std::array<std::string_view, 21> kProvisionKeys = {
    "jcrate", "cpd", "adf", "ca", "cad", "cndf", "cp", "dry", "fat", "kprice", "nm",
    "ndf", "nmd", "nuint", "p", "pd", "starch", "trans4f", "trans35f", "uprice", "upriced",
};

namespace {

// A request value bound as a statement argument.
db::Value Bound(const nlohmann::json* v) {
  // A missing member and a JSON null both bind as SQL NULL.
  if (v == nullptr || v->is_null()) return db::Null{};
  if (v->is_string()) return db::TextValue(v->get<std::string>());
  if (v->is_boolean()) return v->get<bool>();
  // The unsigned test must come first, because is_number_integer is also true for unsigned numbers
  // and the signed read would turn values above INT64_MAX negative. Smaller ones bind as int64_t:
  // 5 is signed, 18446744073709551615 stays unsigned.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u <= static_cast<uint64_t>(INT64_MAX) ? db::Value(static_cast<int64_t>(u)) : db::Value(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) return v->get<double>();
  // Arrays and objects are bound as their JSON text.
  return db::TextValue(v->dump());
}

// The pointer refers into `obj` and is valid only while that member exists.
const nlohmann::json* Member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A figure of a statement row: numbers as they are, texts that read
// wholly as a finite number, 0 otherwise.
double Figure(const db::Value& v) {
  if (const auto* n = std::get_if<int64_t>(&v)) return static_cast<double>(*n);
  if (const auto* n = std::get_if<uint64_t>(&v)) return static_cast<double>(*n);
  if (const auto* n = std::get_if<double>(&v)) return std::isfinite(*n) ? *n : 0;
  const auto* t = std::get_if<db::Text>(&v);
  if (t == nullptr) return 0;
  std::string_view s = t->bytes;
  // from_chars does not accept a leading plus, so it is removed first: "+3.5" reads as 3.5.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(d)) return 0;
  return d;
}

// The column's index in the result (of repeated names the last), or -1.
int ColumnIndex(const db::ResultSet& rs, std::string_view name) {
  for (int i = static_cast<int>(rs.columns.size()); i-- > 0;) {
    if (rs.columns[i].name == name) return i;
  }
  return -1;
}

// A missing column counts as 0, but the row must exist: callers check the row count first.
double FigureAt(const db::ResultSet& rs, std::size_t row, std::string_view column) {
  const int i = ColumnIndex(rs, column);
  return i < 0 ? 0 : Figure(rs.rows[row][i]);
}

Result<db::ResultSet> RunNamedMember(const nlohmann::json& parammaps, std::string_view member, Session& session) {
  const nlohmann::json* name = Member(parammaps, member);
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return Status::Error("缺少语句名 " + std::string(member));
  }
  return RunNamed(session, name->get_ref<const std::string&>(), parammaps);
}

}  // namespace

db::Value ParamValue(const nlohmann::json& parammaps, std::string_view key) {
  return Bound(Member(parammaps, key));
}

// The statement text comes from the catalogue and the request supplies only bound arguments. An
// empty text means there is nothing to run and is reported by name; the text must also pass
// sqlCheckParam before any argument is bound.
Result<db::ResultSet> RunNamed(Session& session, std::string_view name, const nlohmann::json& parammaps) {
  auto sql = session.catalogue.GetSqlByNameDBT(name, session.tx);
  if (!sql.ok()) return sql.status();
  if (sql->sqlstr.empty()) return Status::Error("语句 " + std::string(name) + " 不存在或未启用");
  if (Status s = db::sqlCheckParam(sql->sqlstr); !s.ok()) return s;
  const db::Params params = api::BindEntries(
      sql->params, session.caller, [&parammaps](const std::string& entry) { return ParamValue(parammaps, entry); });
  return session.tx.Query(sql->sqlstr, params);
}

Result<db::ResultSet> Feedprovider(const nlohmann::json& parammaps, Session& session) {
  return RunNamedMember(parammaps, "name", session);
}

Result<db::ResultSet> SHprovider(const nlohmann::json& parammaps, Session& session) {
  return RunNamedMember(parammaps, "name1", session);
}

// Each day adds v to res, h*v to resH and s*v to resS, so the weighted figures are means of daily
// products, not products of means. With v=10, h=1 on one day and v=20, h=0.5 on the next, resH is
// (10+10)/2 = 10, not 15*0.75 = 11.25.
Result<Provision> FeedproviderV3(nlohmann::json& parammaps, const std::vector<std::string>& dates, Session& session) {
  if (!parammaps.is_object()) parammaps = nlohmann::json::object();
  Provision p;
  for (const std::string& day : dates) {
    parammaps["date"] = day;
    auto content = Feedprovider(parammaps, session);
    if (!content.ok()) return content.status();
    auto weights = SHprovider(parammaps, session);
    if (!weights.ok()) return weights.status();
    double h = 0, s = 0;
    // The row order carries the meaning: the first row gives h, the second s. With fewer than two
    // rows both stay 0, and so do that day's weighted figures.
    if (weights->rows.size() > 1) {
      h = FigureAt(*weights, 0, "actualweightminus");
      s = FigureAt(*weights, 1, "actualweightminus");
    }
    // The weights have already been queried here, so their failure ends the run even on a day
    // without content.
    if (content->rows.empty()) continue;
    for (std::string_view key : kProvisionKeys) {
      const double v = FigureAt(*content, 0, key);
      p.res[std::string(key)] += v;
      p.resH[std::string(key)] += h * v;
      p.resS[std::string(key)] += s * v;
    }
  }
  // Days without content still count in the divisor: 20 on one of two days averages to 10. An
  // empty day list leaves res empty, so the loop below never divides by zero.
  const double n = static_cast<double>(dates.size());
  for (auto& [key, value] : p.res) {
    value = Round3(value / n);
    p.resH[key] = Round3(p.resH[key] / n);
    p.resS[key] = Round3(p.resS[key] / n);
  }
  return p;
}

// Returns days since 1970-01-01, so "1970-01-02" gives 1. The length and dash tests come first and
// keep the fixed offsets below in bounds.
Result<int64_t> ParseDay(std::string_view text) {
  auto bad = [&] { return Status::Error("日期格式不正确，应为 yyyy-mm-dd：" + std::string(text)); };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad();
  auto number = [&](std::size_t at, std::size_t len, int& out) {
    // from_chars alone would accept a minus sign or stop early at a letter, so each character must
    // be a digit.
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    std::from_chars(text.data() + at, text.data() + at + len, out);
    return true;
  };
  int y = 0, m = 0, d = 0;
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return bad();
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // Rejects dates that do not exist in the calendar, such as "2023-02-29".
  if (!ymd.ok()) return bad();
  return static_cast<int64_t>(std::chrono::sys_days(ymd).time_since_epoch().count());
}

// The inverse of ParseDay: 0 gives "1970-01-01". Years from ParseDay have at most four digits, so
// the text always fits the buffer.
std::string FormatDay(int64_t days) {
  const std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(days))};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// Checks only that the member is a text; its date format is checked later, by ParseDay.
Result<std::string> DateMember(const nlohmann::json& parammaps, std::string_view key) {
  const nlohmann::json* v = Member(parammaps, key);
  if (v == nullptr || v->is_null()) return Status::Error("缺少 " + std::string(key) + "（yyyy-mm-dd 日期）");
  if (!v->is_string()) return Status::Error(std::string(key) + " 应为 yyyy-mm-dd 日期文本");
  return v->get<std::string>();
}

Result<std::vector<std::string>> DayList(std::string_view start, std::string_view stop) {
  auto first = ParseDay(start);
  if (!first.ok()) return first.status();
  auto last = ParseDay(stop);
  if (!last.ok()) return last.status();
  // Tested before the loop, so an oversized range never builds its list.
  if (*last - *first > 31) return Status::Error("日期范围过大");
  std::vector<std::string> days;
  // Both ends are included: 2024-02-28 to 2024-03-01 gives three days, with 02-29 between them. A
  // stop before the start gives an empty list, not an error.
  for (int64_t d = *first; d <= *last; ++d) days.push_back(FormatDay(d));
  return days;
}

Result<Provision> FeedproviderV2(nlohmann::json& parammaps, Session& session) {
  auto start = DateMember(parammaps, "startTime");
  if (!start.ok()) return start.status();
  auto stop = DateMember(parammaps, "stopTime");
  if (!stop.ok()) return stop.status();
  auto days = DayList(*start, *stop);
  if (!days.ok()) return days.status();
  return FeedproviderV3(parammaps, *days, session);
}

}  // namespace rd::nutrition
