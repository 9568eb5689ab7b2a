/*
 * Answers read requests by looking up a statement under its name in the catalogue, binding the
 * request's values to it and returning rows or a workbook. The three handlers share one path:
 * parse the input, check access for the names, fetch the statement, bind, query, answer. Access is
 * checked before the catalogue is asked, so a refused caller runs no statement. Failures go back
 * as a result code in the envelope while the HTTP status stays 200.
 */
#include "api/reads.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "api/request.h"
#include "db/workbook.h"
#include "http/envelope.h"
#include "json/writer.h"
#include "log/logging.h"

namespace rd::api {

namespace {

// The closure owns the page by move, so the payload stays valid after the local page is gone. The
// batch handler relies on this: it collects payloads in a map and writes them only after its loop
// has ended.
http::Payload PagePayload(db::Page page) {
  return [page = std::move(page)](json::Writer& w) { db::WriteJson(w, page); };
}

// An "xlsx" request whose query fails gets the error envelope instead of an
// empty download.
void AnswerWorkbook(Services& s, http::Context& ctx, Result<std::string> book, std::string_view content_type,
                    std::string_view disposition) {
  if (!book.ok()) {
    log::Error("GetDataByName  err: ", book.status().message());
    http::Response(ctx, 200, 500, http::Text(geterrmsg(s.engine, s.errmsg, book.status().message())));
    return;
  }
  SendWorkbook(ctx, std::move(*book), content_type, disposition);
}

// A header value cannot carry line breaks or other control characters.
std::string HeaderSafe(std::string text) {
  // The cast matters where char is signed: the bytes of a UTF-8 name, 0x80 and above, would
  // otherwise compare as negative, fall below 0x20 and be erased.
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"'; });
  return text;
}

}  // namespace

// The lambda either answers by itself (error, empty statement, workbook) and leaves `read` empty,
// or fills `read` and leaves the answer to the last line. Keep the two apart, or a request is
// answered twice.
void GetDataByName(Services& s, http::Context& ctx, const char* label) {
  const nlohmann::json body = ParseBody(ctx.request().body);
  const std::string name = MemberText(body, "name");
  const int64_t offset = PageArgument(body, "offset");
  const int64_t pagecount = PageArgument(body, "pagecount");
  const std::string returntype = Has(body, "returntype") ? MemberText(body, "returntype") : "map";
  if (auto permit = s.access.Check(ctx, {name}, label); !permit.ok()) {
    http::Response(ctx, 200, 500, http::Text(permit.status().message()));
    return;
  }

  // The page is written out once its transaction has ended: the connection
  // goes back to the pool (and the server's session on to its next
  // statement) without waiting for the answer's JSON.
  std::optional<db::Page> read;
  db::InTransactionOrPool(s.engine.pool(), s.engine.executor(), [&](db::Executor& tx) {
    auto found = s.engine.catalogue().GetSqlByNameDBT(name, tx);
    if (!found.ok()) {
      log::Error(std::string(label) + "  err: ", found.status().message());
      http::Response(ctx, 200, 500, http::Text(geterrmsg(s.engine, s.errmsg, found.status().message())));
      return Status::OK();
    }
    const db::NamedSql& sql = *found;
    if (sql.sqlstr.empty()) {
      http::Response(ctx, 200, 200, http::Null());
      return Status::OK();
    }
    if (Has(body, "parammaps")) {
      if (name != "getNoMesList" && name != "getNoMesCount") {
        log::Info(label, StoreText(ctx), ctx.request().remote, name, MaskedJson(body["parammaps"]));
      }
    } else if (Has(body, "params")) {
      // Positional values carry no names, so the statement's parameter list goes along to tell
      // which of them to mask.
      log::Info(label, StoreText(ctx), ctx.request().remote, name, MaskedParams(body["params"], sql.params));
    }
    // Without an id generator (nullptr), a "snowid" entry is looked up in the request like any
    // other.
    const db::Params params = BindParams(body, sql.params, ctx, nullptr);
    // offset and pagecount play no part in a workbook: only the statement and its values are
    // passed on.
    if (returntype == "xlsx") {
      AnswerWorkbook(s, ctx, db::QueryByXlsx(s.engine, sql.sqlstr, params), db::kWorkbookContentType,
                     db::kWorkbookDisposition);
      return Status::OK();
    }
    auto page = getDataBySqlT(sql.sqlstr, offset, pagecount, returntype, params, tx);
    if (!page.ok()) {
      log::Error(std::string(label) + "  err: ", page.status().message());
      http::Response(ctx, 200, 500, http::Text(geterrmsg(s.engine, s.errmsg, page.status().message())));
      return Status::OK();  // a failed read leaves nothing to undo
    }
    read = std::move(*page);
    return Status::OK();
  });
  if (read) http::Response(ctx, 200, 200, [&read](json::Writer& w) { db::WriteJson(w, *read); });
}

void GetDataByNames(Services& s, http::Context& ctx) {
  nlohmann::json body = ParseBody(ctx.request().body);
  // A body that is not an array, or that failed to parse, counts as an empty batch.
  if (!body.is_array()) body = nlohmann::json::array();
  if (body.size() > kMaxBatchElements) {
    http::Response(ctx, 200, 500, http::Text(BatchTooLarge(body.size())));
    return;
  }
  // One refused element refuses the request: nothing of it runs.
  std::vector<std::string> names;
  for (const auto& element : body) names.push_back(MemberText(element, "name"));
  if (auto permit = s.access.Check(ctx, names, "GetDataByNames"); !permit.ok()) {
    http::Response(ctx, 200, 500, http::Text(permit.status().message()));
    return;
  }
  // Results by name: a later element of the same name replaces the earlier one.
  std::map<std::string, http::Payload> results;
  // Elements run one after another in request order. A failed lookup, an empty statement or a
  // failed query fills only that name's entry and the loop goes on, so for a, broken, b the rows
  // of a and b are still returned, under result code 200.
  for (const auto& element : body) {
    const std::string name = MemberText(element, "name");
    log::Info("GetDataByNames", StoreText(ctx), name, ctx.request().remote);
    auto found = s.engine.catalogue().GetSqlByNameDB(name);
    if (!found.ok()) {
      log::Error("GetDataByNames  err: ", found.status().message());
      results[name] = http::Json({{"code", 500}, {"message", found.status().message()}});
      continue;
    }
    const db::NamedSql& sql = *found;
    if (sql.sqlstr.empty()) {
      results[name] = http::Json({{"code", 500}, {"message", "sql没找到"}});
      continue;
    }
    const db::Params params = BindParams(element, sql.params, ctx, nullptr);
    auto page = getDataBySql(s.engine, sql.sqlstr, PageArgument(element, "offset"), PageArgument(element, "pagecount"),
                             MemberText(element, "returntype"), params);
    if (!page.ok()) {
      log::Error("GetDataByNames  err: ", page.status().message());
      results[name] = http::Json({{"code", 500}, {"message", page.status().message()}});
      continue;
    }
    results[name] = PagePayload(std::move(*page));
  }
  // The map iterates in key order, so the members come out sorted by name and not in request
  // order.
  http::Response(ctx, 200, 200, [&results](json::Writer& w) {
    w.BeginObject();
    for (const auto& [name, payload] : results) {
      w.Key(name);
      payload(w);
    }
    w.EndObject();
  });
}

void GetDataByNameForm(Services& s, http::Context& ctx) {
  std::map<std::string, std::string> form = FormValues(ctx.request());
  auto value = [&form](const std::string& key) { return FormValue(form, key); };
  // `page` picks the mode: "1" reads pageNum and pageSize, "xlsx" sends a workbook, and other text
  // is handed on as the return type. So "list" and "listlist" work here too, while "0" gives maps
  // with both numbers left at zero.
  std::string page = value("page");
  if (page.empty()) page = "0";
  // Overwrites a form field of the same name, so a parameter entry spelled exactly JwtUserName
  // binds the caller's name and not text from the form.
  form["JwtUserName"] = JwtUsername(ctx);
  const std::string name = value("name");
  log::Info("GetDataByNameForm ", StoreText(ctx), name);
  if (auto permit = s.access.Check(ctx, {name}, "GetDataByNameForm"); !permit.ok()) {
    http::ResponseEq(ctx, 200, 500, 1, http::Text(permit.status().message()));
    return;
  }

  int64_t page_num = 0, page_size = 0;
  if (page == "1") {
    auto parse = [](const std::string& text, int64_t& out) {
      // The whole text must be one number that fits 64 bits: "12" passes, while "12a", " 5", "+5"
      // and "" are refused.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
      return ec == std::errc() && end == text.data() + text.size() && !text.empty();
    };
    if (!parse(value("pageNum"), page_num)) {
      http::ResponseEq(ctx, 200, 500, 0, http::Text("页码不是整数"));
      return;
    }
    if (!parse(value("pageSize"), page_size)) {
      http::ResponseEq(ctx, 200, 500, 0, http::Text("每页行数不是整数"));
      return;
    }
    // Negative numbers would reach LIMIT and OFFSET as given.
    page_num = std::max<int64_t>(page_num, 0);
    page_size = std::max<int64_t>(page_size, 0);
  }
  auto found = s.engine.catalogue().GetSqlByNameDB(name);
  if (!found.ok()) {
    http::ResponseEq(ctx, 200, 500, 1, http::Text(found.status().message()));
    return;
  }
  const db::NamedSql& sql = *found;
  const db::Params params = BindFormParams(sql.params, form, ctx);
  if (sql.sqlstr.empty()) {
    http::ResponseEq(ctx, 200, 200, 0, http::Text("后台没有数据接口"));
    return;
  }
  if (page == "xlsx") {
    // The statement name becomes the download's file name, so it is stripped by HeaderSafe before
    // it enters the header.
    AnswerWorkbook(s, ctx, db::QueryByXlsx(s.engine, sql.sqlstr, params), "application/octet-stream",
                   "attachment; filename=" + HeaderSafe(name) + ".xlsx");
    return;
  }
  auto result = getDataBySql(s.engine, sql.sqlstr, page_num, page_size, page, params);
  if (!result.ok()) {
    http::ResponseEq(ctx, 200, 500, 1, http::Text(result.status().message()));
    return;
  }
  http::ResponseEq(ctx, 200, 200, 0, PagePayload(std::move(*result)));
}

}  // namespace rd::api
