/*
 * Turns the token header into an admission: the guard stores the admitted name in the context for
 * later handlers, or writes the refusal itself and returns false.
 */
#include "auth/guard.h"

#include "http/envelope.h"
#include "json/writer.h"

namespace rd::auth {

http::Guard JWT(std::shared_ptr<const Tokens> tokens) {
  return [tokens = std::move(tokens)](http::Context& ctx) {
    const std::string_view token = ctx.request().Header("token");
    // Stays the refusal code when the header is empty, so Admit only sees non-empty tokens.
    Tokens::Admission admitted{kTokenMissing, ""};
    if (!token.empty()) admitted = tokens->Admit(token);
    if (admitted.code == kTokenOk) {
      ctx.store()["jwt_username"] = std::move(admitted.username);
      if (admitted.terminal) ctx.store()["jwt_terminal"] = "1";
      return true;
    }
    RefuseLogin(ctx, admitted.code);
    return false;
  };
}

void RefuseLogin(http::Context& ctx, int code) {
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("code");
  w.Int(code);
  w.Key("data");
  w.Null();
  w.Key("msg");
  w.String("登录超时");
  w.EndObject();
  ctx.Write(200, http::kJsonContentType, std::move(body));
}

}  // namespace rd::auth
