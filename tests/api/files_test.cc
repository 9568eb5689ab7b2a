// Uploads, thumbnails and downloads over HTTP against the real database
// (the demo's recording statements).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "api/fixture.h"
#include "files/images.h"
#include "files/store.h"

namespace rd::api {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The limits are small so that a test can cheaply build a body of exactly the limit and one a
// single byte longer: 3000 and 3001 bytes for documents, 200000 and 200001 for images.
// RefusalsStoreNothing has both numbers written out in its expected messages, so a change here
// must be made there too.
constexpr int64_t kFileMax = 3000;
constexpr int64_t kImageMax = 200000;

// Runs the file routes on a temporary program directory. Uploads go in through Upload or
// UploadJson, and the tests then look at the result from three sides: the reply, the files under
// dir_ (At, Read, FilesBelow) and the recorded rows (Rows).
class FilesApi : public test::ApiFixture {
 protected:
  // The settings have to be complete before ApiFixture::SetUp runs, because that call builds the
  // router from them, derives the transport limit and starts the server. The paths are relative;
  // the tests find the files below dir_, which Serve makes the service's CurrentPath.
  void SetUp() override {
    settings_.app.FileSavePath = "uploads/files/";
    settings_.app.FileMaxSize = kFileMax;
    // Document extensions are matched with their case: with this list "A.PDF" is refused with 400,
    // as RefusalsStoreNothing checks. Images behave differently, "COW.JPG" is accepted and stored
    // as ".jpg".
    settings_.app.FileAllowType = {".pdf", ".txt"};
    settings_.app.ImageSavePath = "uploads/images/";
    settings_.app.ImageMaxSize = kImageMax;  // held in bytes
    settings_.app.ThumbnailSavePath = "uploads/thumbs/";
    // A thumbnail has to fit into this box with its proportions kept. 640x480 becomes 120x90
    // (factor 120/640), 240x360 becomes 80x120 (factor 120/360), and 100x50 already fits and keeps
    // its size.
    settings_.app.ThumbnailMaxWidth = 120;
    settings_.app.ThumbnailMaxHeight = 120;
    ApiFixture::SetUp();
  }

  // Takes the headers by value because it appends to them. The content type names the boundary
  // that MultipartBody writes between the parts; the two must agree or the service finds no form.
  test::HttpResult Upload(const std::string& path, Headers headers, const std::vector<test::FormFile>& files,
                          const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    headers.emplace_back("token", AdminToken());
    headers.emplace_back("Content-Type", test::kMultipartType);
    return test::Http(port(), "POST", path, headers, test::MultipartBody(fields, files));
  }
  // Adds the HTTP status to the parsed reply under "status", so one value can be checked for both.
  // The reply has to be a JSON object: operator[] with a key throws on an array, a scalar or the
  // discarded value that a failed parse gives.
  json UploadJson(const std::string& path, Headers headers, const std::vector<test::FormFile>& files,
                  const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    auto r = Upload(path, std::move(headers), files, fields);
    json j = json::parse(r.body, nullptr, false);
    j["status"] = r.status;
    return j;
  }
  // Takes the method as a parameter, since the downloads are tested with GET, HEAD and POST, and
  // adds the admin's token, which the fixture's own Get does not do.
  test::HttpResult Fetch(const std::string& method, const std::string& path, Headers headers = {}) {
    headers.emplace_back("token", AdminToken());
    return test::Http(port(), method, path, headers);
  }
  std::string At(const std::string& relative) { return dir_.path() + relative; }
  std::string Read(const std::string& relative) { return test::ReadFile(At(relative)); }
  // Counts regular files at any depth and leaves folders out, so an empty folder created along the
  // way does not matter. A folder that is not there counts as 0; without that check the iterator's
  // constructor would throw. A default-constructed iterator marks the end.
  size_t FilesBelow(const std::string& relative) {
    if (!fs::exists(At(relative))) return 0;
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(At(relative)); it != fs::recursive_directory_iterator(); ++it) {
      n += it->is_regular_file() ? 1 : 0;
    }
    return n;
  }

  // A second temporary folder apart from dir_. Symbolic links below the upload folders point here,
  // so a write or read that follows one shows up as a file in this folder or as its content in an
  // answer.
  test::TempDir outside_;
};

