// A running service for API tests: a private database with the schema and
// the demo data, the full route table, and HTTP helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/routes.h"
#include "db/support.h"
#include "http/server.h"

namespace rd::test {

// multipart/form-data bodies: plain fields, then files.
struct FormFile {
  std::string field;
  std::string name;
  std::string bytes;
};
inline constexpr const char* kMultipartType = "multipart/form-data; boundary=rdTestBoundary";
std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::vector<FormFile>& files);

class ApiFixture : public ::testing::Test {
 protected:
  // Tests log in again and again, also with wrong passwords: no throttle
  // unless a test sets one before SetUp.
  ApiFixture() {
    settings_.app.LoginFailLimit = 0;
    // Nothing leaves the machine: the mini-program exchange is refused at once.
    settings_.app.WechatApiBase = "http://127.0.0.1:1";
    options_.threads = 8;  // handler slots; a test may change options_ before Serve
    options_.drain_quiet = std::chrono::milliseconds(0);  // no client keeps sending at the end
  }
  void SetUp() override;
  void TearDown() override;
  // Serves the full route table over HTTP on `engine` (SetUp: the test
  // database's). The engine must outlive server_: db_ or engine_.
  void Serve(db::Engine& engine);

  using Headers = std::vector<std::pair<std::string, std::string>>;
  HttpResult Post(const std::string& path, const std::string& body, Headers headers = {});
  HttpResult Get(const std::string& path, Headers headers = {});
  // POST with the JSON body and the admin's token; the answer parsed (null when not JSON).
  nlohmann::json Call(const std::string& path, const nlohmann::json& body);
  // A token for the user (empty when the login failed).
  std::string Login(const std::string& user, const std::string& password);
  const std::string& AdminToken();
  // Adds a catalogue statement.
  void AddSql(const std::string& name, const std::string& sql, const std::string& params);
  // Runs a query and returns its rows as JSON objects.
  nlohmann::json Rows(const std::string& sql);
  int port() const { return options_.http_port; }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<db::Engine> engine_;  // a test's own engine, when it serves one
  TempDir dir_;
  // The working directory while the test runs (POST /authdata/uploads
  // writes there).
  TempDir work_;
  std::string previous_dir_;
  host::Settings settings_;
  std::unique_ptr<ids::IdWorker> ids_;
  http::ListenerOptions options_;
  http::Server server_;
  std::thread serving_;
  std::string admin_token_;
};

}  // namespace rd::test
