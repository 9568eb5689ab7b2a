// The API document: generated from the route table, served with its
// viewer, and shown by a real browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "app/apidoc.h"
#include "api/fixture.h"
#include "app/routes.h"
#include "support/support.h"

namespace rd::app {
namespace {

using nlohmann::json;

// The document served over HTTP is compared with a router built in the test from the same
// settings, so a route added without a description fails here. Further tests fetch the viewer's
// files and let Chromium render them. PortName must be set in the constructor, before the fixture
// starts the service, or the positioning routes would be absent.
class ApiDoc : public test::ApiFixture {
 protected:
  ApiDoc() { settings_.comm.PortName = dir_.path() + "no-receiver"; }  // the positioning routes too
};

TEST_F(ApiDoc, DocumentListsEveryRouteOfTheTable) {
  auto r = Get("/swagger/doc.json");
  ASSERT_EQ(r.status, 200);
  const json doc = json::parse(r.body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.body.substr(0, 200);
  EXPECT_EQ(doc["swagger"], "2.0");

  // This second router is only asked for its route list; requests still go to the running service.
  auto router = InitRouter(settings_, db_->engine(), *ids_);
  ASSERT_TRUE(router.ok());
  std::set<std::string> routes, documented;
  for (const auto& route : (*router)->Routes()) {
    EXPECT_NE(FindRouteDoc(route.pattern), nullptr) << "no description for " << route.pattern;
    // Method and pattern together form the key, since one pattern can be registered for several
    // methods.
    routes.insert(route.method + " " + route.pattern);
  }
  // Guards against a nearly empty table, with which the comparison below would prove little.
  EXPECT_GT(routes.size(), 60u);
  size_t operations = 0;
  // Each path holds one member per method, so adding up their sizes gives the number of
  // operations.
  for (const auto& [path, methods] : doc["paths"].items()) operations += methods.size();
  EXPECT_EQ(operations, routes.size()) << "one operation per route";

  const json& read = doc["paths"]["/authdata/GetDataByName"]["post"];
  EXPECT_EQ(read["security"], json::parse(R"([{"token":[]}])"));
  EXPECT_EQ(read["parameters"][0]["in"], "body");
  // 4 << 20 is 4,194,304 bytes, or 4 MiB.
  EXPECT_EQ(read["x-body-limit"], 4 << 20);
  EXPECT_FALSE(doc["paths"]["/thi/GetDataByName"]["post"].contains("security")) << "open statements need no token";
  EXPECT_FALSE(doc["paths"]["/auth"]["post"].contains("security"));
  // The route table writes this path as /authdata/upload/:id/:name; the document must use braces
  // and list each part as a required path parameter.
  const json& upload = doc["paths"]["/authdata/upload/{id}/{name}"]["post"];
  EXPECT_EQ(upload["consumes"], json::array({"multipart/form-data"}));
  EXPECT_EQ(upload["parameters"][0], json::parse(R"({"in":"path","name":"id","required":true,"type":"string"})"));
  EXPECT_TRUE(doc["paths"]["/cps/{id}/{limit}"].contains("get"));
  EXPECT_TRUE(doc["paths"]["/swagger/{any}"].contains("get"));
}

TEST_F(ApiDoc, ViewerFilesAreServedFromTheExecutable) {
  auto index = Get("/swagger/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("swagger-ui-bundle.js"), std::string::npos);
  // The bare directory must answer with the same page as index.html.
  EXPECT_EQ(Get("/swagger/").body, index.body);
  auto bundle = Get("/swagger/swagger-ui-bundle.js");
  EXPECT_EQ(bundle.status, 200);
  EXPECT_GT(bundle.body.size(), 100000u);
  EXPECT_EQ(bundle.Header("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_NE(Get("/swagger/swagger-initializer.js").body.find("\"doc.json\""), std::string::npos);
  auto missing = Get("/swagger/../conf/app.ini");
  // A path that climbs out of the viewer's directory must not reach the configuration file.
  EXPECT_NE(missing.status, 200);
  EXPECT_EQ(Get("/swagger/nothing.js").body, "404 page not found");
}

TEST_F(ApiDoc, BrowserShowsTheRoutes) {
  const std::string browser = "/usr/bin/chromium";
  if (!std::filesystem::exists(browser)) GTEST_SKIP() << "no " << browser << " (scripts/install-deps.sh installs it)";
  test::TempDir profile;
  // The page builds itself by script, so the virtual time budget of 20,000 ms lets it finish
  // before the DOM is dumped, while the 120 seconds limit the real run time. The temporary profile
  // keeps the run apart from other browser data.
  auto r = test::RunProcess(
      browser,
      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + profile.path(), "--virtual-time-budget=20000", "--dump-dom",
       "http://127.0.0.1:" + std::to_string(port()) + "/swagger/index.html"},
      std::chrono::seconds(120));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("swagger-ui"), std::string::npos);
  // Finding these paths in the dumped page shows that the viewer loaded the document and drew its
  // routes, including one with a parameter in braces.
  for (const char* path : {"/authdata/GetDataByName", "/authdata/getDorm", "/getopenid/{code}"}) {
    EXPECT_NE(r.out.find(path), std::string::npos) << path << " not shown; page:\n" << r.out.substr(0, 2000);
  }
}

}  // namespace
}  // namespace rd::app
