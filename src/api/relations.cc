/*
 * Keeps two-column link tables in step with a requested set of values, and deletes stored files
 * together with their database side. The link update builds its SQL from names in the request, so
 * these pass the identifier check and the deny list before any text is put together; the values
 * themselves are bound. Both file handlers hand a save path and name parts to RemoveStoredFile,
 * which decides whether the location may be touched. They differ in order: the image handler runs
 * its statement first, the document handler removes the file first.
 */
#include "api/relations.h"

#include <filesystem>
#include <system_error>

#include "api/request.h"
#include "common/paths.h"
#include "common/process_log.h"
#include "db/convert.h"
#include "db/query.h"
#include "http/envelope.h"
#include "json/writer.h"
#include "log/logging.h"

namespace rd::api {

namespace {

namespace fs = std::filesystem;

// More values than this in one request would exceed the server's
// placeholder limit in the delete; such requests are refused.
constexpr std::size_t kMaxRelationValues = 10000;

// Adds the backticks without escaping anything, so the name must have passed IsPlainIdentifier,
// which admits no backtick.
std::string Quoted(std::string_view identifier) { return "`" + std::string(identifier) + "`"; }

}  // namespace

// Compares ASCII ranges by hand, so the result does not depend on the locale. "eq_doc" and "_a1"
// pass; "1a", "a.b", "a b" and the empty name do not.
bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifierLength) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

Status RemoveStoredFile(std::string_view program_dir, std::string_view save_path,
                        std::initializer_list<std::string_view> parts) {
  // First of two checks, on the text alone; ResolveEntryBelow then repeats the question for the
  // real directories.
  auto place = PlaceBelow(program_dir, save_path, parts);
  if (!place) return Status::Error("remove: file location lies outside its directory");
  const std::string location = place->location();
  // The text stays inside; where it really leads is checked with every
  // symbolic link on the way followed, the file's own name excepted (a link
  // there is removed itself, never what it points at).
  auto entry = ResolveEntryBelow(place->base, place->relative);
  if (!entry) return Status::Error("remove " + location + ": no such file inside its directory");
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is missing still counts as
  // existing and can be removed.
  const fs::file_status st = fs::symlink_status(*entry, ec);
  if (ec || !fs::exists(st)) return Status::Error("remove " + location + ": no such file or directory");
  if (fs::is_directory(st)) return Status::Error("remove " + location + ": is a directory");
  // remove returns false without an error code when the entry vanished since the check above; that
  // case is reported as "not removed".
  if (!fs::remove(*entry, ec) || ec) {
    return Status::Error("remove " + location + ": " + (ec ? ec.message() : "not removed"));
  }
  return Status::OK();
}

void UpdateDataRelation(Services& s, http::Context& ctx) {
  const nlohmann::json body = ParseBody(ctx.request().body);
  const std::string table = MemberText(body, "name");
  const std::string owner_column = MemberText(body, "dataname");
  const std::string owner = MemberText(body, "datavalue");
  const std::string value_column = MemberText(body, "valuename");
  log::Info("UpdateDataRelation ", StoreText(ctx), ctx.request().remote, table, owner_column, owner,
            value_column);

  // Table and column names cannot be bound as placeholders and become part of the SQL text, so all
  // three are checked before use.
  for (const std::string* identifier : {&table, &owner_column, &value_column}) {
    if (!IsPlainIdentifier(*identifier)) {
      http::Response(ctx, 200, 500,
                     http::Text("表名或列名不合法 (letters, digits and _ only, at most 64): " + *identifier));
      return;
    }
  }
  if (s.relation_deny.Denies(table)) {
    http::Response(ctx, 200, 500, http::Text("不允许修改此表: " + table));
    return;
  }
  if (!Has(body, "values") || !body["values"].is_array()) {
    http::Response(ctx, 200, 500, http::Text("values 必须是数组"));
    return;
  }
  std::vector<std::string> values;
  for (const auto& v : body["values"]) values.push_back(ValueText(&v));
  // Duplicates count towards the limit, since the delete gets one placeholder for each member.
  if (values.size() > kMaxRelationValues) {
    http::Response(ctx, 200, 500, http::Text("values: at most " + std::to_string(kMaxRelationValues) + " members"));
    return;
  }

  // Inserts a link only if it is not there yet. The placeholders are owner, value, value, owner:
  // the pair to insert, then the same pair in the order of the WHERE clause. A value listed twice
  // is inserted once, because the second run finds the first row.
  const std::string insert = "INSERT INTO " + Quoted(table) + " (" + Quoted(owner_column) + ", " +
                             Quoted(value_column) + ") SELECT ?, ? FROM dual WHERE NOT EXISTS (SELECT 1 FROM " +
                             Quoted(table) + " WHERE " + Quoted(value_column) + " = ? AND " +
                             Quoted(owner_column) + " = ?)";
  std::string remove = "DELETE FROM " + Quoted(table) + " WHERE " + Quoted(owner_column) + " = ?";
  db::Params remove_params{db::TextValue(owner)};
  // With no values the NOT IN part is left out, as an empty list is not valid SQL, and the delete
  // then removes all links of the owner. With values 3 and 5 it ends in NOT IN (?,?), bound after
  // the owner.
  if (!values.empty()) {
    remove += " AND " + Quoted(value_column) + " NOT IN (";
    for (size_t i = 0; i < values.size(); ++i) {
      remove += i ? ",?" : "?";
      remove_params.push_back(db::TextValue(values[i]));
    }
    remove += ")";
  }

  db::ExecSummary summary;
  // If the owner has 1 and 3 and the request lists 3 and 5, the loop inserts 5 and the delete
  // takes 1. An error status returned from here ends the work, so neither half stays alone.
  const Status done = db::InTransaction(s.engine.pool(), [&](db::Tx& tx) -> Status {
    for (const std::string& v : values) {
      auto r = db::ExecQueryT(insert, {db::TextValue(owner), db::TextValue(v), db::TextValue(v), db::TextValue(owner)},
                              tx);
      if (!r.ok()) return r.status();
    }
    auto r = db::ExecQueryT(remove, remove_params, tx);
    if (!r.ok()) return r.status();
    // The answer reports the delete only; inserted links do not show in this summary.
    summary = *r;
    return Status::OK();
  });
  if (!done.ok()) {
    http::Response(ctx, 200, 500, http::Text(done.message()));
    return;
  }
  http::Response(ctx, 200, 200, [summary](json::Writer& w) { db::WriteJson(w, summary); });
}

