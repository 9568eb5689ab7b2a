#include "app/routes.h"

#include <algorithm>
#include <thread>

#include "auth/guard.h"
#include "auth/login.h"
#include "auth/openid.h"
#include "api/access.h"
#include "app/apidoc.h"
#include "api/diagnostics.h"
#include "api/exec_config.h"
#include "api/import_excel.h"
#include "api/reads.h"
#include "api/relations.h"
#include "api/services.h"
#include "api/trees.h"
#include "api/writes.h"
#include "charts/charts.h"
#include "files/downloads.h"
#include "nutrition/judgement.h"
#include "ops/ops.h"
#include "platform/pull.h"
#include "positioning/positioning.h"
#include "upkeep/upkeep.h"
#include "reports/reports.h"
#include "files/uploads.h"
#include "http/envelope.h"
#include "http/static_files.h"
#include "common/process_log.h"
#include "json/writer.h"

namespace rd::app {

// The table wires the data API's handlers by their own names.
using namespace api;

BodyLimits RouteBodyLimits(const host::Settings& settings) {
  BodyLimits limits;
  const int64_t configured = settings.server.JsonBodyLimit;
  limits.json = static_cast<std::size_t>(configured > 0 ? configured : host::Server{}.JsonBodyLimit);
  const files::FileConfig files = files::ConfigFrom(settings);
  limits.upload = static_cast<std::size_t>(files.file_max_size) + kFormMargin;
  limits.image = static_cast<std::size_t>(files.image_max_size) + kFormMargin;
  limits.transport = std::max({limits.json, limits.upload, limits.image});
  return limits;
}

Result<std::shared_ptr<const http::Router>> InitRouter(const host::Settings& settings, db::Engine& engine,
                                                       ids::IdWorker& ids) {
  auto mode = http::ParseRunMode(settings.server.RunMode);
  if (!mode.ok()) return mode.status();
  auto router = std::make_shared<http::Router>(*mode);
  const std::string& base = settings.CurrentPath;
  if (settings.server.Metrics) router->SetMetrics(std::make_shared<metrics::Metrics>());
  router->SetSlowRequestLog(std::chrono::milliseconds(settings.server.SlowRequestLog));

  router->StaticDir("/static", base + "dist/static");
  router->StaticFile("/", base + "dist/index.html");
  router->StaticFile("/console.json", base + "dist/console.json");
  router->StaticFile("/favicon.ico", base + "dist/favicon.ico");
  // Files clients stored: served so that nothing in them runs in this origin.
  router->StaticDir("/file", base + "uploads/file", http::StoredFileHeaders());
  router->StaticDir("/uploads", base + "uploads", http::StoredFileHeaders());

  auto tokens = std::make_shared<const auth::Tokens>(settings.app.JwtSecret, settings.app.JwtIssuer);
  // One bound on guessing for the logins and the installation helper's connections.
  auto throttle = std::make_shared<auth::LoginThrottle>(settings.app.LoginFailLimit);
  auto login = std::make_shared<const auth::LoginService>(engine, tokens, throttle);
  const http::Guard token = auth::JWT(tokens);

  const BodyLimits limits = RouteBodyLimits(settings);
  router->SetBodyLimit(limits.json);

  router->Post("/auth", [login](http::Context& c) { login->Auth(c); });
  router->Post("/authlogin", [login](http::Context& c) { login->AuthLogin(c); });
  router->Post("/manage/api/login", [login](http::Context& c) { login->Auth(c); });
  auto wechat = std::make_shared<const auth::WechatLogin>(auth::WechatLogin::From(settings));
  router->Post("/getopenid/:code", [wechat](http::Context& c) { auth::GetOpenID(*wechat, c); });
  // Waiting on an outside service holds none of the database's workers, and
  // only so many calls go to one service at once; a request beyond them is
  // answered busy at once.
  const auto peer_calls = static_cast<std::size_t>(settings.server.PeerCalls);
  router->RunOn("/getopenid/:code", router->AddLane({"mini-program login", peer_calls, false, {}}));

  StatementAccess::Options access;
  access.roles = settings.app.StatementAccess == "roles";
  access.policy = {settings.app.AdminRoles, settings.app.TerminalRole};
  access.cache_for = std::chrono::seconds(settings.app.RoleCacheSeconds);
  access.open_names = settings.app.OpenSqlNames;
  auto services = std::make_shared<Services>(engine, ids, settings.app.RelationDenyTables,
                                             settings.app.ChartDenySources, std::move(access));
  // Routes that reach tables or the server directly: in roles mode for
  // administrators only, refused in the route's own failure form
  // ({"code":<code>,"data":"<prefix>无权执行：<route>"}) before it runs.
  auto administrators = [services](const char* route, http::Handler handler, int code = 500,
                                   const char* prefix = "") -> http::Handler {
    return [services, route, handler = std::move(handler), code, prefix](http::Context& c) {
      auto permit = services->access.Check(c, {}, route, Kept::kToAdministrators);
      if (!permit.ok()) {
        http::Response(c, 200, code, http::Text(prefix + permit.status().message()));
        return;
      }
      handler(c);
    };
  };
  // The routes without a token run only the statements opened to them.
  const http::Guard open = OpenStatements(settings.app.OpenSqlNames);
  auto with = [services](void (*handler)(Services&, http::Context&)) -> http::Handler {
    return [services, handler](http::Context& c) { handler(*services, c); };
  };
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
  router->LimitBody("/authdata/ImportExcel", limits.upload);
  router->Post("/authdata/ExecDataByConfig", with(ExecDataByConfig), token);
  const SaveDirs save_dirs{base, settings.app.FileSavePath, settings.app.ImageSavePath,
                           settings.app.ThumbnailSavePath};
  router->Post("/authdata/UpdateDataRelation", administrators("UpdateDataRelation", with(UpdateDataRelation)), token);
  router->Post("/authdata/removeimage",
               administrators("removeimage",
                              [services, save_dirs](http::Context& c) { RemovePicByName(*services, save_dirs, c); }),
               token);
  router->Post("/authdata/removefile/:id",
               administrators("removefile",
                              [services, save_dirs](http::Context& c) { RemoveFileByName(*services, save_dirs, c); }),
               token);
  router->Post("/authdata/testdata", administrators("testdata", with(TestData)), token);
  router->Post("/authdata/Testpartitions",
               administrators(
                   "Testpartitions",
                   [services, throttle](http::Context& c) { Testpartitions(*services, *throttle, c); }, 200, "失败："),
               token);

  const auto file_config = std::make_shared<const files::FileConfig>(files::ConfigFrom(settings));
  auto with_files = [services, file_config](void (*handler)(Services&, const files::FileConfig&, http::Context&)) {
    return [services, file_config, handler](http::Context& c) { handler(*services, *file_config, c); };
  };
  router->Post("/authdata/upload/:id/:name", with_files(files::UploadFile), token);
  router->LimitBody("/authdata/upload/:id/:name", limits.upload);
  router->Post("/authdata/uploaderimage", with_files(files::UploaderImage), token);
  router->LimitBody("/authdata/uploaderimage", limits.image);
  router->Post("/authdata/uploaderTmrImage", with_files(files::UploaderTmrImage), token);
  router->LimitBody("/authdata/uploaderTmrImage", limits.image);
  // Images are decoded for their thumbnails on a lane of their own, one per
  // core, so that a burst of large images neither holds the database's
  // workers nor takes memory without bound.
  const std::size_t images = router->AddLane(
      {"images", std::max(1u, std::thread::hardware_concurrency()), true, std::chrono::seconds(settings.database.QueryTimeout)});
  router->RunOn("/authdata/uploaderimage", images);
  router->RunOn("/authdata/uploaderTmrImage", images);
  router->Post("/authdata/uploads", with_files(files::UploadFiles), token);
  router->LimitBody("/authdata/uploads", limits.upload);
  router->Handle({"GET", "HEAD"}, "/authdata/getfileraw/:filename",
                 [file_config](http::Context& c) { files::GetFileRaw(*file_config, c); }, token);
  router->RunInline("/authdata/getfileraw/:filename");
  router->Handle({"GET", "HEAD"}, "/authdata/downloadfile/:filename", with_files(files::DownloadFile), token);
  router->Post("/authdata/getoriginimage/:filename", with_files(files::GetOriginImage), token);
  router->Handle({"GET", "HEAD"}, "/authdata/getthumbnailimage/:filename", with_files(files::GetThumbnailImage),
                 token);

  router->Post("/authdata/GetReportform", with(reports::GetReportform), token);
  router->Post("/authdata/GETNurJudge", with(nutrition::GETNurJudge), token);
  router->Post("/authdata/GETNurJudgeRport", with(nutrition::GETNurJudgeRport), token);
  auto link = std::make_shared<const platform::Link>(platform::LinkFrom(settings));
  router->Post("/authdata/getDorm",
               administrators("getDorm",
                              [services, link](http::Context& c) { platform::GetDorm(*services, *link, c); }),
               token);
  router->RunOn("/authdata/getDorm", router->AddLane({"feeding platform", peer_calls, false, {}}));
  router->Post("/authdata/GetUpkeepPlan", with(upkeep::GetUpkeepPlan), token);
  router->Post("/authdata/GetArrList", with(upkeep::GetArrList), token);
  router->Post("/authdata/GetRJSBData", with(upkeep::GetRJSBData), token);
  router->Post("/authdata/PostRJSBData", with(upkeep::PostRJSBData), token);
  router->Post("/authdata/PostRJSBDatas", with(upkeep::PostRJSBDatas), token);
  router->Post("/authdata/exesql", with(charts::ExecSQL), token);
  router->Post("/authdata/Createchart", administrators("Createchart", with(charts::Createchart)), token);
  router->Post("/authdata/Updatechart", administrators("Updatechart", with(charts::Createchart)), token);
  // Without a token only where [app] OpenChartSaving opens it: it stores what it is sent.
  // In roles mode it takes the token guard whatever OpenChartSaving says: administrators only.
  router->Post("/customreport/createchart", administrators("createchart", with(charts::Createchart)),
               settings.app.OpenChartSaving && !services->access.roles() ? http::Guard() : token);
  router->Post("/authdata/Createdashboard", administrators("Createdashboard", with(charts::Updatedashboard)), token);
  router->Post("/authdata/Updatedashboard", administrators("Updatedashboard", with(charts::Updatedashboard)), token);
  router->Post("/authdata/Dashboards", with(charts::Dashboards), token);

  // The beacon positioning receiver, when a serial port is configured. The
  // bridge's worker lives as long as the handlers that hold it.
  if (!settings.comm.PortName.empty()) {
    auto bridge = std::make_shared<positioning::Bridge>(settings.comm);
    router->Handle({"GET", "POST"}, "/comm/:id/:x/:y/",
                   [services, bridge](http::Context& c) { positioning::ProcessHttp(*services, *bridge, c); });
    router->Handle({"GET", "POST"}, "/cps/:id/:limit",
                   [services, bridge](http::Context& c) { positioning::ProcessHttpCPS(*services, *bridge, c); });
  }

  // For operators: health (may wait up to its second on the database) and
  // the metrics, which never wait (the pool's figures are read under its
  // lock only).
  auto health = std::make_shared<db::HealthProbe>(engine.pool(), std::chrono::seconds(1));
  router->Get("/healthz", [health](http::Context& c) { ops::Healthz(*health, c); });
  // The probe waits on the database at most its second, wherever the
  // database's workers are.
  router->RunOn("/healthz", router->AddLane({"health", 4, true, std::chrono::seconds(1)}));
  if (auto metrics = router->metrics()) {
    router->Get("/metrics", [metrics, allow = settings.server.MetricsAllow, &engine](http::Context& c) {
      ops::ServeMetrics(*metrics, allow, engine, c);
    });
    router->RunInline("/metrics");
  }

  router->Get("/authdata/userinfo", [login](http::Context& c) { login->GetUserinfo(c); }, token);
  router->Post("/authdata/logout", [login](http::Context& c) { login->UserLogout(c); }, token);
  // Handlers that need no database answer on the listener's threads (in
  // roles mode the echo reads the caller's role first).
  if (!services->access.roles()) router->RunInline("/authdata/testdata");
  router->RunInline("/authdata/logout");

  // The document describes the table as it now stands, this route included.
  auto document = std::make_shared<ApiDocument>();
  router->Get("/swagger/*any", [document](http::Context& c) { ServeSwagger(*document, c); });
  router->RunInline("/swagger/*any");
  document->text = json::Dump(BuildApiDocument(*router));

  if (*mode == http::Mode::kDebug) {
    for (const auto& route : router->Describe()) PrintLine("[DEBUG] route " + route);
  }
  return std::shared_ptr<const http::Router>(std::move(router));
}

}  // namespace rd::app
