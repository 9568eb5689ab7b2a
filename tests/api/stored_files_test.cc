// Files that clients store, over HTTP against the real database: served
// so that nothing in them runs in the console's origin (checked in a real
// browser too), failures that name no absolute path of the installation,
// and the names the working-directory upload refuses.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "api/fixture.h"
#include "files/store.h"
#include "support/support.h"

namespace rd::api {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Script in both places an SVG can hold it; each leaves a mark on the
// document when it runs.
constexpr const char* kScriptedSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" )svg"
    R"svg(onload="document.documentElement.setAttribute('data-onload','ran')">)svg"
    R"svg(<script>document.documentElement.setAttribute('data-script','ran')</script>)svg"
    R"svg(<rect width="10" height="10"/></svg>)svg";
constexpr const char* kStoredPolicy = "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; sandbox";

class StoredFiles : public test::ApiFixture {
 protected:
  StoredFiles() {
    settings_.app.FileSavePath = "uploads/file/";
    settings_.app.ImageSavePath = "uploads/images/";
    settings_.app.ThumbnailSavePath = "uploads/thumbnail/";
  }
  test::HttpResult Upload(const std::string& path, Headers headers, const std::vector<test::FormFile>& files) {
    headers.emplace_back("token", AdminToken());
    headers.emplace_back("Content-Type", test::kMultipartType);
    return test::Http(port(), "POST", path, headers, test::MultipartBody({}, files));
  }
  // Stores the scripted SVG as an image of subdirectory "herd"; its stored name.
  std::string StoreSvg() {
    const auto r = Upload("/authdata/uploaderimage", {{"optname", "herd"}}, {{"file", "cow.svg", kScriptedSvg}});
    const json j = json::parse(r.body, nullptr, false);
    EXPECT_EQ(r.status, 200) << r.body;
    return j.is_object() && j["filename"].is_string() ? j["filename"].get<std::string>() : "";
  }
};

TEST_F(StoredFiles, EveryWayBackCarriesTheSandbox) {
  const std::string svg = StoreSvg();
  ASSERT_FALSE(svg.empty());
  test::WriteFile(dir_.path() + "uploads/file/page.html", "<script>alert(1)</script>");
  test::WriteFile(dir_.path() + "uploads/file/contracts/plan.html", "<script>alert(2)</script>");
  db_->Exec("INSERT INTO eq_doc (id, docname, newdocname, docpath) VALUES (21, 'plan.html', 'plan.html', 'contracts')");
  db_->Exec("INSERT INTO eq_pic (id, picname, newpicname, picpath) VALUES (11, 'cow.svg', '" + svg + "', 'herd')");
  const Headers token = {{"token", AdminToken()}};
  struct Way {
    std::string method, target;
    Headers headers;
  };
  const Way ways[] = {
      {"GET", "/uploads/images/herd/" + svg, {}},
      {"GET", "/file/page.html", {}},
      {"GET", "/authdata/getfileraw/page.html", token},
      {"GET", "/authdata/downloadfile/21", token},
      {"POST", "/authdata/getoriginimage/11", token},
      {"GET", "/authdata/getthumbnailimage/11", token},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.method + " " + way.target);
    const auto r = test::Http(port(), way.method, way.target, way.headers);
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("Content-Security-Policy"), kStoredPolicy);
  }
  // The console's own files run as the console: no sandbox there.
  test::WriteFile(dir_.path() + "dist/static/app.js", "console.log(1)");
  for (const char* own : {"/", "/static/app.js"}) {
    const auto r = Get(own);
    EXPECT_EQ(r.status, 200) << own;
    EXPECT_EQ(r.Header("Content-Security-Policy"), "") << own;
  }
}

TEST_F(StoredFiles, BrowserRunsNoScriptOfAStoredSvg) {
  const std::string browser = "/usr/bin/chromium";
  if (!fs::exists(browser)) GTEST_SKIP() << "no " << browser << " (scripts/install-deps.sh installs it)";
  const std::string svg = StoreSvg();
  ASSERT_FALSE(svg.empty());
  test::TempDir profile;
  const auto r = test::RunProcess(
      browser,
      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + profile.path(), "--virtual-time-budget=5000", "--dump-dom",
       "http://127.0.0.1:" + std::to_string(port()) + "/uploads/images/herd/" + svg},
      std::chrono::seconds(120));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("<rect"), std::string::npos) << "the image was not shown:\n" << r.out;
  EXPECT_EQ(r.out.find("data-script=\"ran\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("data-onload=\"ran\""), std::string::npos) << r.out;
}

