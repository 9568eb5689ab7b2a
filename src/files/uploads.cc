#include "files/uploads.h"

#include <map>
#include <optional>

#include "api/request.h"
#include "common/ops_counters.h"
#include "common/paths.h"
#include "common/process_log.h"
#include "common/strings.h"
#include "db/query.h"
#include "files/thumbnail.h"
#include "http/envelope.h"
#include "http/multipart.h"
#include "json/writer.h"
#include "log/logging.h"

namespace rd::files {

namespace {

// The values a recording statement's parameter list may name, by lower-cased entry.
using Known = std::map<std::string, db::Value>;

// {"message": ..., "msg": "fail"} (without "msg" when `with_msg` is false).
void Refuse(http::Context& ctx, int status, bool with_msg, const std::string& message) {
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("message");
  w.String(message);
  if (with_msg) {
    w.Key("msg");
    w.String("fail");
  }
  w.EndObject();
  ctx.Write(status, http::kJsonContentType, std::move(body));
}

void CountUploaded(std::size_t bytes) { Ops().upload_bytes.fetch_add(bytes, std::memory_order_relaxed); }

struct Stored {
  std::string hash;
  std::string name;  // hash + extension
  std::string origin;
  int64_t size = 0;
};

void Reply(http::Context& ctx, const Stored& stored, bool with_msg, const std::optional<db::ExecSummary>& exec) {
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("execresult");
  if (exec) {
    db::WriteJson(w, *exec);
  } else {
    w.Null();
  }
  w.Key("filename");
  w.String(stored.name);
  w.Key("hash");
  w.String(stored.hash);
  if (with_msg) {
    w.Key("msg");
    w.String("ok");
  }
  w.Key("origin");
  w.String(stored.origin);
  w.Key("size");
  w.Int(stored.size);
  w.EndObject();
  ctx.Write(200, http::kJsonContentType, std::move(body));
}

// Binds a recording statement's parameter list: the caller for "username"
// (and, as everywhere, "jwt_username"), a known value, else the form field
// of exactly that name.
db::Params BindRecord(std::string_view param_list, const Known& known, const std::map<std::string, std::string>& form,
                      const http::Context& ctx) {
  db::Params params;
  for (const std::string& entry : api::ParamEntries(param_list)) {
    const std::string lower = AsciiLower(entry);
    if (lower == "username" || api::IsCallerEntry(entry)) {
      params.push_back(db::TextValue(api::JwtUsername(ctx)));
    } else if (auto it = known.find(lower); it != known.end()) {
      params.push_back(it->second);
    } else {
      params.push_back(db::TextValue(api::FormValue(form, entry)));
    }
  }
  return params;
}

// Runs the recording statement `name` when it is in the catalogue: nullopt
// when there is none; the statement's error, printed, when it fails.
std::optional<Result<db::ExecSummary>> Record(api::Services& s, const std::string& name, const Known& known,
                                              const std::map<std::string, std::string>& form,
                                              const http::Context& ctx) {
  if (name.empty()) return std::nullopt;
  auto sql = s.engine.catalogue().GetSqlByNameDB(name);
  if (sql.ok() && sql->sqlstr.empty()) return std::nullopt;
  Result<db::ExecSummary> done = sql.status();
  if (sql.ok()) done = db::ExecQuery(s.engine, sql->sqlstr, BindRecord(sql->params, known, form, ctx));
  if (!done.ok()) PrintLine("execDataBySql err " + done.status().message());
  return done;
}

Stored Describe(const api::UploadForm& upload, std::string extension) {
  Stored stored;
  stored.hash = ContentDigest(upload.file);
  stored.name = stored.hash + extension;
  stored.origin = upload.file_name;
  stored.size = static_cast<int64_t>(upload.file.size());
  return stored;
}

// The thumbnail of the stored image at `image_path`, stored under the same
// name in program directory + ThumbnailSavePath + subdir; when it cannot
// be made, an unchanged copy of the image instead. An error only when not
// even the copy could be stored.
Status StoreThumbnail(const FileConfig& config, const std::string& subdir, const std::string& image_path,
                      const Stored& stored, std::string_view image) {
  const std::string dir = config.program_dir + config.thumbnail_save_path + subdir + "/";
  if (Status checked = PathCheck(dir); !checked.ok()) PrintLine("thumbnailify PathCheck err " + checked.message());
  auto thumbnail = ThumbnailOf(image_path, {config.thumbnail_max_width, config.thumbnail_max_height});
  if (thumbnail.ok()) {
    auto written = StoreBelow(config.program_dir, config.thumbnail_save_path, subdir, stored.name, *thumbnail);
    if (written.ok()) return Status::OK();
    thumbnail = written.status();
  }
  log::Error("thumbnailify_err", thumbnail.status().message());
  ProcessLog(dir);
  ProcessLog(dir + stored.name);
  auto copied = StoreBelow(config.program_dir, config.thumbnail_save_path, subdir, stored.name, image);
  if (!copied.ok()) {
    PrintLine("CreateThumbnail err " + copied.status().message());
    return copied.status();
  }
  return Status::OK();
}

// The upload's form after the subdirectory check; nullopt when the request
// was refused (bad subdirectory, no file part).
std::optional<api::UploadForm> ReadUpload(http::Context& ctx, const std::string& subdir) {
  if (!SafeSubdirectory(subdir)) {
    Refuse(ctx, 400, true, "子目录名不合法: " + subdir);
    return std::nullopt;
  }
  auto upload = api::ReadUploadForm(ctx.request(), "file");
  if (!upload.ok() || !upload->has_file) {
    Refuse(ctx, 400, true, "Can not parse form");
    return std::nullopt;
  }
  return std::move(*upload);
}

enum class ImageKind { kImage, kTmr };

void Image(api::Services& s, const FileConfig& config, http::Context& ctx, ImageKind kind) {
  const bool tmr = kind == ImageKind::kTmr;
  log::Info(tmr ? "UploaderTmrImage " : "UploaderImage ", api::StoreText(ctx));
  const http::Request& request = ctx.request();
  const std::string subdir(request.Header(tmr ? "projuctid" : "optname"));
  auto upload = ReadUpload(ctx, subdir);
  if (!upload) return;
  const std::string extension = AsciiLower(Extension(upload->file_name));
  if (!IsImageExtension(extension)) {
    Refuse(ctx, 400, tmr, "不支持的上传文件类型: " + extension);
    return;
  }
  if (static_cast<int64_t>(upload->file.size()) > config.image_max_size) {
    Refuse(ctx, 400, tmr, "上传文件太大, 最大文件大小限制为（byte）: " + std::to_string(config.image_max_size));
    return;
  }
  const Stored stored = Describe(*upload, extension);
  auto path = StoreBelow(config.program_dir, config.image_save_path, subdir, stored.name, upload->file);
  if (!path.ok()) {
    Refuse(ctx, 500, true, "图片保存失败: " + path.status().message());
    return;
  }
  CountUploaded(upload->file.size());
  if (Status thumb = StoreThumbnail(config, subdir, *path, stored, upload->file); !thumb.ok()) {
    Refuse(ctx, 500, true, "缩略图保存失败: " + thumb.message());
    return;
  }

  Known known = {{"picname", db::TextValue(stored.origin)},
                 {"newpicname", db::TextValue(stored.name)},
                 {"picpath", db::TextValue(subdir)}};
  if (tmr) {
    for (const char* header : {"pfid", "optid", "catchtime", "picclass", "pastureid", "projuctid"}) {
      known[header] = db::TextValue(std::string(request.Header(header)));
    }
  }
  auto recorded = Record(s, tmr ? "insertcustompic" : subdir, known, upload->form, ctx);
  std::optional<db::ExecSummary> exec;
  if (recorded && recorded->ok()) exec = std::move(**recorded);
  Reply(ctx, stored, tmr, exec);
}

}  // namespace

void UploadFile(api::Services& s, const FileConfig& config, http::Context& ctx) {
  const std::string id = ctx.Param("id");
  const std::string subdir = ctx.Param("name");
  log::Info("UploadFile ", api::StoreText(ctx), id, subdir);
  auto upload = ReadUpload(ctx, subdir);
  if (!upload) return;
  const std::string extension = Extension(upload->file_name);
  if (!config.file_allow_type.empty()) {
    bool allowed = false;
    for (const std::string& type : config.file_allow_type) allowed |= type == extension;
    if (!allowed) {
      Refuse(ctx, 400, false, "不支持的文件类型： " + extension);
      return;
    }
  }
  if (static_cast<int64_t>(upload->file.size()) > config.file_max_size) {
    Refuse(ctx, 400, false, "上传文件太大, 最大限制为(byte): " + std::to_string(config.file_max_size));
    return;
  }
  const Stored stored = Describe(*upload, extension);
  auto path = StoreBelow(config.program_dir, config.file_save_path, subdir, stored.name, upload->file);
  if (!path.ok()) {
    Refuse(ctx, 500, true, "文件保存失败: " + path.status().message());
    return;
  }
  CountUploaded(upload->file.size());
  const Known known = {{"docname", db::TextValue(stored.origin)},
                       {"newdocname", db::TextValue(stored.name)},
                       {"docpath", db::TextValue(subdir)},
                       {"dictid", db::TextValue(id)},
                       {"filesize", stored.size}};
  auto recorded = Record(s, std::string(ctx.request().Header("optname")), known, upload->form, ctx);
  if (recorded && !recorded->ok()) {
    http::Response(ctx, 200, 500, http::Text(recorded->status().message()));
    return;
  }
  Reply(ctx, stored, false, recorded ? std::optional<db::ExecSummary>(std::move(**recorded)) : std::nullopt);
}

void UploaderImage(api::Services& s, const FileConfig& config, http::Context& ctx) {
  Image(s, config, ctx, ImageKind::kImage);
}

void UploaderTmrImage(api::Services& s, const FileConfig& config, http::Context& ctx) {
  Image(s, config, ctx, ImageKind::kTmr);
}

void UploadFiles(api::Services&, const FileConfig&, http::Context& ctx) {
  log::Info("UploadFiles ", api::StoreText(ctx));
  auto parts = http::ParseMultipart(ctx.request().Header("Content-Type"), ctx.request().body);
  if (!parts.ok()) {
    http::Response(ctx, 200, 10010, http::Text(parts.status().message()));
    return;
  }
  for (const http::FormPart& part : *parts) {
    if (part.name != "upload" || part.filename.empty()) continue;
    std::string_view name = part.filename;
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto path = name.empty() || name == "." || name == ".." ? std::nullopt : ResolveEntryBelow(".", name);
    if (!path) {
      http::Response(ctx, 200, 10010, http::Text("open " + part.filename + ": not a file name"));
      return;
    }
    if (Status written = WriteStoredFile(*path, part.data); !written.ok()) {
      http::Response(ctx, 200, 10010, http::Text(written.message()));
      return;
    }
    CountUploaded(part.data.size());
  }
  http::Response(ctx, 200, 200, http::Text("upload successful \n"));
}

}  // namespace rd::files
