// Logins, the guard and the static mounts over real HTTP against the real
// database with the demo data.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "api/fixture.h"

namespace rd::api {
namespace {

using nlohmann::json;

// Adds users and files to what ApiFixture sets up, then checks what the service answers to real
// requests for password login, device login, the token guard and static files. SetUp must finish
// first, because the tests rely on its rows and on files under dir_. The token from a login opens
// the guarded routes, and device logins are also judged by the emprecord rows they leave behind.
// Many refusals here travel with HTTP status 200, so the tests compare the body as well as the
// status.
class Service : public test::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    // A skip or a fatal failure inside the base SetUp returns only from that function, so it has
    // to be checked here before db_ and dir_ are used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Each row serves a login case: user 2 is disabled, user 3 belongs to pasture 2000 instead of
    // 1000, and user 4 carries the name D001, which the device login matches to a driver code.
    db_->Exec("INSERT INTO user (id, pastureid, username, password, enable, roleid) VALUES "
              "(2, 1000, 'off', MD5('pw'), 0, 1), (3, 2000, 'elsewhere', MD5('pw'), 1, 1), "
              "(4, 1000, 'D001', MD5('pw'), 1, 1)");
    test::WriteFile(dir_.path() + "dist/static/app.js", "console.log(1)");
    test::WriteFile(dir_.path() + "dist/console.json", R"({"statements":{}})");
    test::WriteFile(dir_.path() + "uploads/file/a.txt", "0123456789");
    // This lies beside dist and uploads, outside both, so StaticMounts can tell by its text
    // whether a path climbed out of a mount.
    test::WriteFile(dir_.path() + "secret.txt", "not for the web");
  }

  // The count arrives as text and is converted. A failed query gives -1, which no real count can
  // be.
  int64_t EmpRecords() {
    auto r = db_->engine().executor().Query("SELECT COUNT(*) FROM emprecord", {});
    return r.ok() ? std::stoll(std::get<db::Text>(r->rows[0][0]).bytes) : -1;
  }
};

// Each body goes to both login paths, which must answer alike. A wrong password, a disabled user
// and an empty name get the same answer, so the reply doesn't tell which it was. A typein of the
// wrong type expects status 400 although the body still carries a token.
TEST_F(Service, PasswordLogin) {
  struct {
    const char* name;
    std::string body;
    int status;
    std::string expect;  // the answer body, or its start when ending in "*"
  } cases[] = {
      {"wrong password", R"({"username":"admin","password":"nope"})", 200,
       R"({"code":200,"data":"用户名或密码错误","msg":"Token错误"})"},
      {"disabled user", R"({"username":"off","password":"pw"})", 200,
       R"({"code":200,"data":"用户名或密码错误","msg":"Token错误"})"},
      {"empty user name", R"({"username":"","password":"admin123"})", 200,
       R"({"code":200,"data":"用户名或密码错误","msg":"Token错误"})"},
      {"unreadable body", "{not json", 400, R"({"code":200,"data":"用户名或密码错误","msg":"Token错误"})"},
      {"wrong member type", R"({"username":"admin","password":"admin123","typein":"x"})", 400,
       R"({"code":200,"data":{"token":*)"},
      {"101 characters", json{{"username", std::string(101, 'u')}, {"password", "x"}}.dump(), 500,
       R"({"code":500,"data":[{"Message":"最长为100字符","Key":"username","Name":"username",*)"},
      {"100 Chinese characters are fine", json{{"username", [] {
                                                  std::string s;
                                                  // Each of these characters takes three bytes in
                                                  // UTF-8, so the name is 300 bytes long but 100
                                                  // characters. The case passes only if the limit of
                                                  // 100 counts characters.
                                                  for (int i = 0; i < 100; ++i) s += "牛";
                                                  return s;
                                                }()},
                                               {"password", "x"}}.dump(),
       200, R"({"code":200,"data":"用户名或密码错误","msg":"Token错误"})"},
      {"right password", R"({"username":"admin","password":"admin123"})", 200, R"({"code":200,"data":{"token":*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/auth", "/manage/api/login"}) {
      auto r = Post(path, c.body);
      EXPECT_EQ(r.status, c.status) << r.body;
      // A token differs from login to login, so only the text before the star is compared. For the
      // token cases that is the first 28 characters of the body.
      if (c.expect.back() == '*') {
        EXPECT_EQ(r.body.substr(0, c.expect.size() - 1), c.expect.substr(0, c.expect.size() - 1)) << r.body;
      } else {
        EXPECT_EQ(r.body, c.expect);
      }
    }
  }
  // With both members too long, the answer lists one entry for each, username first and password
  // second.
  auto too_long = json::parse(Post("/auth", json{{"username", std::string(101, 'u')}, {"password", std::string(101, 'p')}}.dump()).body);
  ASSERT_EQ(too_long["data"].size(), 2u);
  EXPECT_EQ(too_long["data"][1]["Key"], "password");
  EXPECT_EQ(too_long["data"][1]["Value"], "") << "a password is never sent back";
}

