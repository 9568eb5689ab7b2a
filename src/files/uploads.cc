/*
 * Checks multipart uploads, stores their content and answers in JSON. The two image routes share
 * Image, which goes from the role check through form, type and size to the stored image, its
 * thumbnail and the recording statement; UploadFile takes the same path without a thumbnail. A
 * helper that refuses has already written the answer, so its caller only returns. UploadFiles
 * works differently: it keeps the sent names and holds a mutex while it stores, because the
 * directory and the record of names have to agree.
 */
#include "files/uploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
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

// Relaxed order is enough: the addition is atomic, and no other data is published through the
// counter here.
void CountUploaded(std::size_t bytes) { Ops().upload_bytes.fetch_add(bytes, std::memory_order_relaxed); }

// A name POST /authdata/uploads may store: not empty, "." or "..", and
// without control characters (the record holds one name a line).
bool IsUploadName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The cast matters where char is signed: a UTF-8 byte such as 0xE4 would be negative there and
  // count as below 0x20. Cast, it is 228 and passes, so Chinese names are accepted.
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Whether the record of POST /authdata/uploads holds `name`.
bool WrittenByUploads(std::string_view name) {
  // A record that does not exist yet yields no lines, so the answer is false. Whole lines are
  // compared: "a.txt" does not match a recorded "data.txt".
  std::ifstream record(kUploadsRecord, std::ios::binary);
  for (std::string line; std::getline(record, line);) {
    if (line == name) return true;
  }
  return false;
}

// Adds `name` to the record (created when missing, never through a link).
Status RecordUpload(std::string_view name) {
  // O_APPEND puts each name after those already there, so earlier entries survive.
  const int fd = ::open(kUploadsRecord, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Status::Error(std::string("open ") + kUploadsRecord + ": " + std::strerror(errno));
  const std::string line = std::string(name) + "\n";
  const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Kept before close, which may change errno.
  const int err = errno;
  ::close(fd);
  if (!whole) return Status::Error(std::string("write ") + kUploadsRecord + ": " + std::strerror(err));
  return Status::OK();
}

// What Describe derives from an upload. The file on disk, the bound values and the answer all take
// the name from here, so they agree.
struct Stored {
  std::string hash;
  std::string name;  // hash + extension
  std::string origin;
  int64_t size = 0;
};

// The keys go out in alphabetical order, which is why "msg" sits between "hash" and "origin".
// "execresult" is null when `exec` is empty.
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
  const std::string caller = api::JwtUsername(ctx);
  // The order of the look-ups decides who wins: the caller, then known values, then the form, so a
  // form field cannot replace either of the first two. An entry "PicName" finds the known
  // "picname"; an entry "Remark" that is not known reads the form field "Remark" with its case
  // kept.
  return api::BindEntries(param_list, caller, [&](const std::string& entry) {
    const std::string lower = AsciiLower(entry);
    if (lower == "username") return db::TextValue(caller);
    if (auto it = known.find(lower); it != known.end()) return it->second;
    return db::TextValue(api::FormValue(form, entry));
  });
}

// Runs the recording statement `name` when it is in the catalogue: nullopt
// when there is none; the statement's error, printed, when it fails.
std::optional<Result<db::ExecSummary>> Record(api::Services& s, const std::string& name, const Known& known,
                                              const std::map<std::string, std::string>& form,
                                              const http::Context& ctx) {
  if (name.empty()) return std::nullopt;
  auto sql = s.engine.catalogue().GetSqlByNameDB(name);
  // An entry with no SQL text counts as no statement, not as a failure.
  if (sql.ok() && sql->sqlstr.empty()) return std::nullopt;
  // Starts as the look-up's status, so that a failed look-up skips the query and is printed and
  // returned like a failed execution.
  Result<db::ExecSummary> done = sql.status();
  if (sql.ok()) done = db::ExecQuery(s.engine, sql->sqlstr, BindRecord(sql->params, known, form, ctx));
  if (!done.ok()) PrintLine("execDataBySql err " + done.status().message());
  return done;
}

