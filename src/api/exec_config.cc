#include "api/exec_config.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/errmsg.h"
#include "api/request.h"
#include "common/strings.h"
#include "db/query.h"
#include "db/tx.h"
#include "http/envelope.h"
#include "json/parse.h"
#include "json/writer.h"
#include "log/logging.h"

namespace rd::api {

namespace {

using nlohmann::json;

// Each level of children costs two stack frames; a configuration nested
// deeper than any real screen needs is refused instead of exhausting the stack.
constexpr int kMaxChildDepth = 64;

constexpr std::string_view kDone = "成功执行！";

// Configuration errors start with a Chinese character so that geterrmsg
// shows them as they are and does not store them as unseen database errors.
Status ConfigError(const std::string& what) { return Status::Error("配置错误：" + what); }

const json* Member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool HasBoth(std::string_view text) {
  return text.find('@') != std::string_view::npos && text.find('.') != std::string_view::npos;
}

// A number as the digits of its integer part, truncated toward zero (2.7 → "2").
std::string IntegerPartText(const json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  const double t = std::trunc(v.get<double>());
  if (!std::isfinite(t)) return "";
  if (std::fabs(t) < 9.2e18) return std::to_string(static_cast<int64_t>(t));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", t);
  return buf;
}

// Shortest single-precision exponent form with a capital E and at least two
// exponent digits: 12.5 → "1.25E+01", 3 → "3E+00".
std::string FloatExponentText(double d) {
  const float f = static_cast<float>(d);
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  if (ec != std::errc()) return "";
  std::string out(buf, end);
  const size_t e = out.find('e');
  if (e == std::string::npos) return out;
  out[e] = 'E';
  const size_t digits = e + 2;  // after the sign
  if (out.size() - digits < 2) out.insert(digits, "0");
  return out;
}

// A value of a step result as text; kinds without a text form give "".
std::string interfacetostring(const json* v) {
  if (v == nullptr) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number_float()) return FloatExponentText(v->get<double>());
  return "";
}

// What a parammaps text names.
struct Reference {
  enum Kind { kLiteral, kCommon, kStep } kind = kLiteral;
  std::string name;   // the step's resultname (kStep)
  std::string field;  // the common key or the result field
};

// A = first "@", D = first "." (absent counts as before the start). A before
// D with "common" between them is a common reference; any other text holding
// both characters is a step reference, which needs the "@" first.
Result<Reference> ParseReference(const std::string& text) {
  const size_t at = text.find('@');
  const size_t dot = text.find('.');
  if (at != std::string::npos && dot != std::string::npos && dot < at) {
    return ConfigError("引用“" + text + "”中的第一个“.”在第一个“@”之前");
  }
  Reference ref;
  if (dot != std::string::npos) {
    const size_t start = at == std::string::npos ? 0 : at + 1;
    if (AsciiLower(std::string_view(text).substr(start, dot - start)) == "common") {
      ref.kind = Reference::kCommon;
      ref.field = text.substr(dot + 1);
      return ref;
    }
    if (at != std::string::npos) {
      ref.kind = Reference::kStep;
      ref.name = text.substr(at + 1, dot - at - 1);
      ref.field = text.substr(dot + 1);
    }
  }
  return ref;
}

// The parammaps member's step reference resolved against `list` (step
// objects or child records): the field of the first row of the first
// element named so, or of its execution summary. "" when nothing matches.
Result<std::string> getParamValue(const json& parammaps, const std::string& entry, const json& list) {
  const json* v = Member(parammaps, entry);
  if (v == nullptr || !v->is_string()) return std::string();
  auto ref = ParseReference(v->get<std::string>());
  if (!ref.ok()) return ref.status();
  if (ref->kind != Reference::kStep || !list.is_array()) return std::string();
  for (const json& element : list) {
    const json* name = Member(element, "resultname");
    if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>() != ref->name) continue;
    const json* maps = Member(element, "resultmaps");
    if (maps == nullptr) continue;
    if (maps->is_array()) {
      if (maps->empty()) return ConfigError("引用的步骤 " + ref->name + " 没有结果行");
      const json& first = maps->front();
      if (!first.is_object()) return ConfigError("步骤 " + ref->name + " 的结果行不是对象");
      return interfacetostring(Member(first, ref->field));
    }
    if (maps->is_object()) return interfacetostring(Member(*maps, ref->field));
  }
  return std::string();
}

