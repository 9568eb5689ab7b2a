/*
 * Runs the named catalogue statements for each data row of an uploaded sheet that passes the
 * column rules, binding cells by header text. ImportExcel reads the form and checks access before
 * it parses the workbook. Each row becomes a JSON object that CheckRules tests and rewrites in
 * place, with TransfTime converting dates, and MemberValue later binds the rewritten values. A row
 * that fails a rule, a statement or the commit is collected with its error text, and the rows
 * after it are still tried.
 */
#include "api/import_excel.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/request.h"
#include "common/strings.h"
#include "db/catalogue.h"
#include "db/query.h"
#include "db/tx.h"
#include "http/envelope.h"
#include "http/multipart.h"
#include "log/logging.h"
#include "xlsx/reader.h"

namespace rd::api {

namespace {

using nlohmann::json;

// The header row and at most 9999 data rows are looked at.
constexpr std::size_t kMaxSheetRows = 10000;
// Serial day numbers further out than this are refused (about ±2.7 million
// years); it keeps the calendar arithmetic far from overflow.
constexpr int64_t kMaxSerialDays = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before.
  y -= m <= 2;
  // C++ division truncates toward zero, so negative years are shifted first to round down: y = -1
  // gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 * months since March + 2) / 5 is the number of days before that month: April gives 155 /
  // 5 = 31, May 308 / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so the
  // latter comes out as 0.
  return era * 146097 + doe - 719468;
}

// Reverses DaysFromCivil. For z = 19723 the shifted value is 739191, giving era 5, doe 8706, yoe
// 23, doy 306 and mp 10, which is 2024-01-01.
void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

std::string FormatDate(int64_t y, int64_t m, int64_t d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A base-10 integer with an optional sign and nothing else.
bool ParseWhole(std::string_view s, int64_t& out) {
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is dropped here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || (s.front() == '-' && s.size() == 1)) return false;
  if (s.front() == '+') return false;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, out);
  // Both tests are needed: ec reports a value that does not fit int64_t, and ptr shows unread
  // text, as in "45292.5".
  return ec == std::errc() && ptr == end;
}

// A floating-point number: optional sign, decimal or exponent form, or the
// words inf, infinity and nan (any case); the whole text must be used.
bool ParseNumber(std::string_view s, double& out) {
  // The plus is kept when another sign follows, so that from_chars refuses "+-5" instead of
  // reading -5.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && ptr == end;
}

int DaysInMonth(int64_t y, int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // m must be 1 to 12, since it indexes the table; IsYmd tests the month before calling this.
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// YYYY<sep>MM<sep>DD with a real calendar day.
bool IsYmd(std::string_view s, char sep) {
  // The length is tested first because the code below indexes up to s[9].
  if (s.size() != 10 || s[4] != sep || s[7] != sep) return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!IsDigit(s[i])) return false;
  }
  const int64_t y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const int64_t m = (s[5] - '0') * 10 + (s[6] - '0');
  const int64_t d = (s[8] - '0') * 10 + (s[9] - '0');
  return m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

