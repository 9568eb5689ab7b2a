#include "auth/openid.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "http/envelope.h"
#include "json/writer.h"

namespace rd::auth {

namespace {

void ErrorLine(const std::string& text) {
  const std::string line = text + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

WechatLogin WechatLogin::From(const host::App& app) {
  WechatLogin login;
  login.app_id = app.WechatAppId;
  login.app_secret = app.WechatAppSecret;
  login.api_base = app.WechatApiBase.empty() ? host::App{}.WechatApiBase : app.WechatApiBase;
  login.limits.connect = std::chrono::seconds(10);
  login.limits.total = std::chrono::seconds(10);
  return login;
}

Result<std::string> WechatLogin::SendWxAuthAPI(const std::string& code) const {
  http::ClientRequest request;
  request.method = "GET";
  request.url = api_base + "/sns/jscode2session?appid=" + http::UrlEncode(app_id) +
                "&secret=" + http::UrlEncode(app_secret) + "&js_code=" + http::UrlEncode(code) +
                "&grant_type=authorization_code";
  auto answer = http::Send(request, limits);
  if (!answer.ok()) {
    ErrorLine("jscode2session request failed: " + answer.status().message());
    return answer.status();
  }
  nlohmann::json decoded;
  try {
    decoded = nlohmann::json::parse(answer->body);
  } catch (const nlohmann::json::exception& e) {
    ErrorLine(std::string("jscode2session answer could not be decoded: ") + e.what());
    return Status::Error(e.what());
  }
  if (!decoded.is_object()) {
    const std::string text = "the answer is not a JSON object";
    ErrorLine("jscode2session answer could not be decoded: " + text);
    return Status::Error(text);
  }
  auto openid = decoded.find("openid");
  if (openid != decoded.end() && openid->is_string() && !openid->get<std::string>().empty()) {
    return openid->get<std::string>();
  }
  const std::string shown = json::Dump(decoded) + "+";
  std::fputs(shown.c_str(), stdout);
  std::fflush(stdout);
  auto errmsg = decoded.find("errmsg");
  if (errmsg != decoded.end()) {
    return Status::Error(errmsg->is_string() ? errmsg->get<std::string>() : json::Dump(*errmsg));
  }
  return Status::Error("openid为空");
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
