/*
 * Starts the service that the API tests talk to, stops it again, and gives the tests short helpers
 * for requests and SQL. SetUp enters work_, creates the database with its demo data and passes the
 * engine to Serve, which builds the router from settings_ and runs the server on a thread of its
 * own. Settings a test wants different must therefore be in place before SetUp. The request
 * helpers need the port that Serve chooses, and the SQL helpers need db_.
 */
#include "api/fixture.h"

#include <filesystem>

#include "db/query.h"

namespace rd::test {

// The boundary must equal the one in kMultipartType. Names are inserted as given, so a caller has
// to escape quotes and backslashes itself.
std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::vector<FormFile>& files) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--rdTestBoundary\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  for (const FormFile& f : files) {
    body += "--rdTestBoundary\r\nContent-Disposition: form-data; name=\"" + f.field + "\"; filename=\"" + f.name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + f.bytes + "\r\n";
  }
  return body + "--rdTestBoundary--\r\n";
}

void ApiFixture::SetUp() {
  previous_dir_ = std::filesystem::current_path().string();
  std::filesystem::current_path(work_.path());
  db_ = TestDatabase::Create();
  // The skip leaves only this function. A derived SetUp that goes on to use db_ must check
  // IsSkipped() first.
  if (!db_) GTEST_SKIP() << "no test database server (run ./test.sh)";
  db_->LoadSchemaAndDemo();
  Serve(db_->engine());
}

void ApiFixture::Serve(db::Engine& engine) {
  WriteFile(dir_.path() + "dist/index.html", "<html>home</html>");
  settings_.CurrentPath = dir_.path();
  settings_.server.RunMode = "release";
  settings_.app.JwtSecret = "test-secret";
  settings_.app.JwtIssuer = "https://farm.example";
  ids_ = std::move(*ids::NewIdWorker(1));
  auto router = app::InitRouter(settings_, engine, *ids_);
  ASSERT_TRUE(router.ok()) << router.status().message();
  options_.http_port = FreePort();
  options_.max_body = app::RouteBodyLimits(settings_).transport;
  // The lambda holds its own copy of *router, because the local variable ends with Serve while the
  // thread goes on.
  serving_ = std::thread([this, r = *router] { server_.Serve(options_, http::HandlerFor(r)); });
  ASSERT_TRUE(WaitForPort(options_.http_port, std::chrono::seconds(5)));
}

// Shutdown comes first, as it lets the serving thread finish so that join can return. After a
// skipped SetUp there is no thread to join.
void ApiFixture::TearDown() {
  server_.Shutdown(std::chrono::seconds(2));
  if (serving_.joinable()) serving_.join();
  if (!previous_dir_.empty()) std::filesystem::current_path(previous_dir_);
}

HttpResult ApiFixture::Post(const std::string& path, const std::string& body, Headers headers) {
  headers.emplace_back("Content-Type", "application/json");
  return Http(options_.http_port, "POST", path, headers, body);
}

HttpResult ApiFixture::Get(const std::string& path, Headers headers) {
  return Http(options_.http_port, "GET", path, headers);
}

std::string ApiFixture::Login(const std::string& user, const std::string& password) {
  auto r = Post("/auth", nlohmann::json{{"username", user}, {"password", password}}.dump());
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  return j.is_object() && j["data"].is_object() ? j["data"]["token"].get<std::string>() : "";
}

// Logs in on the first call and reuses the token for the rest of the test.
const std::string& ApiFixture::AdminToken() {
  if (admin_token_.empty()) admin_token_ = Login("admin", "admin123");
  return admin_token_;
}

nlohmann::json ApiFixture::Call(const std::string& path, const nlohmann::json& body) {
  auto r = Post(path, body.dump(), {{"token", AdminToken()}});
  return nlohmann::json::parse(r.body, nullptr, false);
}

// Stores the statement as enabled, so requests can call it by name. It returns void because
// ASSERT_TRUE needs that.
void ApiFixture::AddSql(const std::string& name, const std::string& sql, const std::string& params) {
  auto r = db_->engine().executor().Exec(
      "INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES (?, ?, ?, 1)",
      {db::TextValue(name), db::TextValue(sql), db::TextValue(params)});
  ASSERT_TRUE(r.ok()) << r.status().message();
}

// A query that fails gives an empty array, the same as one without rows.
nlohmann::json ApiFixture::Rows(const std::string& sql) {
  auto rs = db_->engine().executor().Query(sql, {});
  nlohmann::json out = nlohmann::json::array();
  if (!rs.ok()) return out;
  for (size_t i = 0; i < rs->rows.size(); ++i) out.push_back(db::RowToJson(*rs, i));
  return out;
}

}  // namespace rd::test
