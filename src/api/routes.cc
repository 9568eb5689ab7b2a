#include "api/routes.h"

#include "auth/guard.h"
#include "auth/login.h"
#include "common/process_log.h"

namespace rd::api {

Result<std::shared_ptr<const http::Router>> InitRouter(const host::Settings& settings, db::Engine& engine) {
  auto mode = http::ParseRunMode(settings.server.RunMode);
  if (!mode.ok()) return mode.status();
  auto router = std::make_shared<http::Router>(*mode);
  const std::string& base = settings.CurrentPath;

  router->StaticDir("/static", base + "dist/static");
  router->StaticFile("/", base + "dist/index.html");
  router->StaticFile("/favicon.ico", base + "dist/favicon.ico");
  router->StaticDir("/file", base + "uploads/file");
  router->StaticDir("/uploads", base + "uploads");

  auto tokens = std::make_shared<const auth::Tokens>(settings.app.JwtSecret, settings.app.JwtIssuer);
  auto login = std::make_shared<const auth::LoginService>(engine, tokens);
  const http::Guard token = auth::JWT(tokens);

  router->Post("/auth", [login](http::Context& c) { login->Auth(c); });
  router->Post("/authlogin", [login](http::Context& c) { login->AuthLogin(c); });
  router->Post("/manage/api/login", [login](http::Context& c) { login->Auth(c); });

  router->Get("/authdata/userinfo", [login](http::Context& c) { login->GetUserinfo(c); }, token);
  router->Post("/authdata/logout", [login](http::Context& c) { login->UserLogout(c); }, token);

  if (*mode == http::Mode::kDebug) {
    for (const auto& route : router->Describe()) PrintLine("[DEBUG] route " + route);
  }
  return std::shared_ptr<const http::Router>(std::move(router));
}

}  // namespace rd::api
