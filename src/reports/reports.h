// Feeding analysis reports: POST /authdata/GetReportform {"name", "parammaps"}
// runs the catalogue statement `name` in one transaction and reshapes its
// rows by the routine the name selects (reports/routines.h).
//
// Answers (HTTP 200): result code 200 with the report result object, or
// null when the statement returned no row or the name selects no routine;
// result code 500 with the error text when the statement failed or the
// name is not in the catalogue (the transaction is rolled back), or with
// "无权执行：<name>" before any transaction when the caller's role may not
// run it (or, for getprocessAnalysisTB, getweightjson; api/access.h).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/services.h"
#include "common/status.h"
#include "db/tx.h"
#include "http/context.h"
#include "reports/routines.h"

namespace rd::reports {

// A report ready to be written: the statement's rows and the routine.
struct ReportResult {
  Routine routine = Routine::kNone;
  db::ResultSet rows;
  // "getprocessAnalysisTB" only: the merged weighing curve, or nullopt
  // when its statement failed, had no row or no text in weightjson.
  std::optional<std::optional<nlohmann::json>> merged;
  // Writes the report result object.
  void Write(json::Writer& w) const;
};

// Runs report `name` in `tx`: its parameter list bound from `parammaps`
// (entries trimmed, members read as text, "" when absent), except that a
// "jwt_username" entry (any letter case) binds `caller`, never a member.
// nullopt when there is no row or no routine; for "getprocessAnalysisTB"
// the weighing curve of the statement "getweightjson" is merged in.
Result<std::optional<ReportResult>> praseReportform(db::Catalogue& catalogue, const std::string& name,
                                                    const nlohmann::json& parammaps, const std::string& caller,
                                                    db::Executor& tx);

void GetReportform(api::Services& services, http::Context& ctx);

}  // namespace rd::reports
