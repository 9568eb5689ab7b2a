#include "files/downloads.h"

#include <functional>
#include <map>
#include <optional>

#include "api/request.h"
#include "common/paths.h"
#include "db/convert.h"
#include "http/static_files.h"
#include "log/logging.h"

namespace rd::files {

namespace {

// The columns of the first row of the record `id` in `table` as text;
// nullopt when there is none or the look-up fails.
std::optional<std::map<std::string, std::string>> RecordOf(api::Services& s, const char* sql, const std::string& id) {
  auto rs = s.engine.executor().Query(sql, {db::TextValue(id)});
  if (!rs.ok() || rs->rows.empty()) return std::nullopt;
  std::map<std::string, std::string> row;
  for (size_t i = 0; i < rs->columns.size(); ++i) row.emplace(rs->columns[i].name, db::CellText(rs->rows[0][i]));
  return row;
}

std::string Column(const std::map<std::string, std::string>& row, const std::string& name) {
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

// Where program_dir + save_path + parts really is, when it exists below
// the save directory.
std::optional<std::string> Existing(const std::string& program_dir, const std::string& save_path,
                                    std::initializer_list<std::string_view> parts) {
  auto place = PlaceBelow(program_dir, save_path, parts);
  if (!place) return std::nullopt;
  return place->Resolve();
}

// A kind of record: its statement and the columns of its folder and name.
struct RecordKind {
  const char* sql;
  const char* folder;
  const char* name;
};
constexpr RecordKind kDocument{"SELECT * FROM eq_doc where id = ? ", "docpath", "newdocname"};
constexpr RecordKind kImage{"SELECT * FROM eq_pic where id = ? ", "picpath", "newpicname"};

// Serves the file of the record whose id is the path's :filename, below
// program_dir + save_path; when it is not there, the file `otherwise`
// finds, if any.
void ServeRecorded(api::Services& s, const std::string& program_dir, const std::string& save_path,
                   http::Context& ctx, const char* label, const RecordKind& kind,
                   const std::function<std::optional<std::string>()>& otherwise = nullptr) {
  const std::string id = ctx.Param("filename");
  log::Info(label, api::StoreText(ctx), id);
  auto record = RecordOf(s, kind.sql, id);
  if (!record) return http::NotFound(ctx);
  auto file = Existing(program_dir, save_path, {Column(*record, kind.folder), Column(*record, kind.name)});
  if (!file && otherwise) file = otherwise();
  if (!file) return http::NotFound(ctx);
  http::ServeSingleFile(ctx, *file, http::StoredFileHeaders());
}

}  // namespace

void GetFileRaw(const FileConfig& config, http::Context& ctx) {
  const std::string name = ctx.Param("filename");
  log::Info("GetFileRaw ", api::StoreText(ctx), name);
  auto file = Existing(config.program_dir, config.file_save_path, {name});
  if (!file) return http::NotFound(ctx);
  http::ServeSingleFile(ctx, *file, http::StoredFileHeaders());
}

void DownloadFile(api::Services& s, const FileConfig& config, http::Context& ctx) {
  ServeRecorded(s, config.program_dir, config.file_save_path, ctx, "DownloadFile ", kDocument);
}

void GetOriginImage(api::Services& s, const FileConfig& config, http::Context& ctx) {
  ServeRecorded(s, config.program_dir, config.image_save_path, ctx, "GetOriginImage ", kImage);
}

void GetThumbnailImage(api::Services& s, const FileConfig& config, http::Context& ctx) {
  const std::string id = ctx.Param("filename");
  ServeRecorded(s, config.program_dir, config.thumbnail_save_path, ctx, "GetThumbnailImage ", kImage,
                [&] { return Existing(config.program_dir, config.image_save_path, {id}); });
}

}  // namespace rd::files
