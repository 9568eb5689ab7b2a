#include "api/trees.h"

#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/request.h"
#include "common/strings.h"
#include "db/query.h"
#include "http/envelope.h"
#include "json/writer.h"
#include "log/logging.h"

namespace rd::api {

namespace {

// Parent links that form a cycle (or an idname missing from the parameter
// list, which re-runs the same query) would recurse forever: a branch ends
// after this many levels below the top, its last rows with "children": null
// (not an empty array, which would claim the level was read and is empty).
constexpr int kMaxDepth = 32;
// A tree that fans out (or a cycle with several rows per level) could still
// grow without end within that depth: past this many rows in all, the
// request fails with kTooManyRows instead of exhausting memory.
constexpr size_t kMaxRows = 100000;
const char kTooManyRows[] = "tree has more than 100000 rows";

struct Level;

// A row's "children" member: absent when the row was not descended into,
// null when its level could not be read.
struct Children {
  enum Kind { kAbsent, kNull, kRows } kind = kAbsent;
  std::unique_ptr<Level> level;
};

// The rows of one level and, per row, its subtree.
struct Level {
  db::ResultSet rs;
  std::vector<Children> children;
};

// One walk over a tree. `named` (map mode) or `list` (list mode) is the one
// set of parameter values shared by every level: each row overwrites the
// identifier's slot before its subtree is read.
struct Walk {
  Walk(db::Engine& engine, std::string sqlstr, std::string param_list, std::string idname, std::string caller)
      : engine(engine),
        sqlstr(std::move(sqlstr)),
        param_list(std::move(param_list)),
        entries(ParamEntries(this->param_list)),
        idname(std::move(idname)),
        caller(std::move(caller)) {}

  db::Engine& engine;
  std::string sqlstr;
  std::string param_list;
  std::vector<std::string> entries;  // the statement's parameter list, trimmed
  std::string idname;
  std::string caller;  // bound for a caller entry at every level
  bool list_mode = false;
  std::map<std::string, db::Value> named;
  db::Params list;

