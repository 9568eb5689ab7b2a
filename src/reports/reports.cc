/*
 * Answers a report request by running a catalogue statement and handing its rows to the routine
 * that shapes them. GetReportform checks the caller's rights, opens the transaction and calls
 * praseReportform, which binds the parameters, runs the statement and picks the routine; one
 * report also merges in a second statement. Rows and routine travel together in a ReportResult,
 * which is written from the callback given to http::Response, after the commit.
 */
#include "reports/reports.h"

#include "api/request.h"
#include "common/process_log.h"
#include "db/query.h"
#include "http/envelope.h"
#include "log/logging.h"
#include "json/writer.h"
#include "reports/routines.h"

namespace rd::reports {

namespace {

// The statement's values from `parammaps`, the caller for jwt_username.
db::Params BindReport(const std::string& param_list, const Json& parammaps, const std::string& caller) {
  return api::BindEntries(param_list, caller, [&parammaps](const std::string& entry) {
    return db::TextValue(api::MemberText(parammaps, entry));
  });
}

// The rows of statement `name`; an empty statement text is run too, so
// that a name missing from the catalogue fails like the database fails an
// empty statement.
Result<db::ResultSet> RunReport(db::Catalogue& catalogue, const std::string& name, const Json& parammaps,
                                const std::string& caller, db::Executor& tx) {
  auto sql = catalogue.GetSqlByNameDBT(name, tx);
  if (!sql.ok()) return sql.status();
  // Without a statement text or a parameter list nothing is bound, so an empty statement reaches
  // the database with no values.
  const db::Params params =
      sql->sqlstr.empty() || sql->params.empty() ? db::Params{} : BindReport(sql->params, parammaps, caller);
  return tx.Query(sql->sqlstr, params);
}

// The text in the first row's weightjson, if any.
std::optional<std::string> WeightJson(const db::ResultSet& rs) {
  if (rs.rows.empty()) return std::nullopt;
  // Searches from the back so that the last of repeated column names counts. If that cell is not
  // text, an earlier column of the same name is not tried.
  for (size_t i = rs.columns.size(); i-- > 0;) {
    if (rs.columns[i].name != "weightjson") continue;
    if (auto* text = std::get_if<db::Text>(&rs.rows[0][i])) return text->bytes;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void ReportResult::Write(json::Writer& w) const {
  WriteReport(routine, rows, w, merged ? &*merged : nullptr);
}

Result<std::optional<ReportResult>> praseReportform(db::Catalogue& catalogue, const std::string& name,
                                                    const Json& parammaps, const std::string& caller,
                                                    db::Executor& tx) {
  auto rows = RunReport(catalogue, name, parammaps, caller, tx);
  if (!rows.ok()) return rows.status();
  const Routine routine = RoutineFor(name);
  // Must come before a result is built: some routines read row 0 without checking that there is
  // one.
  if (rows->rows.empty() || routine == Routine::kNone) return std::optional<ReportResult>();
  ReportResult result{routine, std::move(*rows), std::nullopt};
  if (name == "getprocessAnalysisTB") {
    // Sets the outer optional first, so that when the second statement fails or has no text, the
    // merged lists are written as null and not taken from this report's own columns.
    result.merged.emplace();
    auto weights = RunReport(catalogue, "getweightjson", parammaps, caller, tx);
    if (!weights.ok()) {
      PrintLine("查询配料出错");
    } else if (auto text = WeightJson(*weights)) {
      *result.merged = GetprocessAnalysisTB(*text, result.rows);
    }
  }
  return std::optional<ReportResult>(std::move(result));
}

void GetReportform(api::Services& s, http::Context& ctx) {
  const Json body = api::ParseBody(ctx.request().body);
  const std::string name = api::MemberText(body, "name");
  const Json parammaps = api::Has(body, "parammaps") ? body["parammaps"] : Json();
  log::Info("GetReportform ", api::StoreText(ctx), name, api::MaskedJson(parammaps));
  std::vector<std::string> statements = {name};
  if (name == "getprocessAnalysisTB") statements.emplace_back("getweightjson");  // merged in, see praseReportform
  if (auto permit = s.access.Check(ctx, statements, "GetReportform"); !permit.ok()) {
    http::Response(ctx, 200, 500, http::Text(permit.status().message()));
    return;
  }

  auto tx = db::Tx::Begin(s.engine.pool());
  if (!tx.ok()) {
    http::Response(ctx, 200, 500, http::Text(tx.status().message()));
    return;
  }
  auto report = praseReportform(s.engine.catalogue(), name, parammaps, api::JwtUsername(ctx), *tx);
  if (!report.ok()) {
    tx->Rollback();
    http::Response(ctx, 200, 500, http::Text(report.status().message()));
    return;
  }
  // The report only reads; a failed commit loses nothing.
  tx->Commit();
  if (!*report) {
    http::Response(ctx, 200, 200, http::Null());
    return;
  }
  // The callback owns the result, because the rows are read only when it is called with the
  // writer.
  http::Response(ctx, 200, 200, [result = std::move(**report)](json::Writer& w) { result.Write(w); });
}

}  // namespace rd::reports
