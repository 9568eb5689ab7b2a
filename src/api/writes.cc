/*
 * Runs catalogue statements, named by the client, as writes. Each handler follows the same path:
 * read the request, check the caller's permission for the statement names, look up the SQL, bind
 * the parameters, execute and answer. The single write does its lookup and execution through the
 * executor handed to its callback, and answers only after that call has returned. The batch runs
 * its elements one by one on the engine and reports each under its name. The form write binds from
 * form fields and answers through ResponseEq.
 */
#include "api/writes.h"

#include <optional>

#include "api/request.h"
#include "common/process_log.h"
#include "http/envelope.h"
#include "json/writer.h"
#include "log/logging.h"

namespace rd::api {

namespace {

// The summary is captured by value, so the payload can still be written after the handler's own
// copy is gone.
http::Payload SummaryPayload(db::ExecSummary summary) {
  return [summary](json::Writer& w) { db::WriteJson(w, summary); };
}

// Binding of the JSON writes: parammaps (with jwt_username and snowid), else
// params positionally, else nothing; logs what is bound.
db::Params BindForWrite(Services& s, const http::Context& ctx, const nlohmann::json& request,
                        const std::string& param_list, const char* label, const std::string& name) {
  // The log follows the same preference for parammaps. Positional values carry no names of their
  // own, so masking them needs the statement's parameter list. A request with neither member logs
  // nothing here but still goes through BindParams.
  if (Has(request, "parammaps")) {
    log::Info(label, StoreText(ctx), ctx.request().remote, name, MaskedJson(request["parammaps"]));
  } else if (Has(request, "params")) {
    log::Info(label, StoreText(ctx), ctx.request().remote, name, MaskedParams(request["params"], param_list));
  }
  return BindParams(request, param_list, ctx, &s.ids);
}

// Turns bound values back into JSON so that a failed batch element can report what it was run
// with. Text stays a string, an int64_t a number, and whatever else the variant holds becomes
// null: "A1", 7 and a null value give ["A1", 7, null].
nlohmann::json ParamsJson(const db::Params& params) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& v : params) {
    if (auto* t = std::get_if<db::Text>(&v)) {
      out.push_back(t->bytes);
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      out.push_back(*n);
    } else {
      out.push_back(nullptr);
    }
  }
  return out;
}

}  // namespace

void PostDataByName(Services& s, http::Context& ctx) {
  const nlohmann::json body = ParseBody(ctx.request().body);
  const std::string name = MemberText(body, "name");
  if (auto permit = s.access.Check(ctx, {name}, "PostDataByName"); !permit.ok()) {
    http::Response(ctx, 200, 500, http::Text(permit.status().message()));
    return;
  }
  // The answer waits for the outcome of the transaction: "ok" must never go
  // out for a write whose commit then failed.
  std::optional<db::ExecSummary> done;
  Status failed;  // the statement's own error
  // Three outcomes leave this call: done is set for an executed write, failed for a statement that
  // could not be executed, and status carries a failed lookup or a failure of the transaction
  // itself.
  const Status status = db::InTransactionOrPool(s.engine.pool(), s.engine.executor(), [&](db::Executor& tx) {
    auto sql = s.engine.catalogue().GetSqlByNameDBT(name, tx);
    if (!sql.ok()) return sql.status();
    // A name without SQL text is not an error here: done stays empty and the client gets null with
    // code 200.
    if (sql->sqlstr.empty()) return Status::OK();
    const db::Params params = BindForWrite(s, ctx, body, sql->params, "PostDataByName ", name);
    auto summary = db::ExecQueryT(sql->sqlstr, params, tx);
    if (!summary.ok()) {
      failed = summary.status();
      // The failed statement changed nothing; committing stores nothing of it.
      return Status::OK();
    }
    done = std::move(*summary);
    return Status::OK();
  });
  // The statement's own error goes first: the callback returned OK for it, so status alone could
  // look like success.
  const Status& error = failed.ok() ? status : failed;
  if (!error.ok()) {
    log::Error("PostDataByName  err: ", error.message());
    http::Response(ctx, 200, 500, http::Text(geterrmsg(s.engine, s.errmsg, error.message())));
    return;
  }
  http::Response(ctx, 200, 200, done ? SummaryPayload(std::move(*done)) : http::Null());
}