// In the path, 7 is recorded as dictid and "contracts" is both the folder below FileSavePath and
// the recorded docpath. The optname header names the catalogue statement that records the upload;
// without the header the file is stored but no row is written.
TEST_F(FilesApi, DocumentsAreStoredUnderTheirDigestAndRecorded) {
  const std::string content = "the pasture plan";
  const std::string digest = files::ContentDigest(content);
  // The form fields username and jwt_username try to pass for the caller. The row read back below
  // must still say "admin", the user of the token.
  json first = UploadJson("/authdata/upload/7/contracts", {{"optname", "insertdoc"}}, {{"file", "plan.pdf", content}},
                          {{"username", "evil"}, {"jwt_username", "evil"}});
  EXPECT_EQ(first["status"], 200);
  EXPECT_EQ(first["filename"], digest + ".pdf");
  EXPECT_EQ(first["hash"], digest);
  EXPECT_EQ(first["origin"], "plan.pdf");
  EXPECT_EQ(first["size"], content.size());
  EXPECT_EQ(first["execresult"]["RowsAffected"], 1) << first;
  EXPECT_FALSE(first.contains("msg"));
  EXPECT_EQ(Read("uploads/files/contracts/" + digest + ".pdf"), content);
  // The same content under another name: the same stored file.
  json second = UploadJson("/authdata/upload/7/contracts", {}, {{"file", "copy.pdf", content}});
  EXPECT_EQ(second["filename"], first["filename"]);
  EXPECT_TRUE(second["execresult"].is_null()) << "no optname, no record";
  EXPECT_EQ(FilesBelow("uploads/files"), 1u);
  // One row for two uploads, since the second had no optname. Values come back as text, so numbers
  // are compared as strings: the 16 bytes of content are expected as "16".
  EXPECT_EQ(Rows("SELECT dictid, docname, newdocname, docpath, filesize, username FROM eq_doc"),
            json::array({{{"dictid", "7"},
                          {"docname", "plan.pdf"},
                          {"newdocname", digest + ".pdf"},
                          {"docpath", "contracts"},
                          {"filesize", std::to_string(content.size())},
                          {"username", "admin"}}}));

  // A failing recording statement is answered; the file stays stored.
  AddSql("broken_doc", "INSERT INTO no_such_table VALUES (?)", "docname");
  // The statement names a table that does not exist, so it fails when it runs, after the file was
  // written. The failure shows in "msg" and "data" while "code" stays 200, so a client that looks
  // at the code alone would miss it.
  json broken = UploadJson("/authdata/upload/7/contracts", {{"optname", "broken_doc"}}, {{"file", "b.txt", "b"}});
  EXPECT_EQ(broken["code"], 200);
  EXPECT_EQ(broken["msg"], "fail");
  EXPECT_NE(broken["data"].get<std::string>().find("no_such_table"), std::string::npos) << broken;
}

