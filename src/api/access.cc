/*
 * Decides whether a request may run the statements and use the route it asks for. In roles mode,
 * Check takes the caller's name from the request context, loads the account row, derives a role
 * from it and passes that role with the statement grants to Refused, which holds the actual rule
 * and does no I/O. Accounts and grants are cached separately, and requests share both caches
 * through the StatementAccess object. The deny list and the open-statement guard stand apart from
 * roles and compare names only.
 */
#include "api/access.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "api/request.h"
#include "auth/guard.h"
#include "auth/token.h"
#include "common/strings.h"
#include "db/convert.h"
#include "log/logging.h"

namespace rd::api {

NameDenyList::NameDenyList(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string bare = Bare(name);
    // Blank entries are dropped here, so a name that reduces to nothing matches no entry in
    // Denies.
    if (!bare.empty()) names_.push_back(std::move(bare));
  }
}

std::string NameDenyList::Bare(std::string_view name) {
  std::string text;
  for (char c : TrimSpace(name)) {
    if (c != '`') text.push_back(c);
  }
  // The last dot counts, so "Farm.`User`" loses its quotes, is cut after index 4 and ends as
  // "user", while "a.b.c" ends as "c". The second trim is needed because "farm. user" leaves a
  // space in front once the prefix is gone.
  const size_t dot = text.rfind('.');
  if (dot != std::string::npos) text.erase(0, dot + 1);
  return AsciiLower(TrimSpace(text));
}

bool NameDenyList::Denies(std::string_view name) const {
  const std::string bare = Bare(name);
  return std::find(names_.begin(), names_.end(), bare) != names_.end();
}

http::Guard OpenStatements(std::vector<std::string> open_names) {
  // The lambda holds the list through a shared pointer, so copies of the guard share one immutable
  // list.
  auto names = std::make_shared<const std::vector<std::string>>(std::move(open_names));
  return [names](http::Context& ctx) {
    const std::string name = MemberText(ParseBody(ctx.request().body), "name");
    // The emptiness test comes first, so a request with no name is refused even if the list holds
    // an empty entry.
    if (!name.empty() && std::find(names->begin(), names->end(), name) != names->end()) return true;
    auth::RefuseLogin(ctx, auth::kTokenMissing);
    return false;
  };
}

void StatementRoles::Add(std::string sqlname, int64_t roleid) { roles_[std::move(sqlname)].push_back(roleid); }

bool StatementRoles::Allows(std::string_view sqlname, int64_t roleid) const {
  auto it = roles_.find(sqlname);
  return it != roles_.end() && std::find(it->second.begin(), it->second.end(), roleid) != it->second.end();
}

std::optional<int64_t> CallerRole(const RolePolicy& policy, const Account& account, bool terminal) {
  // This applies to terminals too: a terminal token whose user is missing or disabled gets no
  // role, whatever terminal_role says.
  if (!account.found || !account.enabled) return std::nullopt;
  return terminal ? policy.terminal_role : account.roleid;
}

bool IsAdminRole(const RolePolicy& policy, std::optional<int64_t> role) {
  return role && std::find(policy.admin_roles.begin(), policy.admin_roles.end(), *role) != policy.admin_roles.end();
}

std::optional<std::string> Refused(const RolePolicy& policy, std::optional<int64_t> role,
                                   const std::vector<std::string>& statements, std::string_view route, Kept kept,
                                   const StatementRoles& grants) {
  if (IsAdminRole(policy, role)) return std::nullopt;
  // With no statements the loop below has nothing to refuse, so a caller without a role has to be
  // stopped here, under the route's name.
  if (kept == Kept::kToAdministrators || (!role && statements.empty())) return std::string(route);
  for (const std::string& name : statements) {
    // The first miss decides. If role 3 is granted "a" but not "b", the list {"a", "b"} yields
    // "b".
    if (!role || !grants.Allows(name, *role)) return name;
  }
  return std::nullopt;
}

std::string RefusalText(std::string_view what) { return "无权执行：" + std::string(what); }

namespace {

// Reads an integer from a cell that may arrive as a number or as text. Text must be consumed
// whole: "12" gives 12, while "12a", " 12", an empty text or a number too large for int64_t gives
// nullopt, as does NULL.
std::optional<int64_t> WholeOf(const db::Value& v) {
  if (auto* n = std::get_if<int64_t>(&v)) return *n;
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (auto* t = std::get_if<db::Text>(&v)) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(t->bytes.data(), t->bytes.data() + t->bytes.size(), n);
    if (ec == std::errc() && end == t->bytes.data() + t->bytes.size()) return n;
  }
  return std::nullopt;
}

std::string RoleText(std::optional<int64_t> role) { return role ? std::to_string(*role) : "none"; }

}  // namespace

StatementAccess::StatementAccess(db::Executor& pool, Options options) : pool_(pool), options_(std::move(options)) {
  if (!options_.roles) return;
  // The janitor need not run more often than entries expire (and never spin).
  const auto cleanup = std::max<std::chrono::milliseconds>(options_.cache_for, std::chrono::seconds(1));
  accounts_ = std::make_unique<db::TtlCache<Account>>(options_.cache_for, cleanup);
}