  size_t rows = 0;
  bool depth_logged = false;
  bool too_many_rows = false;
};

// The last column of that name (a row read as a map keeps the last one).
std::optional<size_t> ColumnIndex(const db::ResultSet& rs, std::string_view name) {
  std::optional<size_t> found;
  for (size_t i = 0; i < rs.columns.size(); ++i) {
    if (rs.columns[i].name == name) found = i;
  }
  return found;
}

// Whether a row's haschildren value lets the walk descend. Only a value that
// reads as a number of 0 or less stops it: integers and doubles by value,
// booleans as 1/0, text when it parses whole as a number. Anything else
// (NULL, unparsable text, a date) descends and lets the next level's query
// decide.
bool MayHaveChildren(const db::Value& v) {
  if (auto* n = std::get_if<int64_t>(&v)) return *n > 0;
  if (std::holds_alternative<uint64_t>(v)) return true;  // only above INT64_MAX
  if (auto* d = std::get_if<double>(&v)) return !(*d <= 0);
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* t = std::get_if<db::Text>(&v)) {
    std::string_view s = TrimSpace(t->bytes);
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return !(d <= 0);
  }
  return true;
}

// The rows of the level that `walk`'s current values select, each with its
// subtree; the error is this level's query error only. Errors below are
// not reported: the row's children become null.
Result<std::unique_ptr<Level>> GetRecuData_BySql(Walk& walk, int depth) {
  // A row's identifier never lands in the caller's place, whatever idname says.
  db::Params bound;
  if (walk.list_mode) {
    bound = walk.list;
    BindCaller(bound, walk.param_list, walk.caller);
  } else {
    bound = BindEntries(walk.param_list, walk.caller, [&walk](const std::string& entry) {
      auto it = walk.named.find(entry);
      return it == walk.named.end() ? db::Value(db::Null{}) : it->second;
    });
  }
  auto rs = db::QueryByMapMenu(walk.engine, walk.sqlstr, 0, 0, bound);
  if (!rs.ok()) return rs.status();

  walk.rows += rs->rows.size();
  if (walk.rows > kMaxRows) {
    walk.too_many_rows = true;
    return Status::Error(kTooManyRows);
  }

  auto level = std::make_unique<Level>();
  level->rs = std::move(*rs);
  level->children.resize(level->rs.rows.size());
  const std::optional<size_t> has_col = ColumnIndex(level->rs, "haschildren");
  const std::optional<size_t> id_col = ColumnIndex(level->rs, walk.idname);

  for (size_t r = 0; r < level->rs.rows.size(); ++r) {
    const auto& row = level->rs.rows[r];
    if (has_col && !MayHaveChildren(row[*has_col])) continue;
    if (!id_col || db::IsNull(row[*id_col])) continue;
    // Without positional values there is no slot for the identifier.
    if (walk.list_mode && walk.list.empty()) continue;

    Children& children = level->children[r];
    if (depth >= kMaxDepth) {
      if (!walk.depth_logged) {
        walk.depth_logged = true;
        log::Error("GetRecuData_BySql: tree deeper than", kMaxDepth,
                   "levels (cyclic parent links?), branch ended; statement:", walk.sqlstr);
      }
      children.kind = Children::kNull;
      continue;
    }
    // As read: an integer identifier binds as an integer.
    if (walk.list_mode) {
      walk.list.back() = row[*id_col];
    } else {
      walk.named[walk.idname] = row[*id_col];
    }
    auto sub = GetRecuData_BySql(walk, depth + 1);
    if (walk.too_many_rows) return Status::Error(kTooManyRows);
    if (sub.ok()) {
      children.kind = Children::kRows;
      children.level = std::move(*sub);
    } else {
      children.kind = Children::kNull;
    }
  }
  return level;
}

void WriteLevel(json::Writer& w, const Level& level);

void WriteChildren(json::Writer& w, const Children& children) {
  w.Key("children");
  if (children.kind == Children::kRows) {
    WriteLevel(w, *children.level);
  } else {
    w.Null();
  }
}

// Every column present (NULL as null), "children" in its byte-order place;
// it replaces a column of that name when the row was descended into.
void WriteLevel(json::Writer& w, const Level& level) {
  const db::ResultSet& rs = level.rs;
  const std::vector<size_t> order = db::SortedColumns(rs.columns);
  constexpr std::string_view kChildren = "children";
  w.BeginArray();
  for (size_t r = 0; r < rs.rows.size(); ++r) {
    const Children& children = level.children[r];
    const bool descended = children.kind != Children::kAbsent;
    bool written = false;
    w.BeginObject();
    for (size_t c : order) {
      const std::string& name = rs.columns[c].name;
      if (descended && name == kChildren) continue;
      if (descended && !written && name > kChildren) {
        WriteChildren(w, children);
        written = true;
      }
      w.Key(name);
      db::WriteValue(w, rs.rows[r][c]);
    }
    if (descended && !written) WriteChildren(w, children);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

void GetRecuDataByName(Services& services, http::Context& ctx) {
  const nlohmann::json body = ParseBody(ctx.request().body);
  const std::string name = MemberText(body, "name");
  if (auto permit = services.access.Check(ctx, {name}, "GetRecuDataByName"); !permit.ok()) {
    http::Response(ctx, 200, 500, http::Text(permit.status().message()));
    return;
  }
  auto found = services.engine.catalogue().GetSqlByNameDB(name);
  if (!found.ok()) {
    http::Response(ctx, 200, 500, http::Text(found.status().message()));
    return;
  }
  const db::NamedSql& sql = *found;

  Walk walk(services.engine, sql.sqlstr, sql.params, MemberText(body, "idname"), JwtUsername(ctx));
  nlohmann::json logged;
  if (Has(body, "params")) {
    // A "params" that is not an array gives no values, like an empty one.
    walk.list_mode = true;
    logged = nlohmann::json::array();
    walk.list = BindParams(nlohmann::json{{"params", body.at("params")}}, sql.params, ctx, nullptr);
    for (const auto& v : walk.list) logged.push_back(std::get<db::Text>(v).bytes);
  } else {
    logged = nlohmann::json::object();
    const nlohmann::json request{{"parammaps", Has(body, "parammaps") ? body.at("parammaps") : nlohmann::json()}};
    const db::Params values = BindParams(request, sql.params, ctx, nullptr);
    for (size_t i = 0; i < walk.entries.size(); ++i) {
      logged[walk.entries[i]] = std::get<db::Text>(values[i]).bytes;
      walk.named[walk.entries[i]] = values[i];
    }
  }

  auto tree = GetRecuData_BySql(walk, 0);
  log::Info("sqlname parammaps", StoreText(ctx), ctx.request().remote, name,
            walk.list_mode ? MaskedParams(logged, sql.params) : MaskedJson(logged));

  if (!tree.ok()) {
    if (walk.too_many_rows) log::Error("GetRecuDataByName", name, kTooManyRows);
    http::Response(ctx, 200, 500, http::Text(tree.status().message()));
    return;
  }
  const Level& top = **tree;
  http::Response(ctx, 200, 200, [&top](json::Writer& w) { WriteLevel(w, top); });
}

}  // namespace rd::api