// Each case is judged in one of three ways: status 200 needs a "hash" in the reply, a given answer
// must match the whole body, and a refusal with a null answer only has to say "msg":"fail". The
// files on disk are counted once at the end, over all cases together.
TEST_F(FilesApi, RefusalsStoreNothing) {
  // Parentheses matter here: they give a string of kFileMax times 'd', whereas braces would build
  // a string from two characters.
  const std::string max(kFileMax, 'd'), over(kFileMax + 1, 'd');
  const std::string image_max(kImageMax, 'i'), image_over(kImageMax + 1, 'i');
  const struct {
    const char* name;
    std::string path;
    Headers headers;
    std::vector<test::FormFile> files;
    int status;
    json answer;  // null: an upload reply
  } cases[] = {
      {"upper-case PDF", "/authdata/upload/1/docs", {}, {{"file", "A.PDF", "x"}}, 400,
       {{"message", "不支持的文件类型： .PDF"}}},
      {"document at the limit", "/authdata/upload/1/docs", {}, {{"file", "max.txt", max}}, 200, nullptr},
      {"document over the limit", "/authdata/upload/1/docs", {}, {{"file", "over.txt", over}}, 400,
       {{"message", "上传文件太大, 最大限制为(byte): 3000"}}},
      {"no file part", "/authdata/upload/1/docs", {}, {{"other", "a.pdf", "x"}}, 400,
       {{"message", "Can not parse form"}, {"msg", "fail"}}},
      {"document subdirectory ..", "/authdata/upload/1/..", {}, {{"file", "a.pdf", "x"}}, 400, nullptr},
      {"document subdirectory a\\b", "/authdata/upload/1/a%5Cb", {}, {{"file", "a.pdf", "x"}}, 400, nullptr},
      {"image type", "/authdata/uploaderimage", {}, {{"file", "tool.exe", "MZ"}}, 400,
       {{"message", "不支持的上传文件类型: .exe"}}},
      {"image at the limit", "/authdata/uploaderimage", {}, {{"file", "max.bmp", image_max}}, 200, nullptr},
      {"image over the limit", "/authdata/uploaderimage", {}, {{"file", "over.bmp", image_over}}, 400,
       {{"message", "上传文件太大, 最大文件大小限制为（byte）: 200000"}}},
      {"image subdirectory a/b", "/authdata/uploaderimage", {{"optname", "a/b"}}, {{"file", "a.png", "x"}}, 400,
       nullptr},
      {"image subdirectory ..", "/authdata/uploaderimage", {{"optname", ".."}}, {{"file", "a.png", "x"}}, 400,
       nullptr},
      {"terminal image type", "/authdata/uploaderTmrImage", {}, {{"file", "a.txt", "x"}}, 400,
       {{"message", "不支持的上传文件类型: .txt"}, {"msg", "fail"}}},
      {"terminal image over the limit", "/authdata/uploaderTmrImage", {}, {{"file", "over.gif", image_over}}, 400,
       {{"message", "上传文件太大, 最大文件大小限制为（byte）: 200000"}, {"msg", "fail"}}},
      {"terminal subdirectory .", "/authdata/uploaderTmrImage", {{"projuctid", "."}}, {{"file", "a.gif", "x"}},
       400, nullptr},
  };
  // Counts the accepted uploads, so the final check follows the table when a case is added. Now it
  // is one document and one image, which with the image's thumbnail makes 3 files. A further
  // accepted image would add a thumbnail of its own and the "+ 1" would have to grow.
  size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Upload rather than UploadJson, because the body is compared as a whole with c.answer and an
    // added "status" member would make each comparison fail.
    const auto r = Upload(c.path, c.headers, c.files);
    EXPECT_EQ(r.status, c.status) << r.body;
    const json j = json::parse(r.body, nullptr, false);
    if (c.status == 200) {
      ++stored;
      EXPECT_TRUE(j.contains("hash")) << r.body;
    } else if (!c.answer.is_null()) {
      EXPECT_EQ(j, c.answer);
    } else {
      EXPECT_EQ(j.value("msg", ""), "fail") << r.body;
    }
  }
  // The two accepted ones, and a thumbnail (a copy) for the image.
  EXPECT_EQ(FilesBelow("uploads"), stored + 1);
  // "a%5Cb" decodes to a\b. A folder named "a" would mean that the backslash had been taken for a
  // separator and the folder made before the refusal.
  EXPECT_FALSE(fs::exists(At("uploads/files/a")));
}