// The parent row's member named by the text after the first ".".
std::string getParamValue_(const json& parammaps, const std::string& entry, const json& parent_row) {
  const json* v = Member(parammaps, entry);
  if (v == nullptr || !v->is_string()) return "";
  const std::string& text = v->get_ref<const std::string&>();
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return "";
  const json* member = Member(parent_row, text.substr(dot + 1));
  if (member == nullptr) return "";
  if (member->is_string()) return member->get<std::string>();
  if (member->is_number()) return IntegerPartText(*member);
  return "";
}

// Where a step runs: shared by every step of one request.
struct Run {
  Services& services;
  db::Tx& tx;
  const json& common;
  const json& steps;  // the top-level step objects, the outermost lookup
  const std::string& caller;  // the token's user name
};

// One parameter's text: the first rule that yields a non-empty text wins.
Result<std::string> ResolveParam(const Run& run, const json& parammaps, const std::string& entry,
                                 const json* parent_row, const json* records) {
  const json* v = Member(parammaps, entry);
  if (v == nullptr) return std::string();
  if (!v->is_string()) return v->is_number() ? IntegerPartText(*v) : std::string();
  const std::string& text = v->get_ref<const std::string&>();
  auto ref = ParseReference(text);
  if (!ref.ok()) return ref.status();

  if (ref->kind == Reference::kCommon) {
    const json* value = Member(run.common, ref->field);
    if (value == nullptr) return text;  // an unknown key binds the reference itself
    if (!value->is_null()) {
      if (!value->is_string()) return ConfigError("common." + ref->field + " 不是文本");
      if (!value->get_ref<const std::string&>().empty()) return value->get<std::string>();
    }
  }
  if (parent_row != nullptr && HasBoth(text)) {
    std::string s = getParamValue_(parammaps, entry, *parent_row);
    if (!s.empty()) return s;
  }
  if (ref->kind == Reference::kStep) {
    if (records != nullptr) {
      auto s = getParamValue(parammaps, entry, *records);
      if (!s.ok() || !s->empty()) return s;
    }
    return getParamValue(parammaps, entry, run.steps);
  }
  if (ref->kind == Reference::kLiteral) return text;
  return std::string();
}

Result<json> ExecDataParam(const Run& run, json& step, const json* parent_row, const json* records, int depth);

// Runs the step's children once for every row of `list`; each row receives
// "children": one record (resultname, resultmaps) per child step.
Status ExitsChildrenParam(const Run& run, json& step, json* list, int depth) {
  auto children = step.find("children");
  if (children == step.end()) return Status::OK();
  const std::string name = MemberText(step, "name");
  if (!children->is_array()) return ConfigError("步骤 " + name + " 的 children 不是数组");
  for (const json& child : *children) {
    if (!child.is_object()) return ConfigError("步骤 " + name + " 的 children 含有不是对象的元素");
  }
  if (list == nullptr || list->is_null()) return Status::OK();
  if (!list->is_array()) return ConfigError("步骤 " + name + " 的结果 list 不是数组");
  if (depth >= kMaxChildDepth && !list->empty()) {
    return ConfigError("children 嵌套超过 " + std::to_string(kMaxChildDepth) + " 层");
  }
  for (json& row : *list) {
    if (!row.is_object()) return ConfigError("步骤 " + name + " 的结果行不是对象");
    json records = json::array();
    for (json& child : *children) {
      json record = json::object();
      const json* resultname = Member(child, "resultname");
      const json* child_name = Member(child, "name");
      record["resultname"] = resultname != nullptr && resultname->is_string() ? *resultname
                             : child_name != nullptr                          ? *child_name
                                                                              : json();
      auto result = ExecDataParam(run, child, &row, &records, depth + 1);
      if (!result.ok()) return result.status();
      record["resultmaps"] = std::move(*result);
      records.push_back(std::move(record));
    }
    row["children"] = std::move(records);
  }
  return Status::OK();
}

