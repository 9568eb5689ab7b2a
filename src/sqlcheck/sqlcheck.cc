/*
 * Reads the enabled statements from the apisql table, has the server prepare those without a
 * semicolon, and gathers one text line per fault. Main loads the settings, connects to the first
 * database server that answers, runs the catalogue check and, in roles mode, the role check, then
 * prints the lines together. A Result error means a check could not be carried out; a fault line
 * means it ran and found something. Both end in a non-zero exit status.
 */
#include "sqlcheck/sqlcheck.h"

#include <cstdio>

#include "api/request.h"
#include "common/process_log.h"
#include "db/convert.h"
#include "db/engine.h"
#include "host/settings.h"

namespace rd::sqlcheck {

Result<std::vector<std::string>> CheckCatalogue(db::Connection& conn) {
  auto rows = conn.Query("SELECT sqlname, sqlstr, IFNULL(params, '') FROM apisql WHERE enable > 0 ORDER BY sqlname",
                         {});
  if (!rows.ok()) return rows.status();
  std::vector<std::string> faults;
  for (const auto& row : rows->rows) {
    auto text = [&](size_t i) {
      const auto* t = std::get_if<db::Text>(&row[i]);
      return t ? t->bytes : std::string();
    };
    const std::string name = text(0), sql = text(1), params = text(2);
    // The search covers the whole text, so a semicolon inside a string literal counts too. Such a
    // statement gets this one line and is not sent to the server.
    if (sql.find(';') != std::string::npos) {
      faults.push_back(name + ": holds \";\" (refused before it would run)");
      continue;
    }
    auto placeholders = conn.PrepareOnly(sql);
    if (!placeholders.ok()) {
      faults.push_back(name + ": does not prepare: " + placeholders.status().message());
      continue;
    }
    // With "WHERE a = ? AND b = ?" and a list of one entry, this reports 2 placeholders against 1
    // parameter.
    const size_t entries = api::ParamEntries(params).size();
    if (*placeholders != entries) {
      faults.push_back(name + ": " + std::to_string(*placeholders) + " placeholders, " + std::to_string(entries) +
                       " parameters in its list \"" + params + "\"");
    }
  }
  return faults;
}

Result<std::vector<std::string>> CheckRoles(db::Connection& conn) {
  auto text = [](const db::Value& v) { return db::CellText(v); };
  std::vector<std::string> faults;
  // Joins, not NOT EXISTS: the server's cache of a dependent subquery's
  // results compares its keys in the column's own letter-case-blind
  // collation, and answered "GETX" with the result of "getX".
  auto ungiven = conn.Query(
      "SELECT a.sqlname FROM apisql a LEFT JOIN apisql_role r ON r.sqlname = a.sqlname COLLATE utf8mb4_bin "
      "WHERE a.enable > 0 AND r.sqlname IS NULL ORDER BY a.sqlname",
      {});
  if (!ungiven.ok()) return ungiven.status();
  for (const auto& row : ungiven->rows) faults.push_back(text(row[0]) + ": no role may run it (no apisql_role row)");
  // The reverse direction: role rows left without a partner. The join does not look at enable, so
  // a role row of a disabled statement is not reported.
  auto orphans = conn.Query(
      "SELECT r.sqlname, r.roleid FROM apisql_role r LEFT JOIN apisql a ON a.sqlname = r.sqlname COLLATE utf8mb4_bin "
      "WHERE a.sqlname IS NULL ORDER BY r.sqlname, r.roleid",
      {});
  if (!orphans.ok()) return orphans.status();
  for (const auto& row : orphans->rows) {
    faults.push_back("apisql_role (" + text(row[0]) + ", " + text(row[1]) + "): names no statement");
  }
  return faults;
}

int Main(int argc, char** argv) {
  // Line buffering sends each line out as it is finished, also when standard output is a pipe or a
  // file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  host::SetProgramName(argc > 0 ? argv[0] : "");
  auto options = host::ParseStartOptions(argc, argv);
  // Unusable options give status 2; every later failure, like a found fault, gives 1.
  if (!options.ok()) {
    ProcessLog("rationd-sqlcheck: " + options.status().message());
    return 2;
  }
  auto dir = host::GetCurrentPath();
  auto loaded = host::LoadSettings(!options->dir.empty() ? options->dir : dir.ok() ? *dir : std::string(),
                                   options->config);
  if (!loaded.ok()) {
    ProcessLog(loaded.status().message());
    return 1;
  }
  const host::Database& d = loaded->settings.database;
  auto servers = db::MakeServerList(d.User, d.Password, d.Host, d.Name, false);
  if (!servers.ok()) {
    ProcessLog("[database] Host: " + servers.status().message());
    return 1;
  }
  // The first server of the list that answers, as the service prefers it.
  Result<std::unique_ptr<db::Connection>> conn = Status::Error("no database server");
  for (const db::ConnectOptions& server : *servers) {
    // Each failed attempt replaces the one before, so when none answers the message is that of the
    // last server tried; the initial text shows only for an empty list.
    conn = db::Connection::Open(server);
    if (conn.ok()) break;
  }
  if (!conn.ok()) {
    ProcessLog("cannot reach the database: " + conn.status().message());
    return 1;
  }
  auto faults = CheckCatalogue(**conn);
  if (!faults.ok()) {
    ProcessLog("cannot read the catalogue: " + faults.status().message());
    return 1;
  }
  if (loaded->settings.app.StatementAccess == "roles") {
    auto roles = CheckRoles(**conn);
    if (!roles.ok()) {
      ProcessLog("cannot read the statements' roles: " + roles.status().message());
      return 1;
    }
    faults->insert(faults->end(), roles->begin(), roles->end());
  }
  for (const std::string& line : *faults) PrintLine(line);
  return faults->empty() ? 0 : 1;
}

}  // namespace rd::sqlcheck
