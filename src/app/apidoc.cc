/*
 * Builds a Swagger 2.0 document from the router's own routes and serves it with a browser viewer.
 * BuildApiDocument walks the routes; for each one Operation looks up the hand-written entry by
 * exact pattern and combines its texts and body and answer kinds with the guard and body limit the
 * router knows. ServeSwagger then answers requests below the viewer's path from three sources: the
 * stored document text, the two pages held here as constants, and the embedded assets.
 * ApiDocument.text has to be filled before the document is requested, since serving only copies
 * it.
 */
#include "app/apidoc.h"

#include <algorithm>

#include "app/viewer_assets.h"
#include "common/strings.h"
#include "json/writer.h"

namespace rd::app {

namespace {

using nlohmann::json;

// One entry per route pattern of the route table; a route without one is
// still listed (and a test fails until it gets one).
constexpr RouteDoc kRouteDocs[] = {
    {"/", "files", "the console (the web client)", Body::kNone, Answer::kHtml},
    {"/console.json", "files", "the console's settings", Body::kNone, Answer::kFile},
    {"/favicon.ico", "files", "the web client's icon", Body::kNone, Answer::kFile},
    {"/static/*filepath", "files", "the web client's files", Body::kNone, Answer::kFile},
    {"/file/*filepath", "files", "stored documents", Body::kNone, Answer::kFile},
    {"/uploads/*filepath", "files", "stored uploads (images, thumbnails, documents)", Body::kNone, Answer::kFile},
    {"/auth", "login", "password login: {username, password} → token", Body::kJson, Answer::kEnvelope},
    {"/authlogin", "login", "mixer terminal login: {imei, ...} → token", Body::kJson, Answer::kEnvelope},
    {"/manage/api/login", "login", "password login (management client)", Body::kJson, Answer::kEnvelope},
    {"/getopenid/:code", "login", "mini-program login code → openid", Body::kNone, Answer::kEnvelope},
    {"/authdata/userinfo", "login", "the caller's user record", Body::kNone, Answer::kEnvelope},
    {"/authdata/logout", "login", "log out", Body::kNone, Answer::kEnvelope},
    {"/authdata/GetDataByName", "data", "a page of catalogue statement `name` (map, list, listlist or xlsx)",
     Body::kJson, Answer::kEnvelope},
    {"/authdata/GetDataBySqlIN", "data", "as GetDataByName", Body::kJson, Answer::kEnvelope},
    {"/authdata/GetDataByNames", "data", "several reads at once: [{name, parammaps}, ...]", Body::kJsonArray,
     Answer::kEnvelope},
    {"/authdata/GetDataByNameForm", "data", "a read from URL-encoded form fields", Body::kForm, Answer::kEnvelope},
    {"/thi/GetDataByName", "open", "a read of an open statement ([app] OpenSqlNames), no token", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/PostDataByName", "data", "run catalogue statement `name` (insert, update, delete)", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/PostDataByNames", "data", "several writes in one transaction", Body::kJson, Answer::kEnvelope},
    {"/authdata/PostDataByNameForm", "data", "a write from URL-encoded form fields", Body::kForm, Answer::kEnvelope},
    {"/thi/PostDataByName", "open", "a write of an open statement ([app] OpenSqlNames), no token", Body::kJson,
     Answer::kEnvelope},
    {"/customreport/PostDataByName", "open", "a write of an open statement ([app] OpenSqlNames), no token",
     Body::kJson, Answer::kEnvelope},
    {"/authdata/GetRecuDataByName", "data", "a tree built from catalogue statements", Body::kJson, Answer::kEnvelope},
    {"/authdata/rolemenus", "data", "the menu tree of a role", Body::kJson, Answer::kEnvelope},
    {"/authdata/ImportExcel", "data", "import the rows of a workbook through a catalogue statement",
     Body::kMultipart, Answer::kEnvelope},
    {"/authdata/ExecDataByConfig", "data", "several configured steps in one transaction", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/UpdateDataRelation", "data", "replace the relation rows of one record", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/removeimage", "files", "remove a stored image with its thumbnail", Body::kJson, Answer::kEnvelope},
    {"/authdata/removefile/:id", "files", "remove a stored document", Body::kJson, Answer::kEnvelope},
    {"/authdata/testdata", "diagnostics", "echo of the request", Body::kJson, Answer::kEnvelope},
    {"/authdata/Testpartitions", "diagnostics", "test a connection to this service's database server",
     Body::kJson, Answer::kEnvelope},
    {"/authdata/upload/:id/:name", "files", "store a document for a record", Body::kMultipart, Answer::kEnvelope},
    {"/authdata/uploaderimage", "files", "store an image with its thumbnail", Body::kMultipart, Answer::kEnvelope},
    {"/authdata/uploaderTmrImage", "files", "store a mixer terminal's image", Body::kMultipart, Answer::kEnvelope},
    {"/authdata/uploads", "files", "store several documents", Body::kMultipart, Answer::kEnvelope},
    {"/authdata/getfileraw/:filename", "files", "a stored file as it is", Body::kNone, Answer::kFile},
    {"/authdata/downloadfile/:filename", "files", "a stored document as a download", Body::kNone, Answer::kFile},
    {"/authdata/getoriginimage/:filename", "files", "a stored image", Body::kNone, Answer::kFile},
    {"/authdata/getthumbnailimage/:filename", "files", "the thumbnail of a stored image", Body::kNone,
     Answer::kFile},
    {"/authdata/GetReportform", "reports", "a feeding analysis report", Body::kJson, Answer::kEnvelope},
    {"/authdata/GETNurJudge", "nutrition", "need against supply of 21 nutrients for one cow group", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/GETNurJudgeRport", "nutrition", "the nutrition judgement of every bar of a formula", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/getDorm", "platform", "pull the outside feeding platform's master data into a farm", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/GetUpkeepPlan", "upkeep", "equipment with its upkeep days of a month", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/GetArrList", "upkeep", "master rows with their detail rows (arrList)", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/GetRJSBData", "upkeep", "the day's plans with their lines (page size plancount)", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/PostRJSBData", "upkeep", "record one plan of the day (four steps, one transaction)", Body::kJson,
     Answer::kEnvelope},
    {"/authdata/PostRJSBDatas", "upkeep", "record several plans of the day in one transaction", Body::kJsonArray,
     Answer::kEnvelope},
    {"/authdata/exesql", "charts", "rows of the chart builder's query", Body::kJson, Answer::kEnvelope},
    {"/authdata/Createchart", "charts", "save a chart", Body::kJson, Answer::kEnvelope},
    {"/authdata/Updatechart", "charts", "save a chart", Body::kJson, Answer::kEnvelope},
    {"/customreport/createchart", "charts", "save a chart (custom report client)", Body::kJson, Answer::kEnvelope},
    {"/authdata/Createdashboard", "charts", "save a dashboard layout", Body::kJson, Answer::kEnvelope},
    {"/authdata/Updatedashboard", "charts", "save a dashboard layout", Body::kJson, Answer::kEnvelope},
    {"/authdata/Dashboards", "charts", "the dashboards with their charts", Body::kJson, Answer::kEnvelope},
    {"/comm/:id/:x/:y/", "positioning", "calibrate: store the receiver's readings for point (x, y)", Body::kNone,
     Answer::kEnvelope},
    {"/cps/:id/:limit", "positioning", "locate a tag: mean of the `limit` closest calibration points",
     Body::kNone, Answer::kEnvelope},
    {"/healthz", "operations", "whether the database answers (no token)", Body::kNone, Answer::kHealth},
    {"/metrics", "operations", "counts and timings in the Prometheus text format (loopback and [server] MetricsAllow only)",
     Body::kNone, Answer::kText},
    {"/swagger/*any", "document", "this document (doc.json) and its viewer", Body::kNone, Answer::kHtml},
};

// "/a/:id/*rest" → "/a/{id}/{rest}" and the names of its parameters.
std::string SwaggerPath(std::string_view pattern, std::vector<std::string>& params) {
  // Appends to params and does not clear it, so callers pass an empty vector. For example,
  // "/comm/:id/:x/:y/" becomes "/comm/{id}/{x}/{y}/" and adds id, x and y in path order.
  std::string out;
  for (const std::string& segment : Split(pattern, '/')) {
    // The leading slash, and a trailing one, produce empty segments. Skipping them avoids doubled
    // slashes and makes the look at segment[0] below valid.
    if (segment.empty()) continue;
    out += '/';
    if (segment[0] == ':' || segment[0] == '*') {
      // The marker character is dropped for both kinds, so a catch-all such as "*filepath" is
      // documented like a single parameter, "{filepath}".
      params.push_back(segment.substr(1));
      out += "{" + segment.substr(1) + "}";
    } else {
      out += segment;
    }
  }
  // Puts back the trailing slash that the loop skipped, so the documented path keeps the form of
  // the registered pattern. The root "/" yields no segments at all; out is then empty and becomes
  // "/" here.
  if (out.empty() || (pattern.size() > 1 && pattern.back() == '/')) out += '/';
  return out;
}

// Routes on which a statement can run without a token. The prefix covers whatever is registered
// below /thi/, while the custom report path is compared whole, so that /customreport/createchart
// is not counted among them. Operation uses the answer twice: to leave out the token requirement
// and to add the note on OpenSqlNames.
bool OpenStatementRoute(std::string_view pattern) {
  return pattern.starts_with("/thi/") || pattern == "/customreport/PostDataByName";
}

// Used as the description of the 200 response of each route that answers an envelope. Refusals are
// described here too, because they are told apart by the envelope's content and get no response
// entry of their own.
constexpr const char* kEnvelope =
    "The answer envelope {\"code\": 200, \"data\": ..., \"msg\": \"ok\"}; a refused or failed request "
    "has \"msg\" \"fail\" (or the error's own text) and the error in \"data\", a missing or expired token "
    "{\"code\": 400, \"data\": null, \"msg\": \"登录超时\"}.";

// Describes one route as a Swagger operation object. A route without an entry in the table is
// still described: it gets the tag "other", an empty summary, no body and the envelope answer,
// while its path parameters, guard and body limit come from the router as usual.
json Operation(const http::Router::RouteInfo& route) {
  const RouteDoc* doc = FindRouteDoc(route.pattern);
  json op = json::object();
  op["tags"] = json::array({doc ? std::string(doc->tag) : std::string("other")});
  op["summary"] = doc ? std::string(doc->summary) : std::string();
  std::vector<std::string> names;
  // Called only for the parameter names; the converted path itself is the key that
  // BuildApiDocument computes.
  SwaggerPath(route.pattern, names);
  json params = json::array();
  for (const std::string& name : names) {
    // Swagger 2.0 demands that path parameters be marked required, and that each placeholder in
    // the path have an entry of the same name.
    params.push_back({{"name", name}, {"in", "path"}, {"required", true}, {"type", "string"}});
  }
  const Body body = doc ? doc->body : Body::kNone;
  switch (body) {
    // Both JSON kinds share the media type and the single body parameter; only the schema differs,
    // a plain object against an array of objects.
    case Body::kJson:
    case Body::kJsonArray:
      op["consumes"] = json::array({"application/json"});
      params.push_back({{"name", "body"},
                        {"in", "body"},
                        {"required", false},
                        {"schema", body == Body::kJson ? json{{"type", "object"}}
                                                       : json{{"type", "array"}, {"items", {{"type", "object"}}}}}});
      break;
    // Form fields are told in words and not as parameters, because part of them depends on the
    // statement that is named in the request.
    case Body::kForm:
      op["consumes"] = json::array({"application/x-www-form-urlencoded"});
      op["description"] = "Form fields and URL query: name, page, pageNum, pageSize and the statement's parameters.";
      break;
    case Body::kMultipart:
      op["consumes"] = json::array({"multipart/form-data"});
      // Swagger 2.0 allows the type "file" only for a formData parameter of an operation that
      // consumes a form type such as the multipart one set above.
      params.push_back({{"name", "file"}, {"in", "formData"}, {"required", true}, {"type", "file"}});
      break;
    case Body::kNone:
      break;
  }
  // Has to follow the switch, which may still append a body or file parameter to the list; params
  // is moved from here on. A route with neither path parameters nor a body gets an empty array.
  op["parameters"] = std::move(params);
  const Answer answer = doc ? doc->answer : Answer::kEnvelope;
  // The answer kind decides the media types and the status codes listed. Only files and the health
  // check list a second status besides 200.
  switch (answer) {
    case Answer::kEnvelope:
      op["produces"] = json::array({"application/json"});
      op["responses"] = {{"200", {{"description", kEnvelope}}}};
      break;
    case Answer::kFile:
      op["produces"] = json::array({"application/octet-stream"});
      op["responses"] = {{"200", {{"description", "The file."}}}, {"404", {{"description", "No such file."}}}};
      break;
    case Answer::kText:
      op["produces"] = json::array({"text/plain"});
      op["responses"] = {{"200", {{"description", "Text."}}}};
      break;
    case Answer::kHtml:
      // JSON is listed besides HTML because the viewer route, which has this kind, also serves
      // doc.json.
      op["produces"] = json::array({"text/html", "application/json"});
      op["responses"] = {{"200", {{"description", "The page or document."}}}};
      break;
    case Answer::kHealth:
      op["produces"] = json::array({"application/json"});
      op["responses"] = {{"200", {{"description", "{\"status\":\"ok\"}"}}},
                         {"503", {{"description", "{\"status\":\"database unavailable\"}"}}}};
      break;
  }
  // The inner name "token" must equal the key under securityDefinitions in BuildApiDocument, or
  // the viewer cannot link the two. The braces give [{"token": []}]; the list stays empty because
  // an API key has no scopes. An open statement route is left without the entry even if the router
  // marks it as guarded.
  if (route.guarded && !OpenStatementRoute(route.pattern)) op["security"] = json::array({{{"token", json::array()}}});
  if (OpenStatementRoute(route.pattern)) {
    // This would replace a description set for a form body above; the open routes in the table
    // take JSON, so the two do not meet there.
    op["description"] = "No token: only the statement names listed in [app] OpenSqlNames run here.";
  }
  // A limit of zero or less leaves the field out. The "x-" prefix is what Swagger 2.0 requires of
  // fields outside its own vocabulary.
  if (route.body_limit > 0) op["x-body-limit"] = route.body_limit;
  return op;
}

// The page names its files relatively, so the browser asks for them beside the page and the
// requests come back to ServeSwagger. The bundle and the preset are loaded before the initializer,
// which uses the globals they define.
constexpr std::string_view kIndexHtml = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>rationd API</title>
<link rel="stylesheet" type="text/css" href="swagger-ui.css">
<link rel="stylesheet" type="text/css" href="index.css">
<link rel="icon" type="image/png" href="favicon-32x32.png" sizes="32x32">
<link rel="icon" type="image/png" href="favicon-16x16.png" sizes="16x16">
</head>
<body>
<div id="swagger-ui"></div>
<script src="swagger-ui-bundle.js" charset="UTF-8"></script>
<script src="swagger-ui-standalone-preset.js" charset="UTF-8"></script>
<script src="swagger-initializer.js" charset="UTF-8"></script>
</body>
</html>
)";

// Loads this service's document; no request leaves for an outside validator.
constexpr std::string_view kInitializer = R"(window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: "doc.json",
    dom_id: "#swagger-ui",
    deepLinking: true,
    validatorUrl: null,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout"
  });
};
)";

}  // namespace

