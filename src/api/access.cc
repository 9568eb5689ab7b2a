#include "api/access.h"

#include <algorithm>
#include <memory>

#include "api/request.h"
#include "auth/guard.h"
#include "auth/token.h"
#include "common/strings.h"

namespace rd::api {

NameDenyList::NameDenyList(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string bare = Bare(name);
    if (!bare.empty()) names_.push_back(std::move(bare));
  }
}

std::string NameDenyList::Bare(std::string_view name) {
  std::string text;
  for (char c : TrimSpace(name)) {
    if (c != '`') text.push_back(c);
  }
  const size_t dot = text.rfind('.');
  if (dot != std::string::npos) text.erase(0, dot + 1);
  return AsciiLower(TrimSpace(text));
}

bool NameDenyList::Denies(std::string_view name) const {
  const std::string bare = Bare(name);
  return std::find(names_.begin(), names_.end(), bare) != names_.end();
}

http::Guard OpenStatements(std::vector<std::string> open_names) {
  auto names = std::make_shared<const std::vector<std::string>>(std::move(open_names));
  return [names](http::Context& ctx) {
    const std::string name = MemberText(ParseBody(ctx.request().body), "name");
    if (!name.empty() && std::find(names->begin(), names->end(), name) != names->end()) return true;
    auth::RefuseLogin(ctx, auth::kTokenMissing);
    return false;
  };
}

}  // namespace rd::api
