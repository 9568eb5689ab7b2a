// The mini-program login: a one-time login code exchanged at the exchange
// service's /sns/jscode2session for the user's openid. Nothing of the
// exchange is kept, and the app secret is never logged or answered. The
// service's answer is bounded: [server] PeerAnswerLimit bytes, and the
// bounded parser's nesting and values; beyond them the exchange fails.
#pragma once

#include <string>

#include "common/status.h"
#include "host/settings.h"
#include "http/client.h"
#include "http/context.h"

namespace rd::auth {

struct WechatLogin {
  std::string app_id;
  std::string app_secret;
  std::string api_base;  // "https://api.weixin.qq.com"
  http::ClientLimits limits;  // 10 s in all by default

  static WechatLogin From(const host::Settings& settings);

  // GET <api_base>/sns/jscode2session?appid=..&secret=..&js_code=..&grant_type=authorization_code,
  // each value URL-encoded. The openid, or the failure: the transport
  // error (an answer larger than the limit included), the decoding error
  // ("the answer nests deeper than 512 levels", "the answer is not JSON:
  // ..."), the service's "errmsg", or "openid为空".
  Result<std::string> SendWxAuthAPI(const std::string& code) const;
};

// POST /getopenid/:code: {"openid": ...} or {"err": "openid 获取失败 :" + failure},
// result code 200 either way.
void GetOpenID(const WechatLogin& login, http::Context& ctx);

}  // namespace rd::auth