// Compares the whole pattern, parameter names and trailing slash included: "/comm/:id/:x/:y" would
// not find the entry "/comm/:id/:x/:y/". A route whose pattern is changed therefore needs its
// table entry changed with it. The pointer refers to the constant table, so it stays valid for the
// life of the program and must not be freed.
const RouteDoc* FindRouteDoc(std::string_view pattern) {
  for (const RouteDoc& d : kRouteDocs) {
    if (d.pattern == pattern) return &d;
  }
  return nullptr;
}

// Assembles the whole document anew on each call and keeps nothing between calls.
json BuildApiDocument(const http::Router& router) {
  json paths = json::object();
  for (const auto& route : router.Routes()) {
    std::vector<std::string> ignored;
    // Routes that share a path but differ in method become members of one path object, since
    // indexing creates the path on first use and finds it again later. The method is lowered
    // because Swagger names these members "get", "post" and so on.
    paths[SwaggerPath(route.pattern, ignored)][AsciiLower(route.method)] = Operation(route);
  }
  json doc = json::object();
  doc["swagger"] = "2.0";
  doc["info"] = {{"title", "rationd"},
                 {"description",
                  "The feeding-management back end: the generic data API over named statements, logins, files, "
                  "charts, reports, nutrition, equipment upkeep, the outside feeding platform and positioning. "
                  "Generated from the service's own route table."},
                 {"version", "1.0"},
                 {"license", json::object()}};
  // The keys under "paths" are complete from the root, so the base path must add nothing to them.
  doc["basePath"] = "/";
  // Declares the login's token as a request header named "token". The key of this entry is the
  // name that the guarded operations refer to.
  doc["securityDefinitions"] = {
      {"token", {{"type", "apiKey"}, {"in", "header"}, {"name", "token"}, {"description", "the login's token"}}}};
  doc["paths"] = std::move(paths);
  return doc;
}

