#include "sqlcheck/sqlcheck.h"

#include <cstdio>

#include "api/request.h"
#include "common/process_log.h"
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
    if (sql.find(';') != std::string::npos) {
      faults.push_back(name + ": holds \";\" (refused before it would run)");
      continue;
    }
    auto placeholders = conn.PrepareOnly(sql);
    if (!placeholders.ok()) {
      faults.push_back(name + ": does not prepare: " + placeholders.status().message());
      continue;
    }
    const size_t entries = api::ParamEntries(params).size();
    if (*placeholders != entries) {
      faults.push_back(name + ": " + std::to_string(*placeholders) + " placeholders, " + std::to_string(entries) +
                       " parameters in its list \"" + params + "\"");
    }
  }
  return faults;
}

int Main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  host::SetProgramName(argc > 0 ? argv[0] : "");
  auto dir = host::GetCurrentPath();
  auto loaded = host::LoadSettings(dir.ok() ? *dir : std::string());
  if (!loaded.ok()) {
    ProcessLog(loaded.status().message());
    return 1;
  }
  const host::Database& d = loaded->settings.database;
  auto options = db::MakeConnectOptions(d.User, d.Password, d.Host, d.Name, false);
  if (!options.ok()) {
    ProcessLog(options.status().message());
    return 1;
  }
  auto conn = db::Connection::Open(*options);
  if (!conn.ok()) {
    ProcessLog("cannot reach the database: " + conn.status().message());
    return 1;
  }
  auto faults = CheckCatalogue(**conn);
  if (!faults.ok()) {
    ProcessLog("cannot read the catalogue: " + faults.status().message());
    return 1;
  }
  for (const std::string& line : *faults) PrintLine(line);
  return faults->empty() ? 0 : 1;
}

}  // namespace rd::sqlcheck
