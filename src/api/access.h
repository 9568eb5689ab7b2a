// What a request may reach besides what the token guard decides: the
// statements the routes without a token may run, and the tables that
// requests naming tables themselves may not touch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"

namespace rd::api {

// A list of table (or data source) names closed to requests. A name is
// compared without regard to ASCII letter case, to `...` quoting and to a
// schema prefix ("Farm.`User`" matches "user"); empty entries are ignored.
class NameDenyList {
 public:
  explicit NameDenyList(const std::vector<std::string>& names);
  bool Denies(std::string_view name) const;

  // The bare, lower-cased table name of `name`: quotes removed and what
  // precedes the last "." dropped.
  static std::string Bare(std::string_view name);

 private:
  std::vector<std::string> names_;  // bare
};

// The guard of the routes outside the token guard that run named
// statements: only a request whose "name" is one of `open_names` (exactly,
// byte for byte) passes; any other is answered exactly as a guarded route
// answers a missing token (HTTP 200, {"code":400,"data":null,"msg":"登录超时"})
// and runs nothing.
http::Guard OpenStatements(std::vector<std::string> open_names);

}  // namespace rd::api