// Covers both outcomes for a thumbnail: a scaled picture when the upload can be decoded, and the
// uploaded bytes unchanged when it cannot. In both cases the original is stored untouched under
// its digest.
TEST_F(FilesApi, ImagesGetThumbnailsOrCopies) {
  const std::string jpeg = test::MakeImage("jpg", 640, 480);
  const std::string small_png = test::MakeImage("png", 100, 50);
  const std::string gif = test::MakeImage("gif", 240, 360);
  // Not a real bitmap, just the two letters a BMP starts with and 300 filler bytes. Together with
  // the JPEG cut to a third below, it stands for uploads from which no thumbnail can be made; they
  // are still accepted, stored and recorded.
  const std::string bmp = "BM" + std::string(300, '\x07');
  const std::string corrupt = jpeg.substr(0, jpeg.size() / 3);
  const struct {
    const char* origin;
    // Points at the strings above, which outlive the table, so the image bytes are not copied into
    // each case.
    const std::string* bytes;
    std::string extension;
    int width, height;  // of the thumbnail; 0: an unchanged copy
  } cases[] = {
      {"COW.JPG", &jpeg, ".jpg", 120, 90},       {"small.png", &small_png, ".png", 100, 50},
      {"calf.Gif", &gif, ".gif", 80, 120},       {"old.bmp", &bmp, ".bmp", 0, 0},
      {"broken.jpeg", &corrupt, ".jpeg", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    json r = UploadJson("/authdata/uploaderimage", {{"optname", "eqpic"}}, {{"file", c.origin, *c.bytes}},
                        {{"username", "evil"}, {"jwt_username", "evil"}});
    ASSERT_EQ(r["status"], 200) << r;
    // The stored name depends on the content and the lower-cased extension, not on the sent name:
    // "calf.Gif" ends in ".gif". The same name is used in the image folder and in the thumbnail
    // folder, which is how the two belong together.
    const std::string name = files::ContentDigest(*c.bytes) + c.extension;
    EXPECT_EQ(r["filename"], name);
    EXPECT_EQ(r["execresult"]["RowsAffected"], 1) << r;
    EXPECT_EQ(Read("uploads/images/eqpic/" + name), *c.bytes);
    const std::string thumb = Read("uploads/thumbs/eqpic/" + name);
    if (c.width == 0) {
      EXPECT_EQ(thumb, *c.bytes) << "an unchanged copy";
    } else {
      const test::ImageInfo info = test::InspectImage(thumb);
      EXPECT_EQ(info.width, c.width);
      EXPECT_EQ(info.height, c.height);
      // InspectImage reports the format as "jpeg", so ".jpg" has to be mapped before the
      // comparison. The check shows that a thumbnail keeps the format of its original.
      EXPECT_EQ("." + info.format, c.extension == ".jpg" ? ".jpeg" : c.extension);
    }
  }
  // The caller comes from the token, never from the form.
  EXPECT_EQ(Rows("SELECT DISTINCT username, picpath FROM eq_pic"),
            json::array({{{"username", "admin"}, {"picpath", "eqpic"}}}));

  // A terminal's image: its headers recorded, "msg":"ok" in the reply.
  json tmr = UploadJson("/authdata/uploaderTmrImage",
                        {{"pastureid", "1000"}, {"projuctid", "p7"}, {"pfid", "f1"}, {"optid", "o2"},
                         {"catchtime", "2026-12-01 06:30:00"}, {"picclass", "feed"}},
                        {{"file", "bunk.jpg", jpeg}});
  EXPECT_EQ(tmr["msg"], "ok") << tmr;
  EXPECT_EQ(tmr["execresult"]["RowsAffected"], 1) << tmr;
  // The folder comes from the projuctid header here, where the other image route takes it from
  // optname. The 640x480 JPEG gives a thumbnail 120 wide again.
  EXPECT_EQ(test::InspectImage(Read("uploads/thumbs/p7/" + tmr["filename"].get<std::string>())).width, 120);
  // The condition picks the terminal's row out of the table, as the uploads above sent no
  // projuctid and their rows hold NULL there.
  EXPECT_EQ(Rows("SELECT picname, picpath, username, pastureid, projuctid, pfid, optid, catchtime, picclass FROM eq_pic "
                 "WHERE projuctid IS NOT NULL"),
            json::array({{{"picname", "bunk.jpg"},
                          {"picpath", "p7"},
                          {"username", "admin"},
                          {"pastureid", "1000"},
                          {"projuctid", "p7"},
                          {"pfid", "f1"},
                          {"optid", "o2"},
                          {"catchtime", "2026-12-01 06:30:00"},
                          {"picclass", "feed"}}}));
}

// Two ways in which storing fails: "blocked" is a file, so no folder can be made under that name,
// and "out" is a link that leads to outside_. Both must give 500 with a message, and neither may
// leave a record or a file behind.
TEST_F(FilesApi, FilesThatCannotBeStoredAreNotReportedAsStored) {
  // A file where the folder would be, and a folder that leads elsewhere.
  test::WriteFile(At("uploads/images/blocked"), "not a folder");
  test::WriteFile(At("uploads/files/blocked"), "not a folder");
  fs::create_directories(At("uploads/images"));
  fs::create_symlink(outside_.path(), At("uploads/images/out"));
  // The count is taken before the uploads and compared afterwards, so the check does not depend on
  // what the table already holds.
  const std::string rows = Rows("SELECT COUNT(*) AS n FROM eq_pic").dump();
  for (const char* subdir : {"blocked", "out"}) {
    SCOPED_TRACE(subdir);
    json r = UploadJson("/authdata/uploaderimage", {{"optname", subdir}},
                        {{"file", "a.bmp", "BMxx"}});
    EXPECT_EQ(r["status"], 500) << r;
    EXPECT_EQ(r["msg"], "fail");
    EXPECT_TRUE(r["message"].is_string() && !r["message"].get<std::string>().empty()) << r;
  }
  json doc = UploadJson("/authdata/upload/1/blocked", {{"optname", "insertdoc"}}, {{"file", "a.txt", "x"}});
  EXPECT_EQ(doc["status"], 500) << doc;
  EXPECT_EQ(Rows("SELECT COUNT(*) AS n FROM eq_pic").dump(), rows) << "no record of what was not stored";
  EXPECT_TRUE(Rows("SELECT id FROM eq_doc").empty());
  EXPECT_TRUE(fs::is_empty(outside_.path()));
}

// Works through direct names, names looked up by record, and images by record. Files and rows are
// written by hand rather than uploaded, because rows such as '../..' could not be made through the
// upload route.
TEST_F(FilesApi, DownloadsServeStoredFilesAndNothingElse) {
  const std::string doc = "0123456789";
  test::WriteFile(At("uploads/files/plain.txt"), doc);
  test::WriteFile(At("uploads/files/herd/d41.txt"), "in a folder");
  test::WriteFile(At("secret.txt"), "SECRET");
  test::WriteFile(outside_.path() + "victim.txt", "SECRET");
  fs::create_symlink(outside_.path() + "victim.txt", At("uploads/files/link.txt"));
  // Records 1 and 2 lead to files that are there. Record 3 climbs from uploads/files two levels up
  // to secret.txt in the program directory, 4 names a file that is missing, and 5 names a link
  // that leads out. The last three must all end in 404.
  db_->Exec("INSERT INTO eq_doc (id, docpath, newdocname) VALUES (1, '', 'plain.txt'), (2, 'herd', 'd41.txt'), "
            "(3, '../..', 'secret.txt'), (4, 'herd', 'gone.txt'), (5, '', 'link.txt')");

  auto raw = Fetch("GET", "/authdata/getfileraw/plain.txt");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, doc);
  EXPECT_EQ(raw.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Fetch("GET", "/authdata/downloadfile/1").body, doc) << "the same file by its record";
  EXPECT_EQ(Fetch("GET", "/authdata/downloadfile/2").body, "in a folder");
  // Both ends of a range count, so bytes 2 to 5 of the ten digits are the four characters "2345",
  // and the header gives the whole length after the slash.
  auto range = Fetch("GET", "/authdata/getfileraw/plain.txt", {{"Range", "bytes=2-5"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "2345");
  EXPECT_EQ(range.Header("Content-Range"), "bytes 2-5/10");
  // The date lies far after the file's modification time, so the file counts as unchanged and 304
  // is answered.
  EXPECT_EQ(Fetch("GET", "/authdata/downloadfile/1", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}).status,
            304);
  auto head = Fetch("HEAD", "/authdata/getfileraw/plain.txt");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "10");
  EXPECT_EQ(head.body, "");

  // Climbing paths, a link, a folder, a missing file and unusable ids all get the same status and
  // the same body. A client therefore cannot tell from the answer whether a refused path exists.
  for (const std::string target :
       {"/authdata/getfileraw/..%2F..%2Fsecret.txt", "/authdata/getfileraw/..", "/authdata/getfileraw/%2e%2e",
        "/authdata/getfileraw/..%5C..%5Csecret.txt", "/authdata/getfileraw/link.txt", "/authdata/getfileraw/herd",
        "/authdata/getfileraw/missing.txt", "/authdata/downloadfile/3", "/authdata/downloadfile/4",
        "/authdata/downloadfile/5", "/authdata/downloadfile/999", "/authdata/downloadfile/x"}) {
    SCOPED_TRACE(target);
    auto r = Fetch("GET", target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found");
  }

  // Images by their record; the thumbnail, else the image folder's file
  // named like the id.
  const std::string jpeg = test::MakeImage("jpg", 300, 200);
  json up = UploadJson("/authdata/uploaderimage", {{"optname", "eqpic"}}, {{"file", "a.jpg", jpeg}});
  // The test has uploaded one picture and recorded it, so the first row is that picture. The id
  // arrives as text and can be appended to the path directly.
  const std::string id = Rows("SELECT id FROM eq_pic")[0]["id"];
  auto origin = Fetch("POST", "/authdata/getoriginimage/" + id);
  EXPECT_EQ(origin.status, 200);
  EXPECT_EQ(origin.body, jpeg);
  EXPECT_EQ(origin.Header("Content-Type"), "image/jpeg");
  auto thumb = Fetch("GET", "/authdata/getthumbnailimage/" + id);
  EXPECT_EQ(test::InspectImage(thumb.body).width, 120);
  // With the thumbnail gone the answer is 404, although the original still lies in
  // uploads/images/eqpic. The fallback looks for a file named like the id directly in the image
  // folder, which is why the file written next is served.
  fs::remove(At("uploads/thumbs/eqpic/" + up["filename"].get<std::string>()));
  EXPECT_EQ(Fetch("GET", "/authdata/getthumbnailimage/" + id).status, 404);
  test::WriteFile(At("uploads/images/" + id), "named like the id");
  EXPECT_EQ(Fetch("GET", "/authdata/getthumbnailimage/" + id).body, "named like the id");
  EXPECT_EQ(Fetch("POST", "/authdata/getoriginimage/999").status, 404);
  EXPECT_EQ(Fetch("GET", "/authdata/getthumbnailimage/999").status, 404);
}

// This route writes into the working directory, which the fixture has set to work_, and takes the
// parts named "upload". Folders in a sent name are dropped, with either kind of slash:
// "../../b.txt" is stored as b.txt.
TEST_F(FilesApi, UploadFilesKeepsTheLastElementOfEachName) {
  json r = json::parse(Upload("/authdata/uploads", {},
                              {{"upload", "a.txt", "first"}, {"upload", "../../b.txt", "second"},
                               // A quoted name escapes its backslashes: C:\Users\x\c.txt.
                               {"upload", "C:\\\\Users\\\\x\\\\c.txt", "third"}, {"other", "d.txt", "not this"}})
                           .body,
                       nullptr, false);
  EXPECT_EQ(r, json({{"code", 200}, {"data", "upload successful \n"}, {"msg", "ok"}}));
  EXPECT_EQ(test::ReadFile(work_.path() + "a.txt"), "first");
  EXPECT_EQ(test::ReadFile(work_.path() + "b.txt"), "second");
  EXPECT_EQ(test::ReadFile(work_.path() + "c.txt"), "third");
  EXPECT_FALSE(fs::exists(work_.path() + "d.txt"));
  // Names whose last element cannot be a file: "..", ".", and the empty one after "a/". The fourth
  // is sent as b\\.. and reads as b\.. once unescaped, so its last element is ".." too.
  for (const char* name : {"..", "x/.", "a/", "b\\\\.."}) {
    SCOPED_TRACE(name);
    json refused = json::parse(Upload("/authdata/uploads", {}, {{"upload", name, "z"}}).body, nullptr, false);
    // The refusal is told by "msg"; the code stays 200 as it does on success.
    EXPECT_EQ(refused["code"], 200);
    EXPECT_EQ(refused["msg"], "导入对象失败") << refused;
  }
  // Sent with test::Http directly, since Upload would add the multipart content type that this
  // request must lack.
  auto not_multipart = test::Http(port(), "POST", "/authdata/uploads",
                                  {{"token", AdminToken()}, {"Content-Type", "text/plain"}}, "hello");
  EXPECT_EQ(json::parse(not_multipart.body, nullptr, false)["msg"], "导入对象失败") << not_multipart.body;
}

}  // namespace
}  // namespace rd::api
