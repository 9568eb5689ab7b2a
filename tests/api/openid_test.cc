// The mini-program login against a fake exchange service on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/fixture.h"
#include "auth/openid.h"
#include "platform/fake_platform.h"

namespace rd::api {
namespace {

using nlohmann::json;
using test::FakeAnswer;

// Points the service's code exchange at a fake server in the test process, which both plays the
// answers and records the requests. A test sets an answer for the path, calls Exchange, and then
// compares the JSON the service returns or the query it sent. Failures of the exchange still come
// back with code 200 and msg "ok", and only data.err tells them apart.
class OpenId : public test::ApiFixture {
 protected:
  OpenId() {
    // The constructor runs before SetUp, so the settings are in place by then. exchange_ is a
    // member and already built when this body runs, which lets its base_url be read.
    settings_.app.WechatAppId = "wx0123456789abcdef";
    settings_.app.WechatAppSecret = "0123456789abcdef0123456789abcdef";
    settings_.app.WechatApiBase = exchange_.base_url();
  }
  // The code is part of the path, so callers must percent-encode it themselves. Text that can't be
  // parsed gives a discarded value instead of an exception.
  json Exchange(const std::string& code) {
    auto r = Post("/getopenid/" + code, "");
    return json::parse(r.body, nullptr, false);
  }
  test::FakePlatform exchange_;
};

TEST_F(OpenId, ExchangesTheCodeForTheOpenid) {
  const std::string path = "/sns/jscode2session";
  exchange_.Answer(path, FakeAnswer::Json(R"({"openid":"oABC123","session_key":"k"})"));
  EXPECT_EQ(Exchange("code1"), json::parse(R"({"code":200,"data":{"openid":"oABC123"},"msg":"ok"})"));
  auto sent = exchange_.Requests(path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query,
            "appid=wx0123456789abcdef&secret=0123456789abcdef0123456789abcdef&js_code=code1&grant_type=authorization_code");

  // A code holding & and = stays one query value.
  exchange_.Clear();
  Exchange("a%26grant_type%3Dx%3D1");
  sent = exchange_.Requests(path);
  ASSERT_EQ(sent.size(), 1u);
  // The service decodes the code from its own path and has to encode it again for the query.
  // Without that, the code would add a second grant_type.
  EXPECT_NE(sent[0].query.find("&js_code=a%26grant_type%3Dx%3D1&grant_type=authorization_code"), std::string::npos)
      << sent[0].query;

  struct Case {
    const char* name;
    FakeAnswer answer;
    const char* err;
  } cases[] = {
      {"refused code", FakeAnswer::Json(R"({"errcode":40163,"errmsg":"code been used"})"), "openid 获取失败 :code been used"},
      {"no openid, no errmsg", FakeAnswer::Json(R"({"errcode":0})"), "openid 获取失败 :openid为空"},
      {"empty openid", FakeAnswer::Json(R"({"openid":""})"), "openid 获取失败 :openid为空"},
  };
  for (const Case& c : cases) {
    exchange_.Answer(path, c.answer);
    EXPECT_EQ(Exchange("code2"), json({{"code", 200}, {"data", {{"err", c.err}}}, {"msg", "ok"}})) << c.name;
  }
  exchange_.Answer(path, FakeAnswer::Html(502));
  const json html = Exchange("code3");
  EXPECT_EQ(html["msg"], "ok");
  // rfind with position 0 matches only at the start, so this checks the prefix. The rest must
  // mention parsing, since the answer was HTML.
  EXPECT_EQ(html["data"]["err"].get<std::string>().rfind("openid 获取失败 :", 0), 0u) << html;
  EXPECT_NE(html["data"]["err"].get<std::string>().find("parse"), std::string::npos) << html;
}

class OpenIdBounds : public OpenId {
 protected:
  // This is 1,048,576 bytes, the "1 MB" of the expected messages. It is set after OpenId's
  // constructor and before SetUp.
  OpenIdBounds() { settings_.server.PeerAnswerLimit = 1 << 20; }
};

TEST_F(OpenIdBounds, AnswersBeyondTheBoundsFailClearlyAndTheServiceGoesOn) {
  const std::string path = "/sns/jscode2session";
  std::string deep;
  // Each level costs six bytes, five to open and one to close, so the text is 600,001 bytes. That
  // is below the size limit, and only the depth can cause the refusal.
  for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(100000, '}');
  const std::string large = R"({"openid":"oBIG","pad":")" + std::string(2 << 20, 'x') + "\"}";
  FakeAnswer unannounced = FakeAnswer::Json(large);
  // With no length announced the size shows only while reading, so this case expects another
  // message than the announced one.
  unannounced.unannounced = true;
  const std::string where = "GET " + exchange_.base_url() + path + ": ";
  const std::string bound = "1 MB, the limit of a peer's answer";
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string err;
  } cases[] = {
      {"over-deep", FakeAnswer::Json(deep), "the answer nests deeper than 512 levels"},
      {"oversized", FakeAnswer::Json(large),
       where + "the answer announces " + std::to_string(large.size()) + " bytes, more than " + bound},
      {"oversized, unannounced", unannounced, where + "the answer is larger than " + bound},
  };
  for (const Case& c : cases) {
    exchange_.Answer(path, c.answer);
    EXPECT_EQ(Exchange("code4"), json({{"code", 200}, {"data", {{"err", "openid 获取失败 :" + c.err}}}, {"msg", "ok"}}))
        << c.name;
  }

  // An answer without an openid is shown on standard output as a short
  // prefix only, and its errmsg answered as one.
  exchange_.Answer(path, FakeAnswer::Json(R"({"errmsg":")" + std::string(900000, 'e') + "\"}"));
  // At 900,000 characters the errmsg passes the size limit, so what is tested is the shortening,
  // both on standard output and in the answer.
  testing::internal::CaptureStdout();
  const json refused = Exchange("code5");
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_LT(shown.size(), 1000u);
  EXPECT_LT(refused["data"]["err"].get<std::string>().size(), 1000u);

  exchange_.Answer(path, FakeAnswer::Json(R"({"openid":"oABC123"})"));
  EXPECT_EQ(Exchange("code6"), json::parse(R"({"code":200,"data":{"openid":"oABC123"},"msg":"ok"})"))
      << "still serving";
}

// Calls the login directly, without the service. The secret is part of the request, so a failure
// message quoting the request could reveal it; the word SECRET at its start makes that easy to
// find.
TEST(WechatLogin, SilentOrUnreachableServiceFailsWithoutTheSecret) {
  test::FakePlatform exchange;
  exchange.Answer("/sns/jscode2session", FakeAnswer::Silence());
  auth::WechatLogin login;
  login.app_id = "wx0123456789abcdef";
  login.app_secret = "SECRET0123456789abcdef0123456789";
  login.api_base = exchange.base_url();
  // Keeps the silent case short: the fake never answers, so only this limit ends the wait.
  login.limits.total = std::chrono::milliseconds(500);
  auto silent = login.SendWxAuthAPI("c");
  ASSERT_FALSE(silent.ok());
  EXPECT_NE(silent.status().message().find("timed out"), std::string::npos) << silent.status().message();
  login.api_base = "http://127.0.0.1:1";
  auto refused = login.SendWxAuthAPI("c");
  ASSERT_FALSE(refused.ok());
  for (const auto& failure : {silent, refused}) {
    EXPECT_EQ(failure.status().message().find("SECRET"), std::string::npos) << failure.status().message();
  }
}

}  // namespace
}  // namespace rd::api