void RemovePicByName(Services& s, const SaveDirs& dirs, http::Context& ctx) {
  log::Info("RemovePicByName ", StoreText(ctx));
  const nlohmann::json body = ParseBody(ctx.request().body);
  const std::string name = MemberText(body, "name");
  const std::string picname = MemberText(body, "picname");

  auto sql = s.engine.catalogue().GetSqlByNameDB(name);
  if (!sql.ok()) {
    // Nothing was removed: the files stay with their row.
    http::Response(ctx, 200, 500, http::Text(sql.status().message()));
    return;
  }
  if (sql->sqlstr.empty()) {
    http::Response(ctx, 200, 200, http::Null());
    return;
  }
  auto summary = db::ExecQuery(s.engine, sql->sqlstr, BindParams(body, sql->params, ctx, nullptr));

  if (!picname.empty()) {
    // The image and its thumbnail share one relative name below two directories. A failed removal
    // is only printed: it does not stop the second one or change the answer.
    for (const std::string* save_path : {&dirs.image_save_path, &dirs.thumbnail_save_path}) {
      const Status removed = RemoveStoredFile(dirs.program_dir, *save_path, {picname});
      PrintLine(removed.ok() ? "file remove OK!" : "file remove Error! " + removed.message());
    }
  }

  if (!summary.ok()) {
    http::Response(ctx, 200, 500, http::Text(summary.status().message()));
    return;
  }
  http::Response(ctx, 200, 200, [summary = *summary](json::Writer& w) { db::WriteJson(w, summary); });
}

void RemoveFileByName(Services& s, const SaveDirs& dirs, http::Context& ctx) {
  const std::string id = ctx.Param("id");
  log::Info("RemoveFileByName ", StoreText(ctx), id);
  auto rs = s.engine.executor().Query("SELECT * FROM eq_doc where id = ? ", {db::TextValue(id)});
  if (!rs.ok()) {
    http::Response(ctx, 200, 500, http::Text(rs.status().message()));
    return;
  }
  if (rs->rows.empty()) {
    http::Response(ctx, 200, 500, http::Text("文档记录不存在"));
    return;
  }
  // Finds a cell by column name, since SELECT * fixes no positions. It reads row 0, so it may be
  // called only after the check for empty rows; an unknown column gives "".
  auto column = [&](std::string_view wanted) {
    for (size_t i = 0; i < rs->columns.size(); ++i) {
      if (rs->columns[i].name == wanted) return db::CellText(rs->rows[0][i]);
    }
    return std::string();
  };
  const std::string docpath = column("docpath");
  const std::string newdocname = column("newdocname");

  // The file goes before the record: if the removal fails, the record stays and the request can be
  // repeated.
  const Status removed = RemoveStoredFile(dirs.program_dir, dirs.file_save_path, {docpath, newdocname});
  if (!removed.ok()) {
    PrintLine("file remove Error! " + removed.message());
    http::Response(ctx, 200, 500, http::Text(FileErrorText(removed, dirs.program_dir)));
    return;
  }
  // The file is gone; a record left behind would only point at nothing.
  (void)s.engine.executor().Exec("delete FROM eq_doc where id = ? ", {db::TextValue(id)});
  http::Response(ctx, 200, 200, http::Text("OK"));
}

}  // namespace rd::api