// The name depends only on content and extension: the same bytes sent twice with one extension get
// the same stored name, whatever they were called. The sent name survives only in `origin`.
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
  // A failed check is only printed; whether the thumbnail can be stored is decided by StoreBelow.
  if (Status checked = PathCheck(dir); !checked.ok()) PrintLine("thumbnailify PathCheck err " + checked.message());
  auto thumbnail = ThumbnailOf(image_path, {config.thumbnail_max_width, config.thumbnail_max_height});
  if (thumbnail.ok()) {
    auto written = StoreBelow(config.program_dir, config.thumbnail_save_path, subdir, stored.name, *thumbnail);
    if (written.ok()) return Status::OK();
    // A thumbnail that was made but could not be stored takes the same way as one that could not
    // be made: its error is logged below and the copy is tried.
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
  // Checked before the form is parsed, so a bad subdirectory is reported even when the form is bad
  // too.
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

// The role check of an upload, before anything is stored: the recording
// statement it names (none: the route alone). Refused with HTTP 403.
bool Permitted(api::Services& s, http::Context& ctx, const std::string& statement, const char* route) {
  auto permit = s.access.Check(ctx, statement.empty() ? std::vector<std::string>{} : std::vector{statement}, route);
  if (permit.ok()) return true;
  Refuse(ctx, 403, true, permit.status().message());
  return false;
}

// Selects the route's differences inside Image: the header that names the subdirectory, the
// statement, the extra bound headers, and whether "msg" appears in the type and size refusals and
// in the final answer.
enum class ImageKind { kImage, kTmr };

void Image(api::Services& s, const FileConfig& config, http::Context& ctx, ImageKind kind) {
  const bool tmr = kind == ImageKind::kTmr;
  log::Info(tmr ? "UploaderTmrImage " : "UploaderImage ", api::StoreText(ctx));
  const http::Request& request = ctx.request();
  const std::string subdir(request.Header(tmr ? "projuctid" : "optname"));
  // For kImage the one header `optname` is both subdirectory and statement name. For kTmr the
  // statement is fixed and the header names only the subdirectory. Permitted has to get the same
  // name that Record runs later.
  const std::string statement = tmr ? "insertcustompic" : subdir;
  if (!Permitted(s, ctx, statement, tmr ? "uploaderTmrImage" : "uploaderimage")) return;
  auto upload = ReadUpload(ctx, subdir);
  if (!upload) return;
  // Lower-cased before the stored name is built, so one picture sent as A.JPG and as a.jpg gets a
  // single stored name.
  const std::string extension = AsciiLower(Extension(upload->file_name));
  if (!IsImageExtension(extension)) {
    Refuse(ctx, 400, tmr, "不支持的上传文件类型: " + extension);
    return;
  }
  // A file of exactly image_max_size bytes still passes.
  if (static_cast<int64_t>(upload->file.size()) > config.image_max_size) {
    Refuse(ctx, 400, tmr, "上传文件太大, 最大文件大小限制为（byte）: " + std::to_string(config.image_max_size));
    return;
  }
  const Stored stored = Describe(*upload, extension);
  auto path = StoreBelow(config.program_dir, config.image_save_path, subdir, stored.name, upload->file);
  if (!path.ok()) {
    Refuse(ctx, 500, true, "图片保存失败: " + api::FileErrorText(path.status(), config.program_dir));
    return;
  }
  // Counted once the image is stored, so refused uploads add nothing, while an upload whose
  // thumbnail fails afterwards is still counted.
  CountUploaded(upload->file.size());
  if (Status thumb = StoreThumbnail(config, subdir, *path, stored, upload->file); !thumb.ok()) {
    Refuse(ctx, 500, true, "缩略图保存失败: " + api::FileErrorText(thumb, config.program_dir));
    return;
  }

  // The keys have to be lower case, because BindRecord lower-cases an entry before looking it up
  // here.
  Known known = {{"picname", db::TextValue(stored.origin)},
                 {"newpicname", db::TextValue(stored.name)},
                 {"picpath", db::TextValue(subdir)}};
  if (tmr) {
    // As known values these headers take precedence over form fields of the same name.
    for (const char* header : {"pfid", "optid", "catchtime", "picclass", "pastureid", "projuctid"}) {
      known[header] = db::TextValue(std::string(request.Header(header)));
    }
  }
  auto recorded = Record(s, statement, known, upload->form, ctx);
  std::optional<db::ExecSummary> exec;
  // The outer optional says whether there was a statement, the inner result whether it worked.
  // Both a missing and a failed statement leave `exec` empty, so the answer is still HTTP 200 with
  // a null "execresult".
  if (recorded && recorded->ok()) exec = std::move(**recorded);
  Reply(ctx, stored, tmr, exec);
}

}  // namespace