json RowsToJson(const db::ResultSet& rs) {
  json rows = json::array();
  for (size_t i = 0; i < rs.rows.size(); ++i) rows.push_back(db::RowToJson(rs, i));
  return rows;
}

// The execution summary in the same shape the write endpoints answer.
json SummaryToJson(const db::ExecSummary& summary) {
  std::string text;
  rd::json::Writer w(text);
  db::WriteJson(w, summary);
  json out = rd::json::Parse(text);
  return out.is_discarded() ? json::object() : out;
}

// Runs one step; returns its step result (what a child record shows).
Result<json> ExecDataParam(const Run& run, json& step, const json* parent_row, const json* records, int depth) {
  const json* name_value = Member(step, "name");
  if (name_value == nullptr || !name_value->is_string()) return ConfigError("步骤的 name 不是文本");
  const std::string name = name_value->get<std::string>();
  std::string type;
  if (const json* t = Member(step, "type")) {
    if (!t->is_string()) return ConfigError("步骤 " + name + " 的 type 不是文本");
    type = t->get<std::string>();
  }

  db::NamedSql sql;
  const bool known = type == "s1" || type == "sm" || type == "v" || type == "e";
  if (known) {
    auto found = run.services.engine.catalogue().GetSqlByName(name, run.tx);
    if (!found.ok()) return found.status();
    sql = std::move(*found);
  }
  if (!known || sql.sqlstr.empty()) {
    // No statement: children may still run over rows the client supplied.
    auto maps = step.find("resultmaps");
    if (maps != step.end() && maps->is_object()) {
      auto list = maps->find("list");
      if (Status s = ExitsChildrenParam(run, step, list == maps->end() ? nullptr : &*list, depth); !s.ok()) {
        return s;
      }
    }
    return json::array();
  }

  db::Params params;
  const json* parammaps = Member(step, "parammaps");
  if (parammaps != nullptr && parammaps->is_object()) {
    // The caller's name comes from the token, never from a step the client wrote.
    Status unresolved;
    params = BindEntries(sql.params, run.caller, [&](const std::string& entry) -> db::Value {
      if (!unresolved.ok()) return db::Null{};  // the step fails with the first error
      if (AsciiLower(entry) == "snowid") return NewSnowId(run.services.ids);
      auto text = ResolveParam(run, *parammaps, entry, parent_row, records);
      if (!text.ok()) {
        unresolved = text.status();
        return db::Null{};
      }
      return db::TextValue(std::move(*text));
    });
    if (!unresolved.ok()) return unresolved;
  }

  if (type == "e") {
    auto summary = db::ExecQueryT(sql.sqlstr, params, run.tx);
    if (!summary.ok()) return summary.status();
    json maps = SummaryToJson(*summary);
    json record = json::object();
    record["LastInsertId"] = maps.contains("LastInsertId") ? maps["LastInsertId"] : json();
    record["result"] = maps.contains("result") ? maps["result"] : json::object();
    step["resultmaps"] = std::move(maps);
    return json::array({std::move(record)});
  }

  // Queries run on the pool, outside the transaction: they do not see the
  // uncommitted writes of earlier steps.
  auto page = db::QueryByMap(run.services.engine, sql.sqlstr, 0, type == "sm" ? 0 : 1, params);
  if (!page.ok()) return page.status();
  json& rows = step["resultmaps"] = RowsToJson(page->rs);

  if (type == "v") {
    if (rows.empty()) return ConfigError("校验步骤 " + name + " 的查询没有返回行");
    const json* vmsg = Member(rows.front(), "vmsg");
    if (vmsg != nullptr && !vmsg->is_null()) {
      if (!vmsg->is_string()) return ConfigError("校验步骤 " + name + " 的 vmsg 不是文本");
      if (!vmsg->get_ref<const std::string&>().empty()) return Status::Error(vmsg->get<std::string>());
    }
    return json::array();
  }

  if (Status s = ExitsChildrenParam(run, step, &rows, depth); !s.ok()) return s;
  return rows;
}