void PostDataByNames(Services& s, http::Context& ctx) {
  const nlohmann::json body = ParseBody(ctx.request().body);
  // Without an "array" member that really is an array this stays null; nothing runs and the answer
  // is an empty object.
  const nlohmann::json* elements = Has(body, "array") && body["array"].is_array() ? &body["array"] : nullptr;
  // The size is tested before names are gathered, so an oversized batch costs no permission check
  // and no lookup.
  if (elements && elements->size() > kMaxBatchElements) {
    http::Response(ctx, 200, 500, http::Text(BatchTooLarge(elements->size())));
    return;
  }
  if (elements) {
    // One refused element refuses the request: nothing of it runs.
    std::vector<std::string> names;
    for (const auto& element : *elements) names.push_back(MemberText(element, "name"));
    if (auto permit = s.access.Check(ctx, names, "PostDataByNames"); !permit.ok()) {
      http::Response(ctx, 200, 500, http::Text(permit.status().message()));
      return;
    }
  }
  nlohmann::json results = nlohmann::json::object();
  if (elements) {
    // Elements run in order and fail on their own: an error is recorded and the loop goes on.
    // Results are keyed by statement name, so a name that occurs twice shows its later outcome.
    for (const auto& element : *elements) {
      const std::string name = MemberText(element, "name");
      const auto sql = s.engine.catalogue().GetSqlByNameDB(name);
      // The statement's parameter list names the positional values to mask.
      const nlohmann::json params_in = Has(element, "params") ? element["params"] : nlohmann::json();
      PrintLine("PostDataByNames " + name + " " + MaskedParams(params_in, sql.ok() ? sql.value().params : ""));
      log::Info("PostDataByNames ", StoreText(ctx), name);
      if (!sql.ok()) {
        log::Error("PostDataByName  err: ", sql.status().message());
        results[name] = {{"code", 500}, {"message", sql.status().message()}, {"param", ""}};
        continue;
      }
      if (sql.value().sqlstr.empty()) {
        results[name] = {{"code", 500}, {"message", "sql没有找到"}, {"param", ""}};
        continue;
      }
      const db::Params params = BindForWrite(s, ctx, element, sql.value().params, "PostDataByNames ", name);
      auto summary = db::ExecQuery(s.engine, sql.value().sqlstr, params);
      if (!summary.ok()) {
        log::Error("PostDataByName  err: ", summary.status().message());
        results[name] = {{"code", 500}, {"message", summary.status().message()}, {"param", ParamsJson(params)}};
        continue;
      }
      results[name] = {{"code", 200}, {"message", "success"}};
    }
  }
  http::Response(ctx, 200, 200, http::Json(std::move(results)));
}

void PostDataByNameForm(Services& s, http::Context& ctx) {
  std::map<std::string, std::string> form = FormValues(ctx.request());
  // As in GetDataByNameForm: statements of the form routes receive the
  // caller as JwtUserName, never a name the client sent.
  form["JwtUserName"] = JwtUsername(ctx);
  const std::string name = FormValue(form, "name");
  log::Info("PostDataByNameForm ", StoreText(ctx), name);
  if (auto permit = s.access.Check(ctx, {name}, "PostDataByNameForm"); !permit.ok()) {
    http::ResponseEq(ctx, 200, 500, 1, http::Text(permit.status().message()));
    return;
  }
  const auto sql = s.engine.catalogue().GetSqlByNameDB(name);
  if (!sql.ok()) {
    http::ResponseEq(ctx, 200, 500, 1, http::Text(sql.status().message()));
    return;
  }
  const db::Params params = BindFormParams(sql.value().params, form, ctx);
  // Unlike the batch, which reports a statement without SQL text as 500, the form route answers it
  // with 200 and a message.
  if (sql.value().sqlstr.empty()) {
    http::ResponseEq(ctx, 200, 200, 0, http::Text("后台没有数据接口"));
    return;
  }
  auto summary = db::ExecQuery(s.engine, sql.value().sqlstr, params);
  if (!summary.ok()) {
    http::ResponseEq(ctx, 200, 500, 1, http::Text(summary.status().message()));
    return;
  }
  http::ResponseEq(ctx, 200, 200, 0, SummaryPayload(*summary));
}

}  // namespace rd::api
