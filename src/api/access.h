// What a request may reach besides what the token guard decides: the
// statements the routes without a token may run, the tables that requests
// naming tables themselves may not touch, and, in roles mode, the
// statements and routes each caller's role may use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/status.h"
#include "db/ttl_cache.h"
#include "db/tx.h"
#include "http/router.h"

namespace rd::api {

// A list of table (or data source) names closed to requests. A name is
// compared without regard to ASCII letter case, to `...` quoting and to a
// schema prefix ("Farm.`User`" matches "user"); empty entries are ignored.
class NameDenyList {
 public:
  explicit NameDenyList(const std::vector<std::string>& names);
  bool Denies(std::string_view name) const;

  // The bare, lower-cased table name of `name`: quotes removed and what
  // precedes the last "." dropped.
  static std::string Bare(std::string_view name);

 private:
  std::vector<std::string> names_;  // bare
};

// The guard of the routes outside the token guard that run named
// statements: only a request whose "name" is one of `open_names` (exactly,
// byte for byte) passes; any other is answered exactly as a guarded route
// answers a missing token (HTTP 200, {"code":400,"data":null,"msg":"登录超时"})
// and runs nothing.
http::Guard OpenStatements(std::vector<std::string> open_names);

// ---- Statements by role ([app] StatementAccess = roles) --------------------
//
// A caller runs a named statement only when their role is an administrator
// role ([app] AdminRoles) or a row of apisql_role (sqlname, roleid) gives
// the statement to it; names are compared byte for byte. The caller's role
// is user.roleid of the token's user; a terminal's token (claim "terminal",
// /authlogin) has [app] TerminalRole instead; an unknown or disabled user
// (enable 0) has none, and a caller without a role runs nothing.

struct RolePolicy {
  std::vector<int64_t> admin_roles;      // [app] AdminRoles
  std::optional<int64_t> terminal_role;  // [app] TerminalRole
};

// The token user's row, as far as the decision needs it.
struct Account {
  bool found = false;
  bool enabled = false;  // enable > 0
  std::optional<int64_t> roleid;
  std::string pastureid;
};

// The rows of apisql_role: the roles each statement is given to.
class StatementRoles {
 public:
  void Add(std::string sqlname, int64_t roleid);
  bool Allows(std::string_view sqlname, int64_t roleid) const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<int64_t>, NameHash, std::equal_to<>> roles_;
};

// The role the caller acts with (see above); nullopt: none.
std::optional<int64_t> CallerRole(const RolePolicy& policy, const Account& account, bool terminal);
bool IsAdminRole(const RolePolicy& policy, std::optional<int64_t> role);
// Who may use a route: every role (for what it runs), or administrators only.
enum class Kept { kToRoles, kToAdministrators };
// The decision: nullopt when the role may use `route` and run every one of
// `statements`; else what is refused, the first statement not given to the
// role, or the route itself (kept to administrators, or a caller without a
// role on a route that names no statement). An administrator may do
// everything, a caller without a role nothing.
std::optional<std::string> Refused(const RolePolicy& policy, std::optional<int64_t> role,
                                   const std::vector<std::string>& statements, std::string_view route, Kept kept,
                                   const StatementRoles& grants);

// The refusal text: "无权执行：<statement or route>".
std::string RefusalText(std::string_view what);

// The check every route of the data API makes before it opens a transaction
// or runs a statement. In open mode it lets everything through. In roles
// mode it reads the caller's account (user.enable, roleid, pastureid) and
// the whole of apisql_role, each kept for `cache_for` (0: read for every
// request), so that a change of role, a disabled account or new rows take
// effect within that time.
class StatementAccess {
 public:
  struct Options {
    bool roles = false;  // [app] StatementAccess = roles
    RolePolicy policy;
    std::chrono::milliseconds cache_for{std::chrono::seconds(60)};  // [app] RoleCacheSeconds
    // [app] OpenSqlNames: what a request without a caller (a route outside
    // the token guard, whose own guard allowed only these) may run.
    std::vector<std::string> open_names;
  };

  // What a permitted request is held to.
  struct Permit {
    // The farm (user.pastureid) of a caller kept to their own: roles mode,
    // not an administrator. nullopt: the farm the request names.
    std::optional<std::string> farm;
  };

  StatementAccess(db::Executor& pool, Options options);

  bool roles() const { return options_.roles; }

  // May the request's caller (the token guard's "jwt_username" and
  // "jwt_terminal") use `route` and run every one of `statements` (every
  // statement the request would run, the fixed ones of the route too)? A
  // request without a caller may run only statements of open_names, on no
  // route kept to administrators. The error is the answer's text:
  // RefusalText of what Refused names, written to the application log with
  // the route and the caller, or why the caller's role could not be read.
  Result<Permit> Check(const http::Context& ctx, const std::vector<std::string>& statements, std::string_view route,
                       Kept kept = Kept::kToRoles);

 private:
  Result<Account> AccountOf(const std::string& username);
  Result<std::shared_ptr<const StatementRoles>> Grants();

  db::Executor& pool_;
  const Options options_;
  std::unique_ptr<db::TtlCache<Account>> accounts_;  // roles mode only
  std::mutex grants_mu_;                              // guards grants_ and grants_until_
  std::shared_ptr<const StatementRoles> grants_;
  std::chrono::steady_clock::time_point grants_until_;
  std::mutex reload_mu_;  // one reader of apisql_role at a time
};

}  // namespace rd::api
