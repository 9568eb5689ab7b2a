/*
 * Answers the upkeep routes: three reads that decorate a page of rows, and two writes that run
 * four fixed statements per record. The reads parse the body, check the caller's role, then look
 * up the named statement, bind its parameters and fetch the page; GetUpkeepPlan adds day members,
 * MasterDetail the detail rows. LookUp and MasterPage send the answer themselves when there is
 * nothing to go on with, so a caller that gets nothing usable must return without answering again.
 * The writes share WriteRecords, which answers only after its transaction has ended.
 */
#include "upkeep/upkeep.h"

#include <array>

#include "api/errmsg.h"
#include "api/request.h"
#include "common/strings.h"
#include "db/query.h"
#include "db/tx.h"
#include "db/workbook.h"
#include "http/envelope.h"
#include "json/writer.h"
#include "log/logging.h"
#include "upkeep/calendar.h"

namespace rd::upkeep {

namespace {

using nlohmann::json;

// The columns of both statements are picked by exact name, letter case included, because the rows
// pass through JSON objects: id and upkeepName here; plantime, flowCompeleted, id and pushbackId
// below.
constexpr const char* kPlansOfMonth = "SELECT * FROM seviceplan where eqId = ? and month=? ";
constexpr const char* kDatesOfPlan = "SELECT * FROM bigupkeep where seviceplanId = ?";

struct ListRequest {
  json body;
  std::string name, name1, returntype, month;
  int64_t offset = 0, pagecount = 0;
};

ListRequest ReadListRequest(const http::Context& ctx, std::string_view page_size_key) {
  ListRequest r;
  r.body = api::ParseBody(ctx.request().body);
  r.name = api::MemberText(r.body, "name");
  r.name1 = api::MemberText(r.body, "name1");
  r.returntype = api::Has(r.body, "returntype") ? api::MemberText(r.body, "returntype") : "map";
  r.month = api::MemberText(r.body, "month");
  if (r.month.empty()) r.month = "map";  // matches no plan
  r.offset = api::PageArgument(r.body, "offset");
  r.pagecount = api::PageArgument(r.body, page_size_key);
  log::Info("GetUpkeepPlan ", api::StoreText(ctx), r.name, r.month);
  return r;
}

// The column named `name` (of repeated names the last), or -1.
int ColumnIndex(const db::ResultSet& rs, std::string_view name) {
  int found = -1;
  for (size_t c = 0; c < rs.columns.size(); ++c) {
    if (rs.columns[c].name == name) found = static_cast<int>(c);
  }
  return found;
}

// An absent or non-text member reads as "", the same as a NULL column does in a row from TextRow.
std::string Member(const json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs the page statement of a read; answers and gives nothing when there
// is nothing to decorate.
std::optional<db::Page> MasterPage(api::Services& s, http::Context& ctx, const ListRequest& r,
                                   const db::NamedSql& sql, const db::Params& params, db::Executor& tx) {
  auto page = api::getDataBySqlT(sql.sqlstr, r.offset, r.pagecount, r.returntype, params, tx);
  if (!page.ok()) {
    log::Error("GetUpkeepPlan  err: ", page.status().message());
    http::Response(ctx, 200, 500, http::Text(page.status().message()));
    return std::nullopt;
  }
  if (page->shape != db::PageShape::kMap) {  // no row objects to decorate
    // The writer callback takes the page over by move, so it holds no reference to this function's
    // local.
    http::Response(ctx, 200, 200, [p = std::move(*page)](rd::json::Writer& w) { db::WriteJson(w, p); });
    return std::nullopt;
  }
  return std::move(*page);
}

// The role check of a read: its statements, before any transaction.
bool Permitted(api::Services& s, http::Context& ctx, std::vector<std::string> statements, const char* route) {
  auto permit = s.access.Check(ctx, statements, route);
  if (permit.ok()) return true;
  http::Response(ctx, 200, 500, http::Text(permit.status().message()));
  return false;
}

// Three outcomes: an error and an empty statement have both been answered here, the latter with
// null, and only an ok result with a non-empty sqlstr leaves the answer to the caller. Callers
// therefore test both conditions before going on.
Result<db::NamedSql> LookUp(api::Services& s, http::Context& ctx, const std::string& name, db::Executor& tx) {
  auto found = s.engine.catalogue().GetSqlByNameDBT(name, tx);
  if (!found.ok()) {
    log::Error("GetUpkeepPlan  err: ", found.status().message());
    http::Response(ctx, 200, 500, http::Text(api::geterrmsg(s.engine, s.errmsg, found.status().message())));
  } else if (found->sqlstr.empty()) {
    http::Response(ctx, 200, 200, http::Null());
  }
  return found;
}

// Sets the day members of one equipment row.
void AddUpkeepDays(json& row, const db::Value& equipment_id, const std::string& month, const std::string& today,
                   db::Executor& tx) {
  auto plans = tx.Query(kPlansOfMonth, {equipment_id, db::TextValue(month)});
  // A failed read costs only the decoration: the equipment row stays in the page without day
  // members, and a failed date query below skips just that plan.
  if (!plans.ok()) return;
  for (size_t p = 0; p < plans->rows.size(); ++p) {
    const json plan = TextRow(*plans, p);
    const std::string plan_id = Member(plan, "id");
    auto dates = tx.Query(kDatesOfPlan, {db::TextValue(plan_id)});
    if (!dates.ok()) continue;
    for (size_t d = 0; d < dates->rows.size(); ++d) {
      const json date = TextRow(*dates, d);
      const std::string plantime = Member(date, "plantime");
      auto member = DayMember(plantime);
      if (!member) continue;
      const char state = UpkeepState(Member(date, "flowCompeleted"), plantime, today);
      // The member name carries only the day, so of several dates on one day the last one read
      // stays: two plans due on "2021-03-05" both write "m5".
      row[*member] = DayValue(Member(plan, "upkeepName"), plan_id, state, Member(date, "id"), Member(date, "pushbackId"));
    }
  }
}

void MasterDetail(api::Services& s, http::Context& ctx, std::string_view page_size_key, const char* route) {
  const ListRequest r = ReadListRequest(ctx, page_size_key);
  std::vector<std::string> statements = {r.name};
  if (!r.name1.empty()) statements.push_back(r.name1);
  if (!Permitted(s, ctx, std::move(statements), route)) return;
  // Each path of the callback returns OK, also after an error answer, so a read does not report
  // its transaction as failed.
  db::InTransactionOrPool(s.engine.pool(), s.engine.executor(), [&](db::Executor& tx) {
    auto master = LookUp(s, ctx, r.name, tx);
    if (!master.ok() || master->sqlstr.empty()) return Status::OK();
    // The detail lookup may fail without ending the request; the row loop then leaves each arrList
    // null.
    auto detail = s.engine.catalogue().GetSqlByNameDBT(r.name1, tx);
    // A request without "parammaps" runs the master statement with no parameters at all.
    const db::Params params =
        api::Has(r.body, "parammaps") ? api::BindParams(r.body, master->params, ctx, nullptr) : db::Params{};
    auto page = MasterPage(s, ctx, r, *master, params, tx);
    if (!page) return Status::OK();

    // The JSON list and the result set are walked side by side by index, so out["list"] must keep
    // the order and length of rs.rows.
    json out = db::MapPageToJson(*page);
    const db::ResultSet& rs = page->rs;
    const std::string caller = api::JwtUsername(ctx);
    for (size_t row = 0; row < rs.rows.size(); ++row) {
      json& target = out["list"][row];
      // Null is set first so that each continue below, for no detail statement, a failed query or
      // an empty result, leaves the member present.
      target["arrList"] = nullptr;
      if (!detail.ok() || detail->sqlstr.empty()) continue;
      // The master row's columns, by lower-cased entry; never in the caller's place.
      const db::Params args = api::BindEntries(detail->params, caller, [&](const std::string& entry) {
        // Only the entry is lower-cased, not the column names: an entry "PlanId" looks for a
        // column named "planid", and without one NULL is bound.
        const int c = ColumnIndex(rs, AsciiLower(entry));
        return c < 0 ? db::Value(db::Null{}) : rs.rows[row][static_cast<size_t>(c)];
      });
      auto lines = db::QueryByMapT(detail->sqlstr, 0, 0, args, tx);
      if (!lines.ok() || lines->rs.rows.empty()) continue;
      json& list = target["arrList"];
      list = json::array();
      for (size_t l = 0; l < lines->rs.rows.size(); ++l) list.push_back(TextRow(lines->rs, l));
    }
    http::Response(ctx, 200, 200, http::Json(std::move(out)));
    return Status::OK();
  });
}

// The statements of a daily record, in the order they run, and the label
// each one's failure is logged with.
constexpr std::array<const char*, 4> kRecordSteps = {"updatedownloadedplanYJ", "updated1YJ", "updated1execYJ",
                                                     "updated2YJ"};
// The list variant shares the first statement and has its own names for the other three. The
// labels below go by the same index, so the arrays must stay aligned.
constexpr std::array<const char*, 4> kRecordListSteps = {"updatedownloadedplanYJ", "updated1YJV2",
                                                         "updated1execYJV2", "updated2YJV2"};
constexpr std::array<const char*, 4> kStepLabels = {"PostRJSBData  err: ", "PostRJSBData1  err: ",
                                                    "PostRJSBData2  err: ", "PostRJSBData3  err: "};
constexpr const char* kNoParameters = "参数解析失败";

struct Outcome {
  int code = 200;
  std::string text = "ok";
};

// Runs the record steps for each element in one transaction; the answer
// is given after the transaction ended, so "ok" means committed.
void WriteRecords(api::Services& s, http::Context& ctx, const json& elements,
                  const std::array<const char*, 4>& names, const char* route) {
  if (!Permitted(s, ctx, std::vector<std::string>(names.begin(), names.end()), route)) return;
  Outcome outcome;
  Status done = db::InTransaction(s.engine.pool(), [&](db::Tx& tx) -> Status {
    // Looked up once inside the transaction and reused for each element, whatever the batch size.
    std::array<db::NamedSql, 4> steps;
    for (size_t i = 0; i < names.size(); ++i) {
      auto found = s.engine.catalogue().GetSqlByNameDBT(names[i], tx);
      if (found.ok()) steps[i] = std::move(*found);  // a missing statement runs empty and fails
    }
    for (const json& element : elements) {
      if (!api::Has(element, "parammaps")) {
        // Returning OK commits: in a list of three whose third element lacks "parammaps", the
        // first two are stored although the answer has code 500.
        outcome = {500, kNoParameters};
        return Status::OK();  // what ran before stays
      }
      for (size_t i = 0; i < steps.size(); ++i) {
        const db::Params params = api::BindParams(element, steps[i].params, ctx, nullptr);
        auto ran = db::ExecQueryT(steps[i].sqlstr, params, tx);
        if (!ran.ok()) {
          log::Error(kStepLabels[i], ran.status().message());
          outcome = {500, api::geterrmsg(s.engine, s.errmsg, ran.status().message())};
          // A failing status rolls the whole request back, earlier elements included, unlike the
          // missing "parammaps" case above.
          return ran.status();
        }
      }
    }
    return Status::OK();
  });
  // When a step failed, done carries its status too, but the code is already 500; testing for 200
  // keeps the step's own message from being overwritten.
  if (!done.ok() && outcome.code == 200) {  // no transaction, or its commit failed
    log::Error(kStepLabels[0], done.message());
    outcome = {500, api::geterrmsg(s.engine, s.errmsg, done.message())};
  }
  http::Response(ctx, 200, outcome.code, http::Text(outcome.text));
}

}  // namespace

void GetUpkeepPlan(api::Services& s, http::Context& ctx) {
  const ListRequest r = ReadListRequest(ctx, "pagecount");
  if (!Permitted(s, ctx, {r.name}, "GetUpkeepPlan")) return;
  db::InTransactionOrPool(s.engine.pool(), s.engine.executor(), [&](db::Executor& tx) {
    auto sql = LookUp(s, ctx, r.name, tx);
    if (!sql.ok() || sql->sqlstr.empty()) return Status::OK();
    const db::Params params = api::BindParams(r.body, sql->params, ctx, nullptr);
    // The workbook branch leaves before MasterPage: it takes no offset or page size and gets no
    // day members.
    if (r.returntype == "xlsx") {
      auto book = db::QueryByXlsxT(sql->sqlstr, params, tx);
      if (!book.ok()) {
        log::Error("GetUpkeepPlan  err: ", book.status().message());
        http::Response(ctx, 200, 500, http::Text(book.status().message()));
      } else {
        api::SendWorkbook(ctx, std::move(*book), db::kWorkbookContentType, db::kWorkbookDisposition);
      }
      return Status::OK();
    }
    auto page = MasterPage(s, ctx, r, *sql, params, tx);
    if (!page) return Status::OK();

    json out = db::MapPageToJson(*page);
    const int id_column = ColumnIndex(page->rs, "id");
    // Taken once so that the whole page is judged against the same day, even across midnight.
    const std::string today = LocalToday();
    // Without an "id" column id_column is -1, the loop does not start and the page goes out
    // undecorated.
    for (size_t row = 0; row < page->rs.rows.size() && id_column >= 0; ++row) {
      const db::Value& id = page->rs.rows[row][static_cast<size_t>(id_column)];
      if (db::IsNull(id)) continue;  // a row without "id" stays as it is
      AddUpkeepDays(out["list"][row], id, r.month, today, tx);
    }
    http::Response(ctx, 200, 200, http::Json(std::move(out)));
    return Status::OK();
  });
}

void GetArrList(api::Services& s, http::Context& ctx) { MasterDetail(s, ctx, "pagecount", "GetArrList"); }

void GetRJSBData(api::Services& s, http::Context& ctx) { MasterDetail(s, ctx, "plancount", "GetRJSBData"); }

void PostRJSBData(api::Services& s, http::Context& ctx) {
  const json body = api::ParseBody(ctx.request().body);
  log::Info("PostRJSBData  err: ", api::MaskedJson(body));
  // A single record goes in as a list of one, so both routes share the same transaction and error
  // handling.
  WriteRecords(s, ctx, json::array({body}), kRecordSteps, "PostRJSBData");
}

void PostRJSBDatas(api::Services& s, http::Context& ctx) {
  const json body = api::ParseBody(ctx.request().body);
  log::Info("PostRJSBDatas  err: ", api::MaskedJson(body));
  // An empty array passes both checks here and runs no step; once the role check and the
  // transaction succeed it is answered "ok".
  if (!body.is_array()) {
    http::Response(ctx, 200, 500, http::Text(kNoParameters));
    return;
  }
  // The size limit is tested before the role check and the transaction, so an oversized list
  // reaches neither.
  if (body.size() > api::kMaxBatchElements) {
    http::Response(ctx, 200, 500, http::Text(api::BatchTooLarge(body.size())));
    return;
  }
  WriteRecords(s, ctx, body, kRecordListSteps, "PostRJSBDatas");
}

}  // namespace rd::upkeep
