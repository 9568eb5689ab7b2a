// The token guard in front of the "/authdata" routes: reads the header
// "token", and either stores the token's user name under "jwt_username"
// (and "1" under "jwt_terminal" for a terminal's token) and lets the
// request through, or answers HTTP 200 with
// {"code":<400|20001|20002>,"data":null,"msg":"登录超时"}.
#pragma once

#include <memory>

#include "auth/token.h"
#include "http/router.h"

namespace rd::auth {

http::Guard JWT(std::shared_ptr<const Tokens> tokens);

// The guard's refusal: HTTP 200 with {"code":<code>,"data":null,"msg":"登录超时"}.
void RefuseLogin(http::Context& ctx, int code);

}  // namespace rd::auth
