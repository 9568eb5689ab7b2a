/*
 * Turns a login code into an openid by one GET to the exchange service and gives the client the
 * outcome as JSON. From copies the settings into a WechatLogin; GetOpenID passes the "code"
 * parameter to SendWxAuthAPI, which sends the request and lets ReadOpenId judge the body. Failures
 * travel back as a Result status, whose message ends up in the "err" field.
 */
#include "auth/openid.h"

#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/envelope.h"
#include "json/parse.h"
#include "json/writer.h"

namespace rd::auth {

namespace {

void ErrorLine(const std::string& text) {
  const std::string line = text + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

WechatLogin WechatLogin::From(const host::Settings& settings) {
  WechatLogin login;
  const host::App& app = settings.app;
  login.app_id = app.WechatAppId;
  login.app_secret = app.WechatAppSecret;
  // An unset base takes the default that a fresh host::App carries, so that default is written in
  // one place only.
  login.api_base = app.WechatApiBase.empty() ? host::App{}.WechatApiBase : app.WechatApiBase;
  login.limits.connect = std::chrono::seconds(10);
  login.limits.total = std::chrono::seconds(10);
  // Zero or a negative setting leaves the default of ClientLimits in force; the test also keeps a
  // negative number from turning into a huge std::size_t.
  if (settings.server.PeerAnswerLimit > 0) {
    login.limits.max_answer_bytes = static_cast<std::size_t>(settings.server.PeerAnswerLimit);
  }
  return login;
}

namespace {

// The openid in the exchange service's answer, or why there is none.
Result<std::string> ReadOpenId(std::string_view body) {
  auto decoded = json::ParseChecked(body);
  if (!decoded.ok()) {
    const std::string text = "the answer " + decoded.status().message();
    ErrorLine("jscode2session answer could not be decoded: " + text);
    return Status::Error(text);
  }
  if (!decoded->is_object()) {
    const std::string text = "the answer is not a JSON object";
    ErrorLine("jscode2session answer could not be decoded: " + text);
    return Status::Error(text);
  }
  auto openid = decoded->find("openid");
  // A missing, non-string or empty openid counts as a failed exchange; "errmsg", when present,
  // then supplies the reason.
  if (openid != decoded->end() && openid->is_string() && !openid->get<std::string>().empty()) {
    return openid->get<std::string>();
  }
  // The answer is the peer's and may be large: a prefix of it is enough.
  const std::string shown = http::AnswerExcerpt(body) + "+";
  std::fputs(shown.c_str(), stdout);
  std::fflush(stdout);
  auto errmsg = decoded->find("errmsg");
  if (errmsg != decoded->end()) {
    return Status::Error(http::AnswerExcerpt(errmsg->is_string() ? errmsg->get<std::string>() : json::Dump(*errmsg)));
  }
  return Status::Error("openid为空");
}

}  // namespace

Result<std::string> WechatLogin::SendWxAuthAPI(const std::string& code) const {
  http::ClientRequest request;
  request.method = "GET";
  request.url = api_base + "/sns/jscode2session?appid=" + http::UrlEncode(app_id) +
                "&secret=" + http::UrlEncode(app_secret) + "&js_code=" + http::UrlEncode(code) +
                "&grant_type=authorization_code";
  std::size_t answer_bytes = 0;
  // The lambda's scope ends the answer's life before GiveBackAfterAnswer runs; only the result,
  // which owns its strings, and the body size outlive it. After a failed send the size stays 0.
  Result<std::string> openid = [&]() -> Result<std::string> {
    auto answer = http::Send(request, limits);
    if (!answer.ok()) {
      ErrorLine("jscode2session request failed: " + answer.status().message());
      return answer.status();
    }
    answer_bytes = answer->body.size();
    return ReadOpenId(answer->body);
  }();
  http::GiveBackAfterAnswer(answer_bytes);
  return openid;
}

void GetOpenID(const WechatLogin& login, http::Context& ctx) {
  auto openid = login.SendWxAuthAPI(ctx.Param("code"));
  if (openid.ok()) {
    http::Response(ctx, 200, 200, http::Json({{"openid", *openid}}));
  } else {
    http::Response(ctx, 200, 200, http::Json({{"err", "openid 获取失败 :" + openid.status().message()}}));
  }
}

}  // namespace rd::auth
