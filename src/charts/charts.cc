/*
 * Turns chart and dashboard requests into database work and answers through the response envelope.
 * ExecSQL checks access, lets BuildChartQuery make the statement with ColumnsOf as its catalogue
 * look-up, runs it, and hands the rows to ChartRows. Createchart and Updatedashboard write within
 * a transaction and answer only once its outcome is known. Dashboards runs a catalogue statement
 * instead and, for the map form, passes the rows through CompleteDashboards, which adds a
 * DefaultTile for each chart that has no place yet.
 */
#include "charts/charts.h"

#include <optional>
#include <set>

#include "api/request.h"
#include "charts/builder.h"
#include "common/process_log.h"
#include "common/strings.h"
#include "db/convert.h"
#include "db/query.h"
#include "http/envelope.h"
#include "json/parse.h"
#include "json/writer.h"
#include "log/logging.h"

namespace rd::charts {

namespace {

using Json = nlohmann::json;

// The request's `content` when it is a JSON object; else prints why not
// and gives nullptr.
const Json* ContentObject(const Json& body, const char* label) {
  // The pointer returned leads into `body`, so `body` must outlive every use of it. The printed
  // excerpt is cut to 200 bytes so that a large value does not flood the output.
  const Json* content = api::Has(body, "content") ? &body["content"] : nullptr;
  if (content && content->is_object()) return content;
  PrintLine(std::string(label) + (content ? "content is not a JSON object: " + json::Dump(*content).substr(0, 200)
                                          : "content is missing"));
  return nullptr;
}

// The columns of a table or view of the connection's database, by exact name.
Result<std::optional<std::set<std::string>>> ColumnsOf(db::Executor& executor, const std::string& source) {
  // The name is compared again in code because the database's collation may also match another
  // letter case: asked for "Cow", a row "cow" leaves `found` false. The empty optional then means
  // no such source, while a failed query returns its status, so the builder can tell the two
  // apart.
  auto tables = executor.Query(
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
      {db::TextValue(source)});
  if (!tables.ok()) return tables.status();
  bool found = false;
  for (const auto& row : tables->rows) found |= db::CellText(row[0]) == source;
  if (!found) return std::optional<std::set<std::string>>();
  auto columns = executor.Query(
      "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
      {db::TextValue(source)});
  if (!columns.ok()) return columns.status();
  std::set<std::string> names;
  for (const auto& row : columns->rows) names.insert(db::CellText(row[0]));
  return std::optional<std::set<std::string>>(std::move(names));
}

// Every value as text, date-times in RFC 3339, NULL left out; null for no row.
http::Payload ChartRows(db::ResultSet rs) {
  // The result set is moved into the closure because the writer runs it later, when the handler's
  // own variables may be gone.
  return [rs = std::move(rs)](json::Writer& w) {
    if (rs.rows.empty()) {
      w.Null();
      return;
    }
    // `order` holds column indexes, so keys are written in the order SortedColumns gives while
    // each value is still taken from its own place in the row.
    const std::vector<size_t> order = db::SortedColumns(rs.columns);
    w.BeginArray();
    for (const auto& row : rs.rows) {
      w.BeginObject();
      for (size_t c : order) {
        const db::Value& v = row[c];
        if (db::IsNull(v)) continue;
        w.Key(rs.columns[c].name);
        // Date-times go through WriteValue for their format; any other value becomes a JSON
        // string, so a count of 12 is written as "12".
        if (std::holds_alternative<db::DateTime>(v)) {
          db::WriteValue(w, v);
        } else {
          w.String(db::CellText(v));
        }
      }
      w.EndObject();
    }
    w.EndArray();
  };
}

// The answer of a write that succeeded: an execution result without the
// affected-row count or the identifier.
http::Payload EmptyObject() { return http::Json(Json::object()); }

}  // namespace

void ExecSQL(api::Services& s, http::Context& ctx) {
  const Json body = api::ParseBody(ctx.request().body);
  // The permit comes before the statement is built, so a refused caller causes no catalogue
  // look-up, and its `farm` decides below which pasture is bound.
  auto permit = s.access.Check(ctx, {}, "exesql");
  if (!permit.ok()) {
    http::Response(ctx, 200, 500, http::Text(permit.status().message()));
    return;
  }
  // A caller kept to their own farm reads it, whatever the request names.
  const std::string pastureid = permit->farm ? *permit->farm : api::MemberText(body, "pastureid");
  const Json* content = ContentObject(body, "JsonToMapDemo err: ");
  // Without a usable `content` the builder gets a null value, which it takes as an empty
  // description and refuses for its empty select list. That refusal is what the caller sees;
  // ContentObject only prints.
  auto query = BuildChartQuery(content ? *content : Json(), pastureid, s.chart_deny,
                               [&](const std::string& source) { return ColumnsOf(s.engine.executor(), source); });
  if (!query.ok()) {
    http::Response(ctx, 200, 500, http::Text(query.status().message()));
    return;
  }
  // Kept outside the transaction so that the answer is written after it has ended; a failed commit
  // then gives an error and no rows.
  db::ResultSet rows;
  const Status done = db::InTransaction(s.engine.pool(), [&](db::Tx& tx) -> Status {
    auto rs = tx.Query(query->sql, query->params);
    if (!rs.ok()) return rs.status();
    rows = std::move(*rs);
    return Status::OK();
  });
  if (!done.ok()) {
    http::Response(ctx, 200, 500, http::Text(done.message()));
    return;
  }
  http::Response(ctx, 200, 200, ChartRows(std::move(rows)));
}

void Createchart(api::Services& s, http::Context& ctx) {
  const Json body = api::ParseBody(ctx.request().body);
  const Json* content = ContentObject(body, "JsonToMapDemo err: ");
  // A `content` that is not an object is not stored itself; the text of `desc` takes its place.
  const std::string stored = content ? json::Dump(*content) : api::MemberText(body, "desc");
  // The order must follow the placeholders of the INSERT below: id, pastureid, cname, emp,
  // content, sourceid. `statue` and `opratetime` are written in the statement as 0 and NOW() and
  // have no entry here.
  const db::Params params = {api::NewSnowId(s.ids),
                             db::TextValue(api::MemberText(body, "pastureid")),
                             db::TextValue(api::MemberText(body, "chart_name")),
                             db::TextValue(api::MemberText(body, "emp")),
                             db::TextValue(stored),
                             db::TextValue(api::MemberText(body, "source_id"))};
  const Status done = db::InTransaction(s.engine.pool(), [&](db::Tx& tx) -> Status {
    return tx.Exec("INSERT INTO chart (id, pastureid, cname, statue, emp, opratetime, content, sourceid) "
                   "VALUES (?, ?, ?, 0, ?, NOW(), ?, ?)",
                   params)
        .status();
  });
  if (!done.ok()) {
    http::Response(ctx, 200, 500, http::Text(done.message()));
    return;
  }
  http::Response(ctx, 200, 200, EmptyObject());
}

void Updatedashboard(api::Services& s, http::Context& ctx) {
  const Json body = api::ParseBody(ctx.request().body);
  const std::string dashboard_id = api::MemberText(body, "dashboard_id");
  const std::string pastureid = api::MemberText(body, "pastureid");
  const Json* content = ContentObject(body, "JsonToMapDemo err: ");
  const Json layout = content && content->contains("layout") ? content->at("layout") : Json();

  // The answer waits for the end of the transaction: a layout whose commit
  // failed is not reported as stored.
  std::optional<std::string> refusal;
  // Reads the stored content, changes one member and writes the whole text back, all in one
  // transaction. The pasture is part of both conditions, so a dashboard identifier belonging to
  // another pasture finds no row.
  const Status done = db::InTransaction(s.engine.pool(), [&](db::Tx& tx) -> Status {
    auto rs = tx.Query("select content from dashboard where pastureid=? and id=?",
                       {db::TextValue(pastureid), db::TextValue(dashboard_id)});
    if (!rs.ok()) {
      PrintLine("2 " + rs.status().message());
      return rs.status();
    }
    // A missing dashboard is no database error: the transaction ends normally and `refusal`
    // carries the text to the answer.
    if (rs->rows.empty()) {
      refusal = "未找到对应的仪表盘";
      return Status::OK();
    }
    // Stored NULL, or text that is not a JSON object, starts again from an empty object, so the
    // result then holds `layout` alone.
    Json stored = Json::object();
    if (const db::Value& v = rs->rows[0][0]; !db::IsNull(v)) {
      stored = json::Parse(db::CellText(v));
      if (!stored.is_object()) {
        PrintLine("JsonToMapDemo err: the stored content is not a JSON object");
        stored = Json::object();
      }
    }
    stored["layout"] = layout;
    auto updated = tx.Exec("update dashboard set content=? where pastureid=? and id=?",
                           {db::TextValue(json::Dump(stored)), db::TextValue(pastureid), db::TextValue(dashboard_id)});
    if (!updated.ok()) {
      PrintLine("3 " + updated.status().message());
      // The update's error travels in `refusal`, since the callback still returns OK; without it
      // the code below would answer with success.
      refusal = updated.status().message();
    }
    return Status::OK();
  });
  if (!done.ok()) {
    http::Response(ctx, 200, 500, http::Text(done.message()));
  } else if (refusal) {
    http::Response(ctx, 200, 500, http::Text(*refusal));
  } else {
    http::Response(ctx, 200, 200, EmptyObject());
  }
}

void Dashboards(api::Services& s, http::Context& ctx) {
  const Json body = api::ParseBody(ctx.request().body);
  const std::string name = api::MemberText(body, "name");
  // The default "map" selects the completed form at the end; only "list" and "listlist" skip it.
  const std::string returntype = api::Has(body, "returntype") ? api::MemberText(body, "returntype") : "map";
  const std::string month = api::Has(body, "month") ? api::MemberText(body, "month") : "map";
  log::Info("GetUpkeepPlan ", api::StoreText(ctx), name, month);
  auto permit = s.access.Check(ctx, {name}, "Dashboards");
  if (!permit.ok()) {
    http::Response(ctx, 200, 500, http::Text(permit.status().message()));
    return;
  }
  // Named parameters only: positional "params" are not read here.
  Json request = api::Has(body, "parammaps") ? Json{{"parammaps", body["parammaps"]}} : Json::object();
  if (permit->farm) {
    // A caller kept to their own farm lists its dashboards, whatever the request names.
    Json& maps = request["parammaps"];
    // The index above creates `parammaps` as null when the request has none; null, like any other
    // value that is not an object, must become an object before a key can be set.
    if (!maps.is_object()) maps = Json::object();
    maps["pastureid"] = *permit->farm;
  }

  // Every path of the callback writes its own answer and returns OK, failures included, so the
  // answer must be sent before each return.
  db::InTransactionOrPool(s.engine.pool(), s.engine.executor(), [&](db::Executor& tx) {
    auto sql = s.engine.catalogue().GetSqlByNameDBT(name, tx);
    if (!sql.ok()) {
      http::Response(ctx, 200, 500, http::Text(sql.status().message()));
      return Status::OK();
    }
    // An empty statement text is answered with null data and a success code, and nothing is run.
    if (sql->sqlstr.empty()) {
      http::Response(ctx, 200, 200, http::Null());
      return Status::OK();
    }
    const db::Params params = api::BindParams(request, sql->params, ctx, nullptr);
    auto page = api::getDataBySqlT(sql->sqlstr, api::PageArgument(body, "offset"), api::PageArgument(body, "pagecount"),
                                   returntype, params, tx);
    if (!page.ok()) {
      http::Response(ctx, 200, 500, http::Text(page.status().message()));
      return Status::OK();
    }
    if (returntype == "list" || returntype == "listlist") {
      http::Response(ctx, 200, 200, [page = std::move(*page)](json::Writer& w) { db::WriteJson(w, page); });
      return Status::OK();
    }
    // WriteJson only produces text, so the page is written and parsed back to get a tree that can
    // be changed.
    std::string text;
    json::Writer w(text);
    db::WriteJson(w, *page);
    // The page as written above: its rows are in memory already, so only
    // the nesting is bounded here.
    Json answer = json::Parse(text, json::kMaxDepth, SIZE_MAX);
    if (!answer.is_object()) answer = Json::object();
    Json rows = answer.contains("list") && answer["list"].is_array() ? answer["list"] : Json::array();
    // This must come before the two assignments below, because it changes `rows` in place. `list`
    // takes a copy and `dashboards` the moved original, so both carry the completed layouts.
    answer["order"] = CompleteDashboards(rows);
    answer["list"] = rows;
    answer["dashboards"] = std::move(rows);
    http::Response(ctx, 200, 200, http::Json(std::move(answer)));
    return Status::OK();
  });
}

// The nested number pairs become arrays of points, as their first elements are not strings. The
// lines run from 3 to 15 and lie at 9 and 18, which matches a width of 12 and a height of 9; they
// stay the same for any `y`.
Json DefaultTile(const std::string& id, int y) {
  return {{"i", id},
          {"id", id},
          {"x", 0},
          {"y", y},
          {"w", 12},
          {"h", 9},
          {"xOffSet", 15},
          {"yOffSet", 18},
          {"topLine", {{3, 9}, {15, 9}}},
          {"bottomLine", {{3, 18}, {15, 18}}},
          {"moved", false}};
}

// `order` gets exactly one entry per row, null for a row that is no object, so entry n belongs to
// row n.
Json CompleteDashboards(Json& rows) {
  Json order = Json::array();
  for (Json& row : rows) {
    if (!row.is_object()) {
      order.push_back(nullptr);
      continue;
    }
    order.push_back(row.contains("dashboard_id") ? row["dashboard_id"] : Json());
    const bool has_content = row.contains("content");
    const bool has_charts = row.contains("chartids");
    if (!has_charts) continue;  // content, if any, stays the stored text
    const std::vector<std::string> ids = [&] {
      std::vector<std::string> out = Split(api::ValueText(&row["chartids"]), ',');
      if (out.empty()) out.emplace_back();  // an empty text is one empty identifier
      return out;
    }();
    // Stays empty when the stored content is no object or its `layout` is no array; each listed
    // chart then gets a default tile.
    Json layout = Json::array();
    if (has_content) {
      const Json stored = json::Parse(api::ValueText(&row["content"]));
      if (!stored.is_object()) PrintLine("JsonToMapDemo1 err:  the stored content is not a JSON object");
      if (stored.is_object() && stored.contains("layout") && stored["layout"].is_array()) layout = stored["layout"];
    }
    // Added tiles are searched too, so a repeated identifier gets one tile: with "3,5,5" and a
    // layout holding 3, the first 5 adds a tile and the second finds it.
    for (const std::string& id : ids) {
      bool placed = false;
      for (const Json& item : layout) {
        placed |= item.is_object() && item.contains("id") && api::ValueText(&item["id"]) == id;
      }
      if (!placed) layout.push_back(DefaultTile(id, has_content ? 100 : 0));
    }
    // Replaces the stored text with an object holding only `layout`; other members of the stored
    // content do not reach the answer.
    row["content"] = Json{{"layout", std::move(layout)}};
  }
  return order;
}

}  // namespace rd::charts