// Comma-separated rule entries, trimmed, empty ones left out.
std::vector<std::string> RuleList(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& entry : Split(text, ',')) {
    const std::string_view trimmed = TrimSpace(entry);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// The row object of a data row: header text → cell text, for the columns
// the row reaches (a later column of the same header text wins).
json RowObject(const std::vector<std::string>& header, const std::vector<std::string>& row) {
  json obj = json::object();
  // Cells beyond the header are dropped, and columns a short row does not reach stay absent, not
  // empty. CheckRules skips an absent date but reports an absent required column.
  const std::size_t n = std::min(header.size(), row.size());
  for (std::size_t i = 0; i < n; ++i) obj[header[i]] = row[i];
  return obj;
}

// The first failing column rule, or "" when the row passes. Rewrites date
// members and defaults missing or empty numbers to 0.
std::string CheckRules(json& row, const std::vector<std::string>& dates, const std::vector<std::string>& required,
                       const std::vector<std::string>& numbers) {
  // Dates go first: an empty date cell becomes today's date, so the required check below finds it
  // filled.
  for (const std::string& column : dates) {
    auto it = row.find(column);
    if (it == row.end()) continue;
    auto converted = TransfTime(it->is_string() ? it->get_ref<const std::string&>() : std::string());
    if (!converted.ok()) return column + " 格式错误";
    *it = *converted;
  }
  // Runs before the number defaults, so an empty column that is both required and numeric is
  // reported and not turned into 0.
  for (const std::string& column : required) {
    auto it = row.find(column);
    if (it == row.end() || (it->is_string() && it->get_ref<const std::string&>().empty())) {
      return column + " 未填或格式错误";
    }
  }
  for (const std::string& column : numbers) {
    auto it = row.find(column);
    if (it == row.end() || (it->is_string() && it->get_ref<const std::string&>().empty())) {
      row[column] = 0;
      continue;
    }
    if (!it->is_string()) continue;  // already the integer 0
    double value = 0;
    if (!ParseNumber(it->get_ref<const std::string&>(), value) || value < 0) {
      return column + " 为数值类型且不可为负数";
    }
  }
  return "";
}

// Recognises the case by the wording of the error message, so these prefixes must match what
// xlsx::ReadSheet returns. If they stop matching, a missing sheet is answered as a broken
// workbook.
bool IsMissingSheet(const Status& status) {
  const std::string& m = status.message();
  return m.rfind("the workbook has no sheet ", 0) == 0 || (m.rfind("sheet \"", 0) == 0 &&
                                                            m.find("\" has no part in the workbook") != std::string::npos);
}

db::Value MemberValue(const json& row, const std::string& key) {
  auto it = row.find(key);
  // An absent column binds as empty text, not as NULL.
  if (it == row.end()) return db::TextValue("");
  // Covers the integer 0 that CheckRules puts in for a missing number; numbers read from cells are
  // still text and bind as text.
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) return db::TextValue(it->get<std::string>());
  return db::TextValue(ValueText(&*it));
}

// The text of the first row's "msg" column when it is a non-empty text.
std::string FirstRowMsg(const db::ResultSet& rs) {
  if (rs.rows.empty()) return "";
  std::string msg;
  for (std::size_t i = 0; i < rs.columns.size() && i < rs.rows[0].size(); ++i) {
    if (rs.columns[i].name != "msg") continue;
    const auto* text = std::get_if<db::Text>(&rs.rows[0][i]);
    msg = text ? text->bytes : std::string();  // the later column of that name wins
  }
  return msg;
}

}  // namespace

Result<std::string> TransfTime(std::string_view text) {
  if (text.empty()) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0; the day is that of the server's local time zone.
    return FormatDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
  int64_t serial = 0;
  // Tried before the written forms, so any text that is a whole number counts as a serial day,
  // even one of eight digits.
  if (ParseWhole(text, serial)) {
    if (serial > kMaxSerialDays || serial < -kMaxSerialDays) {
      return Status::Error("date serial number out of range: " + std::string(text));
    }
    int64_t y, m, d;
    // Day 0 is 1899-12-30, which is day -25569 from 1970. Serial 45292 therefore becomes 19723, or
    // 2024-01-01.
    CivilFromDays(DaysFromCivil(1899, 12, 30) + serial, y, m, d);
    return FormatDate(y, m, d);
  }
  // Reads month-day-year with a two-digit year, placed in the 2000s: "12-31-23" becomes
  // "2023-12-31".
  if (text.size() == 8 && std::count(text.begin(), text.end(), '-') == 2) {
    return "20" + std::string(text.substr(6, 2)) + "-" + std::string(text.substr(0, 5));
  }
  if (IsYmd(text, '-')) return std::string(text);
  // IsYmd wants two-digit months and days, so "2024/01/05" is converted while "2024/1/5" falls
  // through to the error.
  for (char sep : {'/', '.'}) {
    if (IsYmd(text, sep)) {
      std::string out(text);
      out[4] = out[7] = '-';
      return out;
    }
  }
  return Status::Error("not a date: " + std::string(text));
}