Result<Account> StatementAccess::AccountOf(const std::string& username) {
  // accounts_ exists only in roles mode, so Check must return in open mode before it gets here.
  if (auto cached = accounts_->Get(username)) return std::move(*cached);
  auto rs = pool_.Query("SELECT `enable`, `roleid`, `pastureid` FROM `user` WHERE `username` = ? LIMIT 1",
                        {db::TextValue(username)});
  if (!rs.ok()) return rs.status();
  Account account;
  if (!rs->rows.empty()) {
    const auto& row = rs->rows[0];
    account.found = true;
    // A NULL or unreadable enable counts as 0, which disables the account.
    account.enabled = WholeOf(row[0]).value_or(0) > 0;
    account.roleid = WholeOf(row[1]);
    account.pastureid = db::CellText(row[2]);
  }
  // An unknown user is cached as well, with found false, so a user added later is noticed only
  // once that entry expires. A failed query returned earlier and is not cached.
  accounts_->Set(username, account);
  return account;
}

// Returns the current grants, reloading them when they have expired. grants_mu_ is held only
// briefly and never during the query; reload_mu_ is taken first and held throughout, so requests
// that find the table expired wait for one reload. Keep that lock order. Callers get a shared
// pointer, so a table in use outlives its replacement.
Result<std::shared_ptr<const StatementRoles>> StatementAccess::Grants() {
  {
    std::lock_guard<std::mutex> lock(grants_mu_);
    if (grants_ && std::chrono::steady_clock::now() < grants_until_) return grants_;
  }
  std::lock_guard<std::mutex> reading(reload_mu_);
  {
    // Another request may have read them while this one waited.
    std::lock_guard<std::mutex> lock(grants_mu_);
    if (grants_ && std::chrono::steady_clock::now() < grants_until_) return grants_;
  }
  // Taken before the query, so time spent reading counts towards the table's age. With cache_for 0
  // the expiry equals this moment and the next call reads again.
  const auto read_at = std::chrono::steady_clock::now();
  auto rs = pool_.Query("SELECT `sqlname`, `roleid` FROM `apisql_role`", {});
  if (!rs.ok()) return rs.status();
  auto grants = std::make_shared<StatementRoles>();
  for (const auto& row : rs->rows) {
    const auto* name = std::get_if<db::Text>(&row[0]);
    const std::optional<int64_t> role = WholeOf(row[1]);
    // A row with a NULL name or an unreadable role grants nothing, and the remaining rows still
    // load.
    if (name && role) grants->Add(name->bytes, *role);
  }
  std::lock_guard<std::mutex> lock(grants_mu_);
  grants_ = std::move(grants);
  grants_until_ = read_at + options_.cache_for;
  return grants_;
}

Result<StatementAccess::Permit> StatementAccess::Check(const http::Context& ctx,
                                                       const std::vector<std::string>& statements,
                                                       std::string_view route, Kept kept) {
  if (!options_.roles) return Permit{};
  const auto& store = ctx.store();
  const auto user = store.find("jwt_username");
  const std::string& remote = ctx.request().remote;
  if (user == store.end()) {
    // Outside the token guard: only what [app] OpenSqlNames opens.
    std::optional<std::string> refused;
    // Set before the loop, so on a route kept to administrators the refusal names the route rather
    // than a statement.
    if (kept == Kept::kToAdministrators) refused = std::string(route);
    for (const std::string& name : statements) {
      if (refused) break;
      const auto& open = options_.open_names;
      if (std::find(open.begin(), open.end(), name) == open.end()) refused = name;
    }
    if (!refused) return Permit{};
    log::Error(route, "refused", RefusalText(*refused), "caller: none", remote);
    return Status::Error(RefusalText(*refused));
  }
  const std::string& caller = user->second;
  const bool terminal = store.count("jwt_terminal") > 0;
  auto account = AccountOf(caller);
  if (!account.ok()) {
    log::Error(route, "the caller's role could not be read:", caller, account.status().message());
    return Status::Error("无法读取调用者的角色：" + account.status().message());
  }
  const std::optional<int64_t> role = CallerRole(options_.policy, *account, terminal);
  const bool admin = IsAdminRole(options_.policy, role);
  static const StatementRoles kNone;
  std::shared_ptr<const StatementRoles> grants;
  // The grants are read only when they can affect the answer. In the other cases Refused decides
  // without consulting them, so the empty kNone can stand in and a failing apisql_role query
  // cannot block an administrator.
  if (!admin && role && kept == Kept::kToRoles && !statements.empty()) {
    auto read = Grants();
    if (!read.ok()) {
      log::Error(route, "apisql_role could not be read:", read.status().message());
      return Status::Error("无法读取语句的角色：" + read.status().message());
    }
    grants = std::move(*read);
  }
  const std::optional<std::string> refused =
      Refused(options_.policy, role, statements, route, kept, grants ? *grants : kNone);
  if (refused) {
    log::Error(route, "refused", RefusalText(*refused), "caller:", caller, terminal ? "(terminal)" : "(user)",
               "role:", RoleText(role), remote);
    return Status::Error(RefusalText(*refused));
  }
  Permit permit;
  // An administrator's farm stays unset, which leaves the choice to the request.
  if (!admin) permit.farm = account->pastureid;
  return permit;
}

}  // namespace rd::api
