// Logins and the logged-in user's profile.
//
//   Auth        password login (POST /auth, /manage/api/login)
//   AuthLogin   device login of a mixer terminal by its IMEI (POST /authlogin);
//               its token says it is a terminal's (claim "terminal")
//   GetUserinfo profile of the token's user (GET /authdata/userinfo)
//   UserLogout  (POST /authdata/logout); tokens stay valid until they expire
//
// A client address that failed too many logins within a minute (see
// LoginThrottle) gets the failure answer of its login without any check:
// "用户名或密码错误" from Auth, "用户不存在" from AuthLogin.
//
// Passwords are never written to a log line or standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/throttle.h"
#include "auth/token.h"
#include "common/status.h"
#include "db/engine.h"
#include "http/context.h"
#include "http/envelope.h"

namespace rd::auth {

// The login request body.
struct AuthRecord {
  int64_t Id = 0;
  std::string Username;
  std::string Password;
  std::string CaptchaKey;
  int64_t Role = 0;
  std::string Imei;
  std::string PastureId;
  int64_t TypeIn = 0;
};

// Reads the body's members into the record; false when the body is not a
// JSON object or a member has the wrong type (the other members are read).
bool ReadAuthRecord(std::string_view body, AuthRecord& out);

// "最长为100字符" for each of the fields longer than 100 characters.
std::vector<http::ValidationError> ValidateMaxLength(
    const std::vector<std::pair<std::string, std::string>>& fields);

class LoginService {
 public:
  // `throttle` bounds failed logins per client address (none when null).
  LoginService(db::Engine& engine, std::shared_ptr<const Tokens> tokens,
               std::shared_ptr<LoginThrottle> throttle = nullptr)
      : engine_(engine), tokens_(std::move(tokens)), throttle_(std::move(throttle)) {}

  void Auth(http::Context& ctx) const;
  void AuthLogin(http::Context& ctx) const;
  void GetUserinfo(http::Context& ctx) const;
  void UserLogout(http::Context& ctx) const;

  // Is there an enabled user with this name and password?
  Result<bool> Check(const std::string& username, const std::string& password) const;
  // The terminal and an enabled user of its pasture exist; records the login.
  Status CheckUserFace(const std::string& username, const std::string& imei, int64_t typein) const;
  // The user's row without its password, plus "role"; nullopt when unknown.
  std::optional<nlohmann::json> GetUserInfo(const std::string& username) const;

 private:
  bool Throttled(const http::Context& ctx) const;
  void CountFailure(const http::Context& ctx) const;

  db::Engine& engine_;
  std::shared_ptr<const Tokens> tokens_;
  std::shared_ptr<LoginThrottle> throttle_;
};

}  // namespace rd::auth
