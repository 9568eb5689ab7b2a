// The caller rule on every route of the table: a parameter-list entry
// "jwt_username" binds the token's user name, whatever the request puts in
// its place (a positional value, a parammaps member, a form field, a
// workbook column, a column of an earlier statement's row). Over HTTP
// against the real database.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/fixture.h"
#include "app/routes.h"
#include "db/workbook.h"

namespace rd::app {
namespace {

using nlohmann::json;

// The name requests put where the caller belongs.
constexpr const char* kOther = "other";

// StatementRoutes describes, per route pattern, requests that try to pass "other" off as the
// caller, and a Sent is one such request ready for HTTP. The fixture replaces the statements with
// ones that record the bound value in walk_seen. The test goes through the real route table, sends
// each request and checks that only the token's user, or an empty name on routes without a token,
// was recorded. A route must therefore appear either in StatementRoutes or in kWithoutStatement.
struct Sent {
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Sent Json(const json& body) { return {"application/json", body.dump(), {}}; }

// A JSON body as a positional list and as parammaps, each naming kOther.
std::vector<Sent> BothForms(json base) {
  // From {"name": "walk_read"} this makes one body with "params": ["other"] and one with
  // "parammaps": {"jwt_username": "other"}. The first tries the caller's place by position, the
  // second by name.
  json positional = base, named = base;
  positional["params"] = json::array({kOther});
  named["parammaps"] = {{"jwt_username", kOther}};
  return {Json(positional), Json(named)};
}

// For routes that are asked with parammaps only.
std::vector<Sent> NamedForm(json base) {
  base["parammaps"] = {{"jwt_username", kOther}};
  return {Json(base)};
}

// The extra headers are needed because the upload routes are told their statement or subdirectory
// in a header, not in a form field.
Sent Multipart(const std::vector<std::pair<std::string, std::string>>& fields, const test::FormFile& file,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {test::kMultipartType, test::MultipartBody(fields, {file}), std::move(headers)};
}

// A sheet with the single column jwt_username and one row holding "other". A build failure is
// recorded with EXPECT, as ASSERT cannot be used in a function that returns a value, and the empty
// string then goes on to the request.
std::string Workbook() {
  db::ResultSet rs;
  rs.columns.push_back({"jwt_username", "VARCHAR"});
  rs.rows.push_back({db::TextValue(kOther)});
  auto bytes = db::BuildWorkbook(rs);
  EXPECT_TRUE(bytes.ok()) << bytes.status().message();
  return bytes.ok() ? *bytes : std::string();
}

// How each route that runs catalogue statements with values from the
// request is asked to run them (by its pattern, the path sent).
struct Walked {
  // The path can differ from the map key, as a pattern with parameters needs real values in their
  // place.
  std::string path;
  // The requests are built when the route is walked, so a failure while building one is reported
  // during the test itself.
  std::function<std::vector<Sent>()> requests;
};

// The keys must match the router's patterns exactly, for example /authdata/upload/:id/:name with
// its colons, because the test looks routes up by that text.
std::map<std::string, Walked> StatementRoutes() {
  const auto form = [](std::string body) {
    return std::vector<Sent>{{"application/x-www-form-urlencoded", std::move(body), {}}};
  };
  const test::FormFile image{"file", "walk.png", "not really a png"};
  // Both spellings of the user are sent as form fields next to the file.
  const std::vector<std::pair<std::string, std::string>> caller_fields = {{"jwt_username", kOther},
                                                                          {"username", kOther}};
  const json record = {{"parammaps", {{"jwt_username", kOther}}}};
  // The user name sits among the other parammaps members, and the same reading statement serves as
  // both name and name1.
  const json judge_day = {{"startTime", "2026-12-01"}, {"stopTime", "2026-12-01"}, {"name", "walk_read"},
                          {"name1", "walk_read"}, {"jwt_username", kOther}};
  // The demo's bars fed with formula 1 (db/demo.sql).
  const json judge_bars = {{"pastureid", "1000"}, {"ftid", "1"}, {"startTime", "2026-12-01"},
                           {"stopTime", "2026-12-03"}, {"name", "walk_read"}, {"name1", "walk_read"},
                           {"jwt_username", kOther}};
  std::map<std::string, Walked> routes;
  for (const char* path : {"/authdata/GetDataByName", "/authdata/GetDataBySqlIN", "/thi/GetDataByName"}) {
    routes[path] = {path, [] { return BothForms({{"name", "walk_read"}}); }};
  }
  for (const char* path : {"/authdata/PostDataByName", "/thi/PostDataByName", "/customreport/PostDataByName"}) {
    routes[path] = {path, [] { return BothForms({{"name", "walk_write"}}); }};
  }
  // This route takes an array of requests, so each body is parsed again and wrapped in an array of
  // one.
  routes["/authdata/GetDataByNames"] = {"/authdata/GetDataByNames", [] {
    std::vector<Sent> out;
    for (const Sent& one : BothForms({{"name", "walk_read"}})) out.push_back(Json(json::array({json::parse(one.body)})));
    return out;
  }};
  // Here the array has to sit under the member "array" instead of being the body itself.
  routes["/authdata/PostDataByNames"] = {"/authdata/PostDataByNames", [] {
    std::vector<Sent> out;
    for (const Sent& one : BothForms({{"name", "walk_write"}})) {
      out.push_back(Json({{"array", json::array({json::parse(one.body)})}}));
    }
    return out;
  }};
  routes["/authdata/GetDataByNameForm"] = {"/authdata/GetDataByNameForm", [form] {
    return form("name=walk_read&jwt_username=other&JwtUserName=other");
  }};
  routes["/authdata/PostDataByNameForm"] = {"/authdata/PostDataByNameForm", [form] {
    return form("name=walk_write&jwt_username=other&JwtUserName=other");
  }};
  // A tree: its lower levels bind the row's identifier, never in the caller's place.
  for (const char* path : {"/authdata/GetRecuDataByName", "/authdata/rolemenus"}) {
    // walk_read returns a row with id 1 and jwt_username 'other' at every level. With a single
    // positional value, replacing the last one by the row's identifier would bind 1, and with
    // idname jwt_username it would bind "other"; neither may happen.
    routes[path] = {path, [] {
      json positional = {{"name", "walk_read"}, {"idname", "id"}, {"params", json::array({kOther})}};
      json named = {{"name", "walk_read"}, {"idname", "jwt_username"}, {"parammaps", {{"jwt_username", kOther}}}};
      return std::vector<Sent>{Json(positional), Json(named)};
    }};
  }
  // The imported sheet itself has a column named like the caller's entry, so its cell must not be
  // bound.
  routes["/authdata/ImportExcel"] = {"/authdata/ImportExcel", [] {
    return std::vector<Sent>{Multipart({{"name", "walk_read"}, {"sheetname", "Sheet1"}, {"pastureid", "1000"}},
                                       {"file", "walk.xlsx", Workbook()})};
  }};
  // One step writes and one reads, so both kinds are checked within a single configured run.
  routes["/authdata/ExecDataByConfig"] = {"/authdata/ExecDataByConfig", [] {
    json steps = json::array({{{"name", "walk_write"}, {"type", "e"}, {"parammaps", {{"jwt_username", kOther}}}},
                              {{"name", "walk_read"}, {"type", "s1"}, {"parammaps", {{"jwt_username", kOther}}}}});
    return std::vector<Sent>{Json({{"common", json::object()}, {"data", steps}})};
  }};
  routes["/authdata/removeimage"] = {"/authdata/removeimage", [] {
    return BothForms({{"name", "walk_write"}, {"picname", ""}});
  }};
  // The lambda copies the local values it uses, since it is called after this function has
  // returned.
  routes["/authdata/upload/:id/:name"] = {"/authdata/upload/7/walkdocs", [=] {
    return std::vector<Sent>{Multipart(caller_fields, {"file", "walk.txt", "a document"}, {{"optname", "walk_write"}})};
  }};
  routes["/authdata/uploaderimage"] = {"/authdata/uploaderimage", [=] {
    return std::vector<Sent>{Multipart(caller_fields, image, {{"optname", "walk_write"}})};
  }};
  routes["/authdata/uploaderTmrImage"] = {"/authdata/uploaderTmrImage", [=] {
    return std::vector<Sent>{Multipart(caller_fields, image, {{"projuctid", "walkpics"}})};
  }};
  // The other parammaps member is enough here, so only the named form is sent.
  routes["/authdata/GetReportform"] = {"/authdata/GetReportform", [] { return NamedForm({{"name", "walk_read"}}); }};
  routes["/authdata/GETNurJudge"] = {"/authdata/GETNurJudge", [=] {
    return std::vector<Sent>{Json({{"parammaps", judge_day}})};
  }};
  routes["/authdata/GETNurJudgeRport"] = {"/authdata/GETNurJudgeRport", [=] {
    return std::vector<Sent>{Json({{"parammaps", judge_bars}})};
  }};
  routes["/authdata/GetUpkeepPlan"] = {"/authdata/GetUpkeepPlan", [] {
    return BothForms({{"name", "walk_read"}, {"month", "2026-12"}});
  }};
  // Master and detail: the detail binds the master row's columns, one of
  // them named like the caller's entry.
  for (const char* path : {"/authdata/GetArrList", "/authdata/GetRJSBData"}) {
    // The master walk_read yields the column jwt_username with 'other', and walk_detail has an
    // entry of that name. Binding it from the master row like any other column would record
    // "other".
    routes[path] = {path, [] { return NamedForm({{"name", "walk_read"}, {"name1", "walk_detail"}}); }};
  }
  // No statement name is sent: this route runs statements by fixed names, which the fixture
  // replaces.
  routes["/authdata/PostRJSBData"] = {"/authdata/PostRJSBData", [=] { return std::vector<Sent>{Json(record)}; }};
  routes["/authdata/PostRJSBDatas"] = {"/authdata/PostRJSBDatas", [=] {
    return std::vector<Sent>{Json(json::array({record}))};
  }};
  routes["/authdata/Dashboards"] = {"/authdata/Dashboards", [] { return NamedForm({{"name", "walk_read"}}); }};
  return routes;
}

// Routes that run no catalogue statement with values from the request.
const std::set<std::string> kWithoutStatement = {
    "/static/*filepath", "/", "/console.json", "/favicon.ico", "/file/*filepath", "/uploads/*filepath",
    "/auth", "/authlogin", "/manage/api/login", "/getopenid/:code",
    "/authdata/UpdateDataRelation", "/authdata/removefile/:id", "/authdata/testdata", "/authdata/Testpartitions",
    "/authdata/uploads", "/authdata/getfileraw/:filename", "/authdata/downloadfile/:filename",
    "/authdata/getoriginimage/:filename", "/authdata/getthumbnailimage/:filename", "/authdata/getDorm",
    "/authdata/exesql", "/authdata/Createchart", "/authdata/Updatechart", "/customreport/createchart",
    "/authdata/Createdashboard", "/authdata/Updatedashboard",
    "/healthz", "/metrics", "/authdata/userinfo", "/authdata/logout", "/swagger/*any",
};

// The fixture sets up recording statements in place of the real ones, so that what a route bound
// can be read from walk_seen after each request.
class CallerBinding : public test::ApiFixture {
 protected:
  CallerBinding() {
    // The routes under /thi/ and /customreport/ are asked for these two statements without a
    // token.
    settings_.app.OpenSqlNames = {"walk_read", "walk_write"};
    settings_.app.FileSavePath = "uploads/file/";
    settings_.app.ImageSavePath = "uploads/images/";
    settings_.app.ThumbnailSavePath = "uploads/thumbnail/";
  }
  void SetUp() override {
    ApiFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // What every statement bound in the caller's place. MyISAM: kept also
    // when a route rolls its transaction back.
    db_->Exec("CREATE TABLE walk_seen (id INT AUTO_INCREMENT PRIMARY KEY, who VARCHAR(100)) ENGINE=MyISAM");
    // A plain SELECT cannot insert, so reading statements call this function to leave their mark
    // and still return the value.
    db_->Exec("CREATE FUNCTION walk_note(v VARCHAR(100)) RETURNS VARCHAR(100) MODIFIES SQL DATA "
              "BEGIN INSERT INTO walk_seen (who) VALUES (v); RETURN v; END");
    const char* note = "INSERT INTO walk_seen (who) VALUES (?)";
    // The fixed columns id and jwt_username serve the routes that bind from an earlier row, such
    // as trees and master-detail reads.
    AddSql("walk_read", "SELECT walk_note(?) AS who, 1 AS id, 'other' AS jwt_username", "jwt_username");
    AddSql("walk_detail", "SELECT walk_note(?) AS who", "jwt_username");
    AddSql("walk_write", note, "jwt_username");
    // The statements routes run by fixed names.
    for (const char* fixed : {"insertcustompic", "updatedownloadedplanYJ", "updated1YJ", "updated1execYJ",
                              "updated2YJ", "updated1YJV2", "updated1execYJV2", "updated2YJV2"}) {
      // The entry already in the catalogue is removed first, so that the route finds only the
      // recording version under this name.
      db_->Exec(std::string("DELETE FROM apisql WHERE sqlname = '") + fixed + "'");
      AddSql(fixed, note, "jwt_username");
    }
  }
};

TEST_F(CallerBinding, EveryRouteBindsTheCallerWhateverTheRequestSends) {
  // Built from the same settings as the running service, so its route list is the one to be
  // covered.
  auto router = InitRouter(settings_, db_->engine(), *ids_);
  ASSERT_TRUE(router.ok()) << router.status().message();
  const std::map<std::string, Walked> walked = StatementRoutes();
  std::set<std::string> seen;
  for (const auto& route : (*router)->Routes()) {
    // The pattern is noted before the skips below, so the final check also knows routes that are
    // not walked.
    if (!seen.insert(route.pattern).second) continue;  // one walk per pattern (GET and HEAD)
    if (kWithoutStatement.count(route.pattern)) continue;
    auto it = walked.find(route.pattern);
    if (it == walked.end()) {
      // A new route in neither list fails the test instead of slipping through unnoticed, and the
      // walk goes on with the rest.
      ADD_FAILURE() << route.method << " " << route.pattern
                    << ": not walked; add how it runs its statements, or list it as running none";
      continue;
    }
    // The routes outside the token guard have no caller: they bind "".
    const bool with_token = route.pattern.starts_with("/authdata/");
    const std::string caller = with_token ? "admin" : "";
    // The reference is not const because the content type and token are added to the request's own
    // headers.
    for (Sent& sent : it->second.requests()) {
      SCOPED_TRACE(route.pattern + " " + sent.body.substr(0, 200));
      // Emptied before each request, so the rows read afterwards come from this request alone.
      db_->Exec("TRUNCATE TABLE walk_seen");
      sent.headers.emplace_back("Content-Type", sent.content_type);
      if (with_token) sent.headers.emplace_back("token", AdminToken());
      const auto r = test::Http(port(), "POST", it->second.path, sent.headers, sent.body);
      EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
      const json bound = Rows("SELECT who FROM walk_seen ORDER BY id");
      // Needed because the loop below would pass with no rows at all, even if the route never ran
      // a statement.
      EXPECT_FALSE(bound.empty()) << "no statement ran; answer: " << r.body.substr(0, 300);
      // Every recorded row counts, as one request can run several statements or tree levels.
      for (const auto& row : bound) EXPECT_EQ(row["who"], caller) << "answer: " << r.body.substr(0, 300);
    }
  }
  // The reverse check: an entry whose pattern was renamed or removed would otherwise stay in
  // StatementRoutes without ever being sent.
  for (const auto& [pattern, unused] : walked) {
    EXPECT_TRUE(seen.count(pattern)) << pattern << " is walked but not in the route table";
  }
}

}  // namespace
}  // namespace rd::app