void UploadFile(api::Services& s, const FileConfig& config, http::Context& ctx) {
  const std::string id = ctx.Param("id");
  const std::string subdir = ctx.Param("name");
  log::Info("UploadFile ", api::StoreText(ctx), id, subdir);
  // Here the header names only the statement; the subdirectory comes from the path.
  const std::string statement(ctx.request().Header("optname"));
  if (!Permitted(s, ctx, statement, "upload")) return;
  auto upload = ReadUpload(ctx, subdir);
  if (!upload) return;
  // The case is kept, unlike for images, and the comparison below is exact: with ".pdf" allowed,
  // ".PDF" is refused. An empty list allows every type.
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
    Refuse(ctx, 500, true, "文件保存失败: " + api::FileErrorText(path.status(), config.program_dir));
    return;
  }
  CountUploaded(upload->file.size());
  // "filesize" is bound as a number, the others as text. The keys are lower case for BindRecord.
  const Known known = {{"docname", db::TextValue(stored.origin)},
                       {"newdocname", db::TextValue(stored.name)},
                       {"docpath", db::TextValue(subdir)},
                       {"dictid", db::TextValue(id)},
                       {"filesize", stored.size}};
  auto recorded = Record(s, statement, known, upload->form, ctx);
  if (recorded && !recorded->ok()) {
    // The file stays stored when its statement fails. The failure goes out as HTTP 200 with code
    // 500 in the envelope, unlike the image routes, which answer as if there had been no
    // statement.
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

void UploadFiles(api::Services&, const FileConfig& config, http::Context& ctx) {
  log::Info("UploadFiles ", api::StoreText(ctx));
  auto parts = http::ParseMultipart(ctx.request().Header("Content-Type"), ctx.request().body);
  if (!parts.ok()) {
    http::Response(ctx, 200, 10010, http::Text(parts.status().message()));
    return;
  }
  auto fail = [&ctx](const std::string& text) { http::Response(ctx, 200, 10010, http::Text(text)); };
  // The look-up, the write and the record of a name are one step.
  static std::mutex storing;
  // Taken after parsing, so requests parse side by side, and held to the end of the request.
  // Without it, two requests could both find a name free and both write it.
  std::lock_guard<std::mutex> lock(storing);
  for (const http::FormPart& part : *parts) {
    if (part.name != "upload" || part.filename.empty()) continue;
    std::string_view name = part.filename;
    // "C:\docs\a.txt" becomes "a.txt"; "docs/" becomes an empty name, which IsUploadName refuses.
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto path = IsUploadName(name) ? ResolveEntryBelow(".", name) : std::nullopt;
    if (!path) return fail("open " + part.filename + ": not a file name");
    if (name.front() == '.') return fail("不能存为 " + std::string(name) + "：文件名不能以“.”开头");
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is not a regular file below and is
    // refused rather than followed.
    const bool exists = ::lstat(path->c_str(), &st) == 0;
    const int err = exists ? 0 : errno;
    // Only ENOENT shows that the name is free; after another error nothing is known about it, so
    // nothing is written.
    if (!exists && err != ENOENT) {
      return fail(api::FileErrorText(Status::Error("stat " + *path + ": " + std::strerror(err)), config.program_dir));
    }
    if (exists && (!S_ISREG(st.st_mode) || !WrittenByUploads(name))) {
      return fail("不能存为 " + std::string(name) + "：已有同名的文件或目录，不是此接口存入的");
    }
    if (Status written = WriteStoredFile(*path, part.data); !written.ok()) {
      return fail(api::FileErrorText(written, config.program_dir));
    }
    // An existing file got this far only because its name is recorded. A recorded file that has
    // since been deleted is written anew but gets no second line.
    if (Status recorded = exists || WrittenByUploads(name) ? Status::OK() : RecordUpload(name); !recorded.ok()) {
      return fail(api::FileErrorText(recorded, config.program_dir));
    }
    CountUploaded(part.data.size());
  }
  http::Response(ctx, 200, 200, http::Text("upload successful \n"));
}

}  // namespace rd::files
