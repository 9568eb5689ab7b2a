/*
 * Checks logins against the database and answers them with signed tokens. Both logins take the
 * same path: the body is read into an AuthRecord, lengths are validated, the address is checked
 * against the throttle, the database is queried, and a token is signed. Failed credentials are
 * counted on the way out, under the same remote address the throttle check reads. The profile
 * handler runs behind the token guard and depends on the user name the guard left in the context.
 */
#include "auth/login.h"

#include <chrono>
#include <ctime>

#include "common/process_log.h"
#include "db/query.h"
#include "json/parse.h"
#include "json/writer.h"

namespace rd::auth {

namespace {

using http::Response;

constexpr size_t kMaxLength = 100;
constexpr const char* kWrongPassword = "用户名或密码错误";
constexpr const char* kUnknownTerminal = "TMR设备不存在";
constexpr const char* kUnknownUser = "用户不存在";

// Characters as code points; a byte that is not part of valid UTF-8 counts as one.
size_t CharacterCount(std::string_view s) {
  // The lead byte gives the sequence length: "用户" is six bytes, each character starts with a byte
  // whose top four bits are 0xE, so i moves 0, 3, 6 and n ends at 2.
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the string is counted byte by byte; this also keeps s[i +
    // k] below within bounds.
    if (i + len > s.size()) len = 1;
    for (size_t k = 1; k < len; ++k) {
      // Continuation bytes have the form 10xxxxxx; on anything else just the lead byte is consumed
      // and counting resumes at the next one.
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    i += len;
  }
  return n;
}

// A missing or null member succeeds and leaves `out` at its default; only a value of another type
// fails.
bool ReadText(const nlohmann::json& body, const char* key, std::string& out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool ReadInteger(const nlohmann::json& body, const char* key, int64_t& out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  // The library counts unsigned values as integers too, so those above INT64_MAX are refused here
  // rather than wrapped to a negative. A float such as 1.0 is refused as well.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
    out = it->get<int64_t>();
    return true;
  }
  return false;
}

db::DateTime LocalNow() {
  const auto now = std::chrono::system_clock::now();
  time_t secs = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  db::DateTime t;
  // struct tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 becomes 2025 and
  // 1.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

// Values other than text or integers give an empty string, not an error.
std::string TextOf(const db::Value& v) {
  if (auto* t = std::get_if<db::Text>(&v)) return t->bytes;
  if (auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  return "";
}

// The result points into `rs` and must not outlive it. Lookup is by name because SELECT * leaves
// the column order to the table.
const db::Value* Column(const db::ResultSet& rs, size_t row, std::string_view name) {
  for (size_t i = 0; i < rs.columns.size(); ++i) {
    if (rs.columns[i].name == name) return &rs.rows[row][i];
  }
  return nullptr;
}

// Signs a token for the user (a terminal's when `terminal`) and answers it,
// or the signing error.
void AnswerToken(http::Context& ctx, const Tokens& tokens, const AuthRecord& a, bool terminal = false) {
  auto token = tokens.GenerateToken(a.Username, a.Password, terminal);
  if (!token.ok()) {
    Response(ctx, 500, 20003, http::Text(token.status().message()));
    return;
  }
  Response(ctx, 200, 200, http::Json({{"token", *token}}));
}

}  // namespace

bool ReadAuthRecord(std::string_view text, AuthRecord& a) {
  nlohmann::json body = json::Parse(text);
  if (!body.is_object()) return false;
  bool ok = true;
  // `&=` does not short-circuit as && would, so a bad member does not keep the later ones from
  // being read.
  ok &= ReadInteger(body, "id", a.Id);
  ok &= ReadText(body, "username", a.Username);
  ok &= ReadText(body, "password", a.Password);
  ok &= ReadText(body, "CaptchaKey", a.CaptchaKey);
  ok &= ReadInteger(body, "role_id", a.Role);
  ok &= ReadText(body, "imei", a.Imei);
  ok &= ReadText(body, "pastureid", a.PastureId);
  ok &= ReadInteger(body, "typein", a.TypeIn);
  return ok;
}

std::vector<http::ValidationError> ValidateMaxLength(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<http::ValidationError> errors;
  for (const auto& [key, value] : fields) {
    // The limit is inclusive and counts characters, not bytes: 100 Chinese characters (300 bytes)
    // pass, 101 fail.
    if (CharacterCount(value) <= kMaxLength) continue;
    http::ValidationError e;
    e.Message = "最长为100字符";
    e.Key = key;
    e.Name = key;
    // A password is never sent back or logged, not even a too long one.
    e.Value = key == "password" ? "" : value;
    e.LimitValue = kMaxLength;
    errors.push_back(std::move(e));
  }
  return errors;
}

// The password is hashed before it is compared, so the column must hold EncodeMD5's form of it. An
// error means the query failed; a wrong password is an OK result holding false.
Result<bool> LoginService::Check(const std::string& username, const std::string& password) const {
  auto rs = engine_.executor().Query(
      "SELECT 1 FROM `user` WHERE `username` = ? AND `password` = ? AND `enable` > 0 LIMIT 1",
      {db::TextValue(username), db::TextValue(EncodeMD5(password))});
  if (!rs.ok()) return rs.status();
  return !rs->rows.empty();
}

Status LoginService::CheckUserFace(const std::string& username, const std::string& imei,
                                   int64_t typein) const {
  // Filled inside the transaction and needed after it, for the driver lookup and the record.
  std::string pastureid;
  Status looked_up = db::InTransaction(engine_.pool(), [&](db::Tx& tx) -> Status {
    auto tmr = tx.Query("SELECT * FROM  `tmr` WHERE `imei` = ?", {db::TextValue(imei)});
    if (!tmr.ok()) return tmr.status();
    // AuthLogin recognises this and the unknown user by comparing message text, so both must be
    // returned unaltered for failures to be counted.
    if (tmr->rows.empty()) return Status::Error(kUnknownTerminal);
    if (const db::Value* p = Column(*tmr, 0, "pastureid")) pastureid = TextOf(*p);
    auto user = tx.Query(
        "SELECT * FROM  `user` WHERE `username` = ? and `enable` >0 and pastureid = "
        "(SELECT pastureid FROM  tmr  WHERE imei = ?) ",
        {db::TextValue(username), db::TextValue(imei)});
    if (!user.ok()) return user.status();
    if (user->rows.empty()) return Status::Error(kUnknownUser);
    return Status::OK();
  });
  if (!looked_up.ok()) return looked_up;

  // The login is recorded for the driver of that code in the terminal's pasture, if any.
  auto driver = engine_.executor().Query(
      "SELECT id, drivercode, drivername FROM driver WHERE drivercode = ? AND pastureid = ? LIMIT 1",
      {db::TextValue(username), db::TextValue(pastureid)});
  if (!driver.ok()) return driver.status();
  // A user without a matching driver still logs in; only the record is left out.
  if (driver->rows.empty()) return Status::OK();
  const auto& d = driver->rows[0];
  auto inserted = engine_.executor().Exec(
      "INSERT INTO emprecord (pastureid, imei, empid, empcode, empname, `TYPE`, recordtime) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {db::TextValue(pastureid), db::TextValue(imei), d[0], d[1], d[2], typein, LocalNow()});
  // Once a driver is found, a failed insert fails the login.
  return inserted.ok() ? Status::OK() : inserted.status();
}

std::optional<nlohmann::json> LoginService::GetUserInfo(const std::string& username) const {
  auto user = engine_.executor().Query("SELECT * FROM  `user` WHERE `username` = ? and `enable` >0 ",
                                       {db::TextValue(username)});
  // A failed query and an unknown user look the same to the caller, and GetUserinfo answers null
  // for both.
  if (!user.ok() || user->rows.empty()) return std::nullopt;
  nlohmann::json info = db::RowToJson(*user, 0);
  info.erase("password");
  auto roles = engine_.executor().Query(
      "SELECT r.`name`,r.`id` FROM `user` u  JOIN `role` r ON r.id=u.`roleid` WHERE r.`enable`>0  AND "
      "u.username=?",
      {db::TextValue(username)});
  // When the role query fails the profile goes out without "role"; a user with no enabled role
  // gets an empty array instead.
  if (!roles.ok()) return info;
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < roles->rows.size(); ++i) list.push_back(db::RowToJson(*roles, i));
  info["role"] = std::move(list);
  return info;
}

void LoginService::Auth(http::Context& ctx) const {
  AuthRecord a;
  if (!ReadAuthRecord(ctx.request().body, a)) ctx.AbortWithStatus(400);
  auto errors = ValidateMaxLength({{"username", a.Username}, {"password", a.Password}});
  if (!errors.empty()) {
    http::MarkErrors(errors);
    Response(ctx, 500, 10006, http::Errors(std::move(errors)));
    return;
  }
  // Comes before Check, so a blocked address costs no query, and the answer is the same as for a
  // wrong password.
  if (Throttled(ctx)) {
    Response(ctx, 200, 20004, http::Text(kWrongPassword));
    return;
  }
  auto exists = Check(a.Username, a.Password);
  // A database error is answered without CountFailure, so an outage does not use up the client's
  // attempts.
  if (!exists.ok()) {
    Response(ctx, 500, 20001, http::Text(exists.status().message()));
    return;
  }
  if (!*exists) {
    CountFailure(ctx);
    Response(ctx, 200, 20004, http::Text(kWrongPassword));
    return;
  }
  AnswerToken(ctx, *tokens_, a);
}

void LoginService::AuthLogin(http::Context& ctx) const {
  AuthRecord a;
  if (!ReadAuthRecord(ctx.request().body, a)) ctx.AbortWithStatus(400);
  PrintLine("++++++++++++++++" + json::Dump(nlohmann::json{{"CaptchaKey", a.CaptchaKey},
                                                          {"id", a.Id},
                                                          {"imei", a.Imei},
                                                          {"pastureid", a.PastureId},
                                                          {"role_id", a.Role},
                                                          {"typein", a.TypeIn},
                                                          {"username", a.Username}}));
  auto errors = ValidateMaxLength({{"username", a.Username}});
  if (!errors.empty()) {
    http::MarkErrors(errors);
    Response(ctx, 500, 10006, http::Errors(std::move(errors)));
    return;
  }
  if (Throttled(ctx)) {
    Response(ctx, 500, 20001, http::Text(kUnknownUser));
    return;
  }
  if (Status s = CheckUserFace(a.Username, a.Imei, a.TypeIn); !s.ok()) {
    // Only a wrong terminal or user counts, not a database failure.
    if (s.message() == kUnknownTerminal || s.message() == kUnknownUser) CountFailure(ctx);
    Response(ctx, 500, 20001, http::Text(s.message()));
    return;
  }
  AnswerToken(ctx, *tokens_, a, /*terminal=*/true);
}

// Without a throttle nothing is blocked, and CountFailure does nothing.
bool LoginService::Throttled(const http::Context& ctx) const {
  return throttle_ && throttle_->Blocked(ctx.request().remote);
}

void LoginService::CountFailure(const http::Context& ctx) const {
  if (throttle_) throttle_->Failed(ctx.request().remote);
}

void LoginService::GetUserinfo(http::Context& ctx) const {
  // With no stored name the lookup runs with an empty one.
  auto info = GetUserInfo(ctx.Get("jwt_username").value_or(""));
  Response(ctx, 200, 200, info ? http::Json(std::move(*info)) : http::Null());
}

// Uses no database, which lets the route table run it inline on the listener's threads.
void LoginService::UserLogout(http::Context& ctx) const {
  Response(ctx, 200, 200, http::Json({{"name", ""}, {"avatar", ""}, {"introduction", ""}}));
}

}  // namespace rd::auth