// Failures of the file system are answered with paths below the program
// directory; where the service is installed stays in the log.
TEST_F(StoredFiles, FileErrorsNameNoAbsolutePath) {
  const std::string too_long(300, 'n');
  // A document whose stored name is taken by a directory.
  const std::string content = "the plan";
  fs::create_directories(dir_.path() + "uploads/file/docs/" + files::ContentDigest(content) + ".txt");
  // A document record whose file is a directory.
  fs::create_directories(dir_.path() + "uploads/file/contracts/old.pdf");
  db_->Exec("INSERT INTO eq_doc (id, newdocname, docpath) VALUES (31, 'old.pdf', 'contracts')");
  struct Failure {
    std::string what;
    test::HttpResult answer;
    std::string names;  // the path below the program directory the answer gives
  };
  const Failure failures[] = {
      {"image subdirectory too long",
       Upload("/authdata/uploaderimage", {{"optname", too_long}}, {{"file", "cow.png", "png?"}}),
       "uploads/images/" + too_long},
      {"document subdirectory too long", Upload("/authdata/upload/7/" + too_long, {}, {{"file", "a.txt", content}}),
       "uploads/file/" + too_long},
      {"document name taken by a directory", Upload("/authdata/upload/7/docs", {}, {{"file", "a.txt", content}}),
       "uploads/file/docs/" + files::ContentDigest(content) + ".txt"},
      {"removed document is a directory", Post("/authdata/removefile/31", "{}", {{"token", AdminToken()}}),
       "uploads/file/contracts/old.pdf"},
      {"upload name too long", Upload("/authdata/uploads", {}, {{"upload", too_long, "x"}}), too_long},
  };
  const std::vector<std::string> installed = {dir_.path(), fs::canonical(dir_.path()).string(), work_.path(),
                                              fs::canonical(work_.path()).string()};
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what + ": " + f.answer.body.substr(0, 400));
    const json j = json::parse(f.answer.body, nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_NE(j.value("msg", ""), "ok");
    for (const std::string& dir : installed) EXPECT_EQ(f.answer.body.find(dir), std::string::npos) << dir;
    EXPECT_NE(f.answer.body.find(f.names), std::string::npos) << "the file is named below the program directory";
  }
}

// The working-directory upload replaces only what it stored itself.
TEST_F(StoredFiles, UploadsRefuseNamesTheyDidNotStore) {
  const std::string work = work_.path();
  fs::create_directories(work + "conf");
  test::WriteFile(work + "conf/app.ini", "[app]\nJwtSecret = keep\n");
  test::WriteFile(work + "rationd", "the executable");
  ::chmod((work + "rationd").c_str(), 0755);
  fs::create_directories(work + "logs");
  auto upload = [&](const std::string& name, const std::string& content) {
    return json::parse(Upload("/authdata/uploads", {}, {{"upload", name, content}}).body, nullptr, false);
  };
  for (const std::string name : {".htaccess", "conf", "rationd", "logs", "sub/../.profile", ".uploads-written"}) {
    SCOPED_TRACE(name);
    const json refused = upload(name, "replaced");
    EXPECT_EQ(refused["msg"], "导入对象失败") << refused;
    EXPECT_NE(refused["data"].get<std::string>().find(fs::path(name).filename().string()), std::string::npos)
        << "the refusal names what it refused: " << refused;
  }
  EXPECT_FALSE(fs::exists(work + ".htaccess"));
  EXPECT_FALSE(fs::exists(work + ".profile"));
  EXPECT_EQ(test::ReadFile(work + "conf/app.ini"), "[app]\nJwtSecret = keep\n");
  EXPECT_EQ(test::ReadFile(work + "rationd"), "the executable");
  EXPECT_TRUE(fs::is_directory(work + "logs"));

  // An ordinary new name is stored, and stored again over itself.
  EXPECT_EQ(upload("notes.txt", "first")["msg"], "ok");
  EXPECT_EQ(test::ReadFile(work + "notes.txt"), "first");
  EXPECT_EQ(upload("notes.txt", "second")["msg"], "ok");
  EXPECT_EQ(test::ReadFile(work + "notes.txt"), "second");
}

}  // namespace
}  // namespace rd::api
