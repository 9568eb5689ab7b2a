/*
 * Pins down what a client sees from the HTTP layer: which route answers, the cross-origin headers,
 * the access log line and the exact bytes of the JSON envelopes. Most tests stay in the process:
 * Call feeds a hand-made request to Router::Serve and returns the context, whose reply and store
 * are then inspected, and the envelope tests write straight into a fresh Context. The last test
 * starts a real listener to show that a throwing handler costs only its own request.
 */
#include "http/router.h"

#include <ctime>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "http/envelope.h"
#include "http/server.h"
#include "support/support.h"

namespace rd::http {
namespace {

// Works without a socket, so nothing is decoded and no query is split off; the path is matched as
// given. The context is returned whole because tests read the store as well as the reply.
Context Call(const Router& router, std::string method, std::string path,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.target = r.path;
  r.headers = std::move(headers);
  r.remote = "127.0.0.1";
  Context ctx(std::move(r));
  router.Serve(ctx);
  return ctx;
}

// A handler that answers the route name and its parameters.
Handler Echo(std::string name) {
  // The name is captured by copy, since the handler outlives this call.
  return [name](Context& c) {
    std::string body = name;
    for (const auto& [k, v] : c.params()) body += " " + k + "=" + v;
    c.Write(200, "text/plain", body);
  };
}

// A ":" parameter takes exactly one segment that is not empty, while "*any" takes the rest of the
// path with its leading slash, so /swagger/a/b gives any=/a/b. A known path with the wrong method
// is a plain 404, and an empty path is served as "/".
TEST(Router, Matching) {
  Router router;
  router.Post("/auth", Echo("auth"));
  router.Post("/authdata/upload/:id/:name", Echo("upload"));
  router.Handle({"GET", "POST"}, "/comm/:id/:x/:y/", Echo("comm"));
  router.Get("/swagger/*any", Echo("swagger"));
  router.Get("/", Echo("root"));
  struct {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"POST", "/auth", 200, "auth"},
      {"GET", "/auth", 404, "404 page not found"},
      {"POST", "/Auth", 404, "404 page not found"},  // paths are case-sensitive
      {"POST", "/authdata/upload/7/a b.png", 200, "upload id=7 name=a b.png"},
      {"POST", "/authdata/upload/7", 404, "404 page not found"},
      {"POST", "/authdata/upload//x", 404, "404 page not found"},  // parameters are not empty
      {"GET", "/comm/1/2/3/", 200, "comm id=1 x=2 y=3"},
      {"GET", "/swagger/index.html", 200, "swagger any=/index.html"},
      {"GET", "/swagger/a/b", 200, "swagger any=/a/b"},
      {"GET", "/nothing", 404, "404 page not found"},
      {"GET", "/", 200, "root"},
      {"GET", "", 200, "root"},
  };
  for (const auto& c : cases) {
    Context ctx = Call(router, c.method, c.path);
    EXPECT_EQ(ctx.reply().status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(ctx.reply().body, c.body) << c.method << " " << c.path;
  }
  // A missing or extra trailing slash is redirected.
  Context slash = Call(router, "POST", "/auth/");
  // 307 makes the client repeat the same method and body, which a POST needs; a GET gets the
  // permanent 301.
  EXPECT_EQ(slash.reply().status, 307);
  EXPECT_EQ(slash.reply().Header("Location"), "/auth");
  Context no_slash = Call(router, "GET", "/comm/1/2/3");
  EXPECT_EQ(no_slash.reply().status, 301);
  EXPECT_EQ(no_slash.reply().Header("Location"), "/comm/1/2/3/");
}

TEST(Router, CorsAndGuardOrder) {
  Router router;
  int guard_calls = 0;
  // The guard runs before the handler and lets it go on by returning true. What it puts in the
  // store stays readable afterwards.
  router.Post("/authdata/x", Echo("x"), [&](Context& c) {
    ++guard_calls;
    c.store()["jwt_username"] = "admin";
    return true;
  });
  const std::vector<std::pair<std::string, std::string>> origin = {{"Origin", "http://farm.example"}};

  // The route is registered for POST only, yet OPTIONS gets 200: preflights are answered ahead of
  // the method match.
  Context preflight = Call(router, "OPTIONS", "/authdata/x", origin);
  EXPECT_EQ(preflight.reply().status, 200);
  // The body is a JSON string, so its quotes are part of the bytes.
  EXPECT_EQ(preflight.reply().body, "\"Options Request!\"");
  EXPECT_EQ(guard_calls, 0) << "a preflight never reaches the guard";
  EXPECT_EQ(preflight.reply().Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight.reply().Header("Access-Control-Allow-Methods"), "POST, GET, OPTIONS, PUT, DELETE, UPDATE");
  // The two blanks after "id," are part of the expected header text.
  EXPECT_NE(preflight.reply().Header("Access-Control-Allow-Headers").find("id,  Token, name"), std::string::npos);
  EXPECT_NE(preflight.reply().Header("Access-Control-Allow-Headers").find("Accept-Language,DNT"), std::string::npos);
  // "Content-Length," is 15 characters long, so this compares just the first name in the list.
  EXPECT_EQ(preflight.reply().Header("Access-Control-Expose-Headers").substr(0, 15), "Content-Length,");
  EXPECT_EQ(preflight.reply().Header("Access-Control-Max-Age"), "172800");
  EXPECT_EQ(preflight.reply().Header("Access-Control-Allow-Credentials"), "false");
  EXPECT_EQ(preflight.store().at("content-type"), "application/json");

  // OPTIONS gets 200 even on a path with no route, but without an Origin header there are no
  // cross-origin headers.
  Context bare_preflight = Call(router, "OPTIONS", "/anything");
  EXPECT_EQ(bare_preflight.reply().status, 200);
  EXPECT_TRUE(bare_preflight.reply().Header("Access-Control-Allow-Origin").empty());

  Context normal = Call(router, "POST", "/authdata/x", origin);
  EXPECT_EQ(normal.reply().body, "x");
  EXPECT_EQ(normal.reply().Header("Access-Control-Max-Age"), "172800");
  EXPECT_EQ(normal.store().at("jwt_username"), "admin");

  Context no_origin = Call(router, "POST", "/authdata/x");
  EXPECT_TRUE(no_origin.reply().headers.empty() ||
              no_origin.reply().Header("Access-Control-Allow-Origin").empty());
  // The content-type entry is stored only along with the cross-origin headers, so it is absent
  // here too.
  EXPECT_FALSE(no_origin.store().count("content-type"));
}

TEST(Router, AccessLineLayout) {
  // The line shows local time, so the expected stamp is made from the same moment with localtime_r
  // and the test holds in any time zone.
  const time_t now = 1765800000;
  struct tm local;
  ::localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d - %H:%M:%S", &local);
  const struct {
    int status;
    std::chrono::nanoseconds took;
    const char* remote;
    const char* method;
    // Columns are padded to a least width and never cut: status 3, milliseconds 10 with three
    // decimals, remote 15, method 7. The long IPv6 address and PROPFIND therefore push the rest to
    // the right. Times are rounded: 1500 ns is 0.0015 ms and prints as 0.002ms.
    const char* expected;  // after the time stamp
  } cases[] = {
      {200, std::chrono::microseconds(1234), "127.0.0.1", "POST", " | 200 |      1.234ms |       127.0.0.1 | POST    \"/p\""},
      {404, std::chrono::nanoseconds(999'999'400), "10.0.0.1", "GET", " | 404 |    999.999ms |        10.0.0.1 | GET     \"/p\""},
      {99, std::chrono::nanoseconds(1'500), "::1", "OPTIONS", " |  99 |      0.002ms |             ::1 | OPTIONS \"/p\""},
      {503, std::chrono::seconds(12345678), "2001:db8:aaaa:bbbb::1", "PROPFIND",
       " | 503 | 12345678000.000ms | 2001:db8:aaaa:bbbb::1 | PROPFIND \"/p\""},
      {500, std::chrono::nanoseconds(0), "", "", " | 500 |      0.000ms |                 |         \"/p\""},
  };
  for (const auto& c : cases) {
    std::string line;
    AppendAccessLine(line, now, c.status, c.took, c.remote, c.method, "/p");
    EXPECT_EQ(line, std::string("[HTTP] ") + stamp + c.expected);
  }
}

TEST(Router, RunModes) {
  // A missing RunMode arrives as an empty string and means debug; an unknown word is an error that
  // repeats the word.
  EXPECT_EQ(*ParseRunMode(""), Mode::kDebug);
  EXPECT_EQ(*ParseRunMode("debug"), Mode::kDebug);
  EXPECT_EQ(*ParseRunMode("release"), Mode::kRelease);
  EXPECT_EQ(*ParseRunMode("test"), Mode::kTest);
  auto bad = ParseRunMode("production");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.status().message().find("production"), std::string::npos);
}

// The "code" in the body is the HTTP status; the second number only selects "msg". So 200 with 500
// gives "code":200 and "msg":"fail", the text for a number without an entry. In data, keys are
// sorted, 3.0 is written as 3, and "<", "&" and ">" are escaped.
TEST(Envelope, ExactBytes) {
  struct {
    int http, code;
    Payload data;
    const char* body;
  } cases[] = {
      {200, 500, Text("x"), R"({"code":200,"data":"x","msg":"fail"})"},
      {500, 20003, Null(), R"({"code":500,"data":null,"msg":"Token生成失败"})"},
      {200, 12345, Json({{"b", 1.5}, {"a", "<&>"}, {"n", 3.0}}),
       R"({"code":200,"data":{"a":"\u003c\u0026\u003e","b":1.5,"n":3},"msg":"fail"})"},
      {200, 200, Json({{"token", "t"}}), R"({"code":200,"data":{"token":"t"},"msg":"ok"})"},
  };
  for (const auto& c : cases) {
    Context ctx(Request{});
    Response(ctx, c.http, c.code, c.data);
    EXPECT_EQ(ctx.reply().status, c.http);
    EXPECT_EQ(ctx.reply().body, c.body);
    EXPECT_EQ(ctx.reply().Header("Content-Type"), "application/json; charset=utf-8");
  }
  Context eq(Request{});
  // This form has its own field names. The text again comes from the second number, 500, and the
  // argument 1 appears as errorNo.
  ResponseEq(eq, 200, 500, 1, Text("e"));
  EXPECT_EQ(eq.reply().body, R"({"code":200,"errorNo":1,"message":"fail","results":"e","success":1})");

  // A status sent first stays; the envelope follows it.
  Context refused(Request{});
  refused.AbortWithStatus(400);
  Response(refused, 200, 20004, Text("用户名或密码错误"));
  // Only the status line keeps the 400; the body still carries the 200 passed to Response.
  EXPECT_EQ(refused.reply().status, 400);
  EXPECT_EQ(refused.reply().body, R"({"code":200,"data":"用户名或密码错误","msg":"Token错误"})");

  EXPECT_EQ(GetMsg(400), "请求参数错误");
  EXPECT_EQ(GetMsg(10010), "导入对象失败");
  EXPECT_EQ(GetMsg(7), "fail");

  Context errors(Request{});
  // Entries of an error list keep the field order shown, from Message to LimitValue, and are not
  // sorted by key as other data is. Empty fields are written out too.
  Response(errors, 500, 10006, Errors({{"最长为100字符", "username", "username", "", "", "abc", 100}}));
  EXPECT_EQ(errors.reply().body,
            R"({"code":500,"data":[{"Message":"最长为100字符","Key":"username","Name":"username",)"
            R"("Field":"","Tmpl":"","Value":"abc","LimitValue":100}],"msg":"新增对象失败"})");
}

TEST(Router, FaultRecoveryOverHttp) {
  auto router = std::make_shared<Router>();
  router->Get("/boom", [](Context&) { throw std::runtime_error("handler fault"); });
  router->Get("/ok", Echo("ok"));
  ListenerOptions o;
  o.http_port = test::FreePort();
  o.threads = 2;
  Server server;
  // Serve blocks until Shutdown, so it needs a thread of its own; the requests must wait until the
  // port accepts connections.
  std::thread serve([&] { server.Serve(o, HandlerFor(router)); });
  ASSERT_TRUE(test::WaitForPort(o.http_port, std::chrono::seconds(5)));
  EXPECT_EQ(test::Http(o.http_port, "GET", "/boom").status, 500);
  // The query is cut off before matching, so "/ok?x=1" finds "/ok". An answer here also shows that
  // the server outlived the exception.
  auto ok = test::Http(o.http_port, "GET", "/ok?x=1");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
  // %6F is the letter "o".
  auto head = test::Http(o.http_port, "GET", "/%6Fk");  // percent-decoded before matching
  EXPECT_EQ(head.body, "ok");
  // Has to come before join: it is what makes Serve return and lets the thread end.
  server.Shutdown(std::chrono::seconds(1));
  serve.join();
}

}  // namespace
}  // namespace rd::http