// Follows one token from login through use and logout. The refusals differ in their body code: 400
// when no token is sent, 20001 when the token has been altered.
TEST_F(Service, TokenOpensTheGuardedRoutes) {
  const std::string token = Login("admin", "admin123");
  ASSERT_FALSE(token.empty());
  auto info = Get("/authdata/userinfo", {{"token", token}});
  ASSERT_EQ(info.status, 200);
  json j = json::parse(info.body);
  EXPECT_EQ(j["code"], 200);
  EXPECT_EQ(j["data"]["username"], "admin");
  EXPECT_EQ(j["data"]["id"], 1);
  // The user record is answered without its password member, not even an empty one.
  EXPECT_FALSE(j["data"].contains("password"));
  EXPECT_EQ(j["data"]["role"], json::parse(R"([{"id":1,"name":"管理员"}])"));

  auto refused = Get("/authdata/userinfo");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, R"({"code":400,"data":null,"msg":"登录超时"})");
  EXPECT_EQ(Get("/authdata/userinfo", {{"token", token + "x"}}).body,
            R"({"code":20001,"data":null,"msg":"登录超时"})");

  auto out = Post("/authdata/logout", "", {{"token", token}});
  EXPECT_EQ(out.body, R"({"code":200,"data":{"avatar":"","introduction":"","name":""},"msg":"ok"})");
  EXPECT_EQ(Get("/authdata/userinfo", {{"token", token}}).status, 200) << "the token still works";
  EXPECT_NE(Get("/authdata/userinfo", {{"token", token}}).body.find("\"username\":\"admin\""), std::string::npos);

  // A preflight to a guarded route is answered without a token.
  auto preflight = test::Http(port(), "OPTIONS", "/authdata/GetDataByName", {{"Origin", "http://x"}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "\"Options Request!\"");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "*");
}

// No case sends a password: the terminal's imei and the user name decide. The user must be enabled
// and of the terminal's pasture, or the answer is that the user doesn't exist.
TEST_F(Service, DeviceLogin) {
  struct {
    const char* name;
    json body;
    int status;
    std::string data;  // "" for a token
    int64_t records_added;
  } cases[] = {
      {"unknown terminal", {{"username", "admin"}, {"imei", "999"}, {"typein", 1}}, 500, "TMR设备不存在", 0},
      {"user of another pasture", {{"username", "elsewhere"}, {"imei", "860000000000001"}}, 500, "用户不存在", 0},
      {"disabled user", {{"username", "off"}, {"imei", "860000000000001"}}, 500, "用户不存在", 0},
      {"no driver of that code", {{"username", "admin"}, {"imei", "860000000000001"}, {"typein", 1}}, 200, "", 0},
      {"driver present", {{"username", "D001"}, {"imei", "860000000000001"}, {"typein", 2}}, 200, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting before and after each request ties a new emprecord row to the case that caused it.
    const int64_t before = EmpRecords();
    auto r = Post("/authlogin", c.body.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    json j = json::parse(r.body, nullptr, false);
    if (c.data.empty()) {
      EXPECT_TRUE(j["data"]["token"].is_string()) << r.body;
    } else {
      EXPECT_EQ(j["data"], c.data) << r.body;
      EXPECT_EQ(j["msg"], "Token鉴权失败");
    }
    EXPECT_EQ(EmpRecords() - before, c.records_added);
  }
  // Only the "driver present" case adds a row, so exactly one is expected. Column 3 is empcode,
  // and column 5 is TYPE, which holds the 2 sent as typein.
  auto rec = db_->engine().executor().Query("SELECT pastureid, imei, empid, empcode, empname, `TYPE` FROM emprecord", {});
  ASSERT_TRUE(rec.ok());
  ASSERT_EQ(rec->rows.size(), 1u);
  EXPECT_EQ(std::get<db::Text>(rec->rows[0][3]).bytes, "D001");
  EXPECT_EQ(std::get<db::Text>(rec->rows[0][5]).bytes, "2");
}

TEST_F(Service, StaticMounts) {
  auto home = Get("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<html>home</html>");
  EXPECT_EQ(home.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Get("/static/app.js").body, "console.log(1)");
  auto settings = Get("/console.json");
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(settings.body, R"({"statements":{}})");
  EXPECT_EQ(settings.Header("Content-Type"), "application/json; charset=utf-8");

  // Both ends of a byte range are included, so 2-4 of the ten bytes gives three: "234". A range
  // starting at 20 lies past the end and gets 416.
  auto part = Get("/file/a.txt", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "234");
  EXPECT_EQ(part.Header("Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(Get("/file/a.txt", {{"Range", "bytes=20-"}}).status, 416);
  // The same file is reachable under /file and under /uploads/file.
  auto whole = Get("/uploads/file/a.txt");
  EXPECT_EQ(whole.body, "0123456789");
  // The validators are taken from the full answer just received, so the file counts as unchanged
  // and 304 is due.
  EXPECT_EQ(Get("/uploads/file/a.txt", {{"If-None-Match", whole.Header("ETag")}}).status, 304);
  EXPECT_EQ(Get("/uploads/file/a.txt", {{"If-Modified-Since", whole.Header("Last-Modified")}}).status, 304);
  // HEAD announces the length of the file, 10, but sends no body.
  auto head = test::Http(port(), "HEAD", "/uploads/file/a.txt");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "10");
  EXPECT_EQ(head.body, "");

  // The list climbs out with plain dots, with encoded dots, slashes and backslash, and through the
  // /static mount. It also asks for a directory with and without the trailing slash, which must
  // not be answered with 200 either.
  for (const char* path : {"/uploads/../secret.txt", "/uploads/%2e%2e/secret.txt", "/uploads/file/..%2f..%2fsecret.txt",
                           "/uploads/..%5csecret.txt", "/uploads/file", "/uploads/file/", "/static/../../secret.txt"}) {
    auto r = Get(path);
    EXPECT_NE(r.status, 200) << path;
    EXPECT_EQ(r.body.find("not for the web"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace rd::api