// The names of the steps that run a statement (a known type), children
// included at any depth, in the order they appear.
void StepStatements(const json& steps, std::vector<std::string>& names) {
  if (!steps.is_array()) return;
  for (const json& step : steps) {
    if (!step.is_object()) continue;
    const json* type = Member(step, "type");
    const std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : "";
    if (kind == "s1" || kind == "sm" || kind == "v" || kind == "e") names.push_back(MemberText(step, "name"));
    if (const json* children = Member(step, "children")) StepStatements(*children, names);
  }
}

}  // namespace

void ExecDataByConfig(Services& services, http::Context& ctx) {
  json body = ParseBody(ctx.request().body);
  const json* common_in = Member(body, "common");
  const json* data_in = Member(body, "data");
  log::Info("ExecDataByConfig ", StoreText(ctx), ctx.request().remote, MaskedJson(common_in ? *common_in : json()),
            MaskedJson(data_in ? *data_in : json()));
  if (!body.is_object()) {
    http::Response(ctx, 200, 500,
                   http::Text(geterrmsg(services.engine, services.errmsg, "请求体不是有效的 JSON 对象")));
    return;
  }

  if (data_in != nullptr && data_in->is_array() && data_in->size() > kMaxBatchElements) {
    http::Response(ctx, 200, 500, http::Text(BatchTooLarge(data_in->size())));
    return;
  }
  json common = common_in != nullptr && common_in->is_object() ? *common_in : json::object();
  json steps = json::array();
  if (data_in != nullptr && data_in->is_array()) {
    for (const json& element : *data_in) {
      if (element.is_object()) steps.push_back(element);
    }
  }
  // Every step is checked before any runs.
  std::vector<std::string> statements;
  StepStatements(steps, statements);
  if (auto permit = services.access.Check(ctx, statements, "ExecDataByConfig"); !permit.ok()) {
    http::Response(ctx, 200, 500, http::Text(permit.status().message()));
    return;
  }
  const std::string caller = JwtUsername(ctx);
  if (auto user = ctx.Get("jwt_username")) common["jwt_username"] = *user;

  // Writes go through the transaction; the guard commits only when the work
  // returns OK, so the first failing step rolls every write back.
  Status status = db::InTransaction(services.engine.pool(), [&](db::Tx& tx) -> Status {
    const Run run{services, tx, common, steps, caller};
    for (json& step : steps) {
      if (!step.contains("resultname")) {
        if (const json* name = Member(step, "name")) {
          json copy = *name;
          step["resultname"] = std::move(copy);
        }
      }
      auto result = ExecDataParam(run, step, nullptr, nullptr, 0);
      if (!result.ok()) {
        log::Error("ExecDataParam error:", result.status().message());
        return result.status();
      }
    }
    return Status::OK();
  });

  if (!status.ok()) {
    http::Response(ctx, 200, 500, http::Text(geterrmsg(services.engine, services.errmsg, status.message())));
    return;
  }
  const json* returnmap = Member(common, "returnmap");
  const bool fixed = returnmap == nullptr || returnmap->is_null() ||
                     (returnmap->is_string() && returnmap->get_ref<const std::string&>().empty());
  if (fixed) {
    http::Response(ctx, 200, 200, http::Text(std::string(kDone)));
  } else {
    http::Response(ctx, 200, 200, http::Json(std::move(steps)));
  }
}

}  // namespace rd::api