void ImportExcel(Services& services, http::Context& ctx) {
  const http::Request& request = ctx.request();
  auto upload = ReadUploadForm(request, "file");
  // The caller gets only an empty object with result code 500; the reason goes to the log.
  if (!upload.ok() || !upload->has_file) {
    log::Error("ImportExcel upload err: ", upload.ok() ? "no file in the form" : upload.status().message());
    http::Response(ctx, 200, 500, http::Json(json::object()));
    return;
  }
  const std::map<std::string, std::string>& form = upload->form;
  const std::string name = FormValue(form, "name");
  const std::string sheetname = FormValue(form, "sheetname");
  const std::string pastureid = FormValue(form, "pastureid");
  log::Info("ImportExcel ", StoreText(ctx), request.remote, name);
  const std::vector<std::string> required = RuleList(FormValue(form, "requiredParams"));
  const std::vector<std::string> dates = RuleList(FormValue(form, "dateParams"));
  const std::vector<std::string> numbers = RuleList(FormValue(form, "numParams"));
  // Statement names are used as written; an empty `name` is one empty name.
  std::vector<std::string> statements = Split(name, ',');
  if (statements.empty()) statements.emplace_back();
  // Checked before the workbook is parsed, so a refused caller costs no parsing and no row has
  // run.
  if (auto permit = services.access.Check(ctx, statements, "ImportExcel"); !permit.ok()) {
    http::Response(ctx, 200, 500, http::Text(permit.status().message()));
    return;
  }

  auto sheet = xlsx::ReadSheet(upload->file, sheetname, kMaxSheetRows);
  xlsx::Rows rows;
  if (sheet.ok()) {
    rows = std::move(*sheet);
  } else if (!IsMissingSheet(sheet.status())) {
    log::Error("ImportExcel workbook err: ", sheet.status().message());
    http::Response(ctx, 200, 500, http::Json(json::object()));
    return;
  }

  const std::string user = JwtUsername(ctx);
  json rejected = json::array();
  int64_t success = 0;
  // Row 0 holds the header texts, so data starts at 1.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    json row = RowObject(rows[0], rows[r]);
    std::string error = CheckRules(row, dates, required, numbers);
    if (error.empty()) {
      bool row_rejected = false;
      // Each row has its own call, so rejecting one does not undo the rows accepted before it.
      const Status status = db::InTransactionOrPool(
          services.engine.pool(), services.engine.executor(), [&](db::Executor& tx) -> Status {
            for (const std::string& statement : statements) {
              auto found = services.engine.catalogue().GetSqlByNameDB(statement);
              if (!found.ok()) {
                error = geterrmsg(services.engine, services.errmsg, found.status().message());
                // Marks that error already holds the text to show, so the code after the call does
                // not replace it.
                row_rejected = true;
                return found.status();
              }
              const db::NamedSql& sql = *found;
              // pastureid and snowid match in any letter case and take precedence over a sheet
              // column of that name. Other entries must equal the header text exactly.
              const db::Params params = BindEntries(sql.params, user, [&](const std::string& entry) {
                const std::string lower = AsciiLower(entry);
                if (lower == "pastureid") return db::TextValue(pastureid);
                if (lower == "snowid") return NewSnowId(services.ids);
                return MemberValue(row, entry);
              });
              row["input"] = "";
              auto page = db::QueryByMapT(sql.sqlstr, 0, 0, params, tx);
              if (!page.ok()) {
                error = geterrmsg(services.engine, services.errmsg, page.status().message());
                row_rejected = true;
                return page.status();  // rolls the row back
              }
              const std::string msg = FirstRowMsg(page->rs);
              // A statement can run without error and still refuse the row by returning a msg
              // text; the error status returned here then stops the row's remaining statements.
              if (!msg.empty()) {
                error = geterrmsg(services.engine, services.errmsg, msg);
                row_rejected = true;
                return Status::Error(msg);
              }
            }
            return Status::OK();
          });
      if (!status.ok() && !row_rejected) {
        // Every statement ran but the commit failed.
        error = geterrmsg(services.engine, services.errmsg, status.message());
      }
      if (status.ok()) {
        ++success;
        continue;
      }
    }
    // The row goes back as CheckRules left it, with converted dates and filled-in zeros, not as it
    // stood in the sheet.
    row["error_msg"] = error;
    rejected.push_back(std::move(row));
  }

  // Counted before rejected is moved into the answer below.
  const int64_t err_count = static_cast<int64_t>(rejected.size());
  http::Response(ctx, 200, 200,
                 http::Json(json{{"result", std::move(rejected)}, {"success", success}, {"err_count", err_count}}));
}

}  // namespace rd::api
