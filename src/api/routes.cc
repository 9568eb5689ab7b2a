/*
 * Sets up the HTTP side of the service: it derives the body-size limits from the settings and
 * binds URL paths to static folders, login handlers and data handlers. Handlers reach their state
 * through captured shared pointers, one to the login service and one to a Services object, so that
 * state lives as long as the router holds them. Data routes pass through either the token guard or
 * the open-statement guard before their handler runs. The finished table is handed out as a
 * pointer to const.
 */
#include "api/routes.h"

#include <algorithm>

#include "auth/guard.h"
#include "auth/login.h"
#include "api/access.h"
#include "api/diagnostics.h"
#include "api/exec_config.h"
#include "api/import_excel.h"
#include "api/reads.h"
#include "api/relations.h"
#include "api/services.h"
#include "api/trees.h"
#include "api/writes.h"
#include "common/process_log.h"

namespace rd::api {

// Turns configured sizes into usable limits; a size of 0 or less counts as not set and falls back
// to a default.
BodyLimits RouteBodyLimits(const host::Settings& settings) {
  BodyLimits limits;
  const int64_t configured = settings.server.JsonBodyLimit;
  limits.json = static_cast<std::size_t>(configured > 0 ? configured : host::Server{}.JsonBodyLimit);
  const int64_t file = settings.app.FileMaxSize;
  // The sign is tested before the cast: -1 gives the default, whereas casting it first would wrap
  // to a huge number and yield kMaxFileMaxSize. The margin is added after the cap, so a file of
  // the full size still has kFormMargin bytes for the form around it.
  limits.upload = (file <= 0 ? kDefaultFileMaxSize : std::min(static_cast<std::size_t>(file), kMaxFileMaxSize)) +
                  kFormMargin;
  // At least as large as both limits, so it cuts off neither kind of body early.
  limits.transport = std::max(limits.json, limits.upload);
  return limits;
}

Result<std::shared_ptr<const http::Router>> InitRouter(const host::Settings& settings, db::Engine& engine,
                                                       ids::IdWorker& ids) {
  auto mode = http::ParseRunMode(settings.server.RunMode);
  if (!mode.ok()) return mode.status();
  auto router = std::make_shared<http::Router>(*mode);
  const std::string& base = settings.CurrentPath;

  // The base path is joined without a separator, so it has to end in one: "/srv/app/" gives
  // "/srv/app/dist/static".
  router->StaticDir("/static", base + "dist/static");
  router->StaticFile("/", base + "dist/index.html");
  router->StaticFile("/favicon.ico", base + "dist/favicon.ico");
  router->StaticDir("/file", base + "uploads/file");
  router->StaticDir("/uploads", base + "uploads");

  // Shared by the login service and the token guard, so both work with the same secret and issuer.
  auto tokens = std::make_shared<const auth::Tokens>(settings.app.JwtSecret, settings.app.JwtIssuer);
  auto login = std::make_shared<const auth::LoginService>(
      engine, tokens, std::make_shared<auth::LoginThrottle>(settings.app.LoginFailLimit));
  const http::Guard token = auth::JWT(tokens);

  const BodyLimits limits = RouteBodyLimits(settings);
  router->SetBodyLimit(limits.json);

  router->Post("/auth", [login](http::Context& c) { login->Auth(c); });
  router->Post("/authlogin", [login](http::Context& c) { login->AuthLogin(c); });
  router->Post("/manage/api/login", [login](http::Context& c) { login->Auth(c); });

  // Services keeps references to the engine and the identifier generator, so both must outlive the
  // router.
  auto services = std::make_shared<Services>(engine, ids, settings.app.RelationDenyTables);
  // The routes without a token run only the statements opened to them.
  const http::Guard open = OpenStatements(settings.app.OpenSqlNames);
  auto with = [services](void (*handler)(Services&, http::Context&)) -> http::Handler {
    return [services, handler](http::Context& c) { handler(*services, c); };
  };
  // The label is captured as a bare pointer, so pass a string literal or other text that lives as
  // long as the router.
  auto get_data = [services](const char* label) {
    return [services, label](http::Context& c) { GetDataByName(*services, c, label); };
  };
  router->Post("/authdata/GetDataByName", get_data("GetDataByName"), token);
  router->Post("/authdata/GetDataBySqlIN", get_data("GetDataByName"), token);
  router->Post("/authdata/GetDataByNames", with(GetDataByNames), token);
  router->Post("/authdata/GetDataByNameForm", with(GetDataByNameForm), token);
  router->Post("/thi/GetDataByName", get_data("GetDataByName"), open);
  router->Post("/authdata/PostDataByName", with(PostDataByName), token);
  router->Post("/authdata/PostDataByNames", with(PostDataByNames), token);
  router->Post("/authdata/PostDataByNameForm", with(PostDataByNameForm), token);
  router->Post("/thi/PostDataByName", with(PostDataByName), open);
  router->Post("/customreport/PostDataByName", with(PostDataByName), open);
  router->Post("/authdata/GetRecuDataByName", with(GetRecuDataByName), token);
  router->Post("/authdata/rolemenus", with(GetRecuDataByName), token);
  router->Post("/authdata/ImportExcel", with(ImportExcel), token);
  // Replaces, for this path alone, the JSON limit set above for the router.
  router->LimitBody("/authdata/ImportExcel", limits.upload);
  router->Post("/authdata/ExecDataByConfig", with(ExecDataByConfig), token);
  const SaveDirs save_dirs{base, settings.app.FileSavePath, settings.app.ImageSavePath,
                           settings.app.ThumbnailSavePath};
  router->Post("/authdata/UpdateDataRelation", with(UpdateDataRelation), token);
  router->Post("/authdata/removeimage",
               [services, save_dirs](http::Context& c) { RemovePicByName(*services, save_dirs, c); }, token);
  router->Post("/authdata/removefile/:id",
               [services, save_dirs](http::Context& c) { RemoveFileByName(*services, save_dirs, c); }, token);
  router->Post("/authdata/testdata", with(TestData), token);
  router->Post("/authdata/Testpartitions", with(Testpartitions), token);

  router->Get("/authdata/userinfo", [login](http::Context& c) { login->GetUserinfo(c); }, token);
  router->Post("/authdata/logout", [login](http::Context& c) { login->UserLogout(c); }, token);
  // Handlers that need no database answer on the listener's threads.
  router->RunInline("/authdata/testdata");
  router->RunInline("/authdata/logout");

  // Runs after the last registration, so the printed list is complete.
  if (*mode == http::Mode::kDebug) {
    for (const auto& route : router->Describe()) PrintLine("[DEBUG] route " + route);
  }
  return std::shared_ptr<const http::Router>(std::move(router));
}

}  // namespace rd::api
