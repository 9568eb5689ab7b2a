// Installation helpers: create a database on a given server and run the
// stored set-up script in it; echo a text with the caller's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/services.h"
#include "auth/throttle.h"
#include "http/context.h"

namespace rd::api {

// The set-up script split at every ";"; pieces that are empty or hold only
// white space are left out.
std::vector<std::string> ScriptPieces(std::string_view script);

// POST /authdata/Testpartitions
// {"databaseName", "user", "passWord", "host", "port"}: creates the database
// when missing and runs each piece of the script of table sql_new in it, on
// a connection opened with the request's credentials for this request only
// (they are neither stored nor logged). Always result code 200; the text
// starts with "成功" (followed by the database name) or "失败" (followed by
// the reason). A databaseName that is not a plain identifier is refused
// with "失败：数据库名只能包含字母、数字和下划线", and a host and port other than
// those of one of the service's own database servers (host compared without
// regard to letter case, an empty port taken as 3306) with
// "失败：只能连接本服务所用的数据库服务器", both before any connection.
//
// A connection that fails counts as a failed login of the caller's address
// in `throttle` (the logins' own), and an address the throttle blocks is
// refused without a connection. Whatever the server refused (the user, the
// password, the database), the answer is the one text kRefusedLogin; the
// server's own text goes to the log only.
inline constexpr const char* kRefusedLogin = "失败：数据库服务器拒绝登录（用户名、密码或数据库不对）";
void Testpartitions(Services& services, auth::LoginThrottle& throttle, http::Context& ctx);

// POST /authdata/testdata {"sql"}: "你录入的名字是：<sql>；token:<user>".
void TestData(Services& services, http::Context& ctx);

}  // namespace rd::api