// Returns a copy, so the caller can hand the text on while the stored document stays as it was.
std::string ReadDoc(const ApiDocument& doc) { return doc.text; }

void ServeSwagger(const ApiDocument& doc, http::Context& ctx) {
  std::string name = ctx.Param("any");
  // The catch-all value may start with the slash that precedes it: "/doc.json" and "doc.json" both
  // end up as "doc.json", the form compared below. Only one slash is removed.
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name == "doc.json") {
    ctx.Write(200, "application/json; charset=utf-8", ReadDoc(doc));
  } else if (name.empty() || name == "index.html") {
    ctx.Write(200, "text/html; charset=utf-8", std::string(kIndexHtml));
  } else if (name == "swagger-initializer.js") {
    ctx.Write(200, "application/javascript; charset=utf-8", std::string(kInitializer));
  } else {
    // The name is compared whole with the names in the embedded table and never used as a path on
    // disk; a name that is not in the table is answered with 404.
    const auto& assets = ViewerAssets();
    auto it = std::find_if(assets.begin(), assets.end(), [&](const ViewerAsset& a) { return a.name == name; });
    if (it == assets.end()) {
      ctx.Write(404, "text/plain; charset=utf-8", "404 page not found");
      return;
    }
    // Both fields are copied into strings of their own, and the content type is the one stored
    // with the asset.
    ctx.Write(200, std::string(it->content_type), std::string(it->bytes));
  }
}

}  // namespace rd::app
