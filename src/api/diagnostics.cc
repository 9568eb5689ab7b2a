#include "api/diagnostics.h"

#include <algorithm>

#include "api/relations.h"
#include "api/request.h"
#include "common/process_log.h"
#include "common/strings.h"
#include "db/connection.h"
#include "db/convert.h"
#include "db/engine.h"
#include "http/envelope.h"
#include "log/logging.h"

namespace rd::api {

namespace {

bool Blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

void Answer(http::Context& ctx, std::string text) { http::Response(ctx, 200, 200, http::Text(std::move(text))); }

// A server's refusal names what it refused (this user, this password,
// this database): server errors are numbered below 2000 or from 3000 on,
// the client library's own (no answer, no route) from 2000 to 2999.
bool RefusedByServer(const Status& failed) {
  const unsigned code = db::ErrorNumber(failed.message());
  return code != 0 && (code < 2000 || code >= 3000);
}

// Opens a connection for the request; a failure is logged with `label`,
// counted against the caller's address, and given its answer text.
Result<std::unique_ptr<db::Connection>> OpenCounted(const db::ConnectOptions& options, auth::LoginThrottle& throttle,
                                                    const http::Context& ctx, const char* label) {
  auto conn = db::Connection::Open(options);
  if (conn.ok()) return conn;
  ProcessLog(label + conn.status().message());
  throttle.Failed(ctx.request().remote);
  return Status::Error(RefusedByServer(conn.status()) ? kRefusedLogin : "失败" + conn.status().message());
}

// The column `sql` of the first row of sql_new.
Result<std::string> SetupScript(db::Engine& engine) {
  auto rs = engine.executor().Query("SELECT * FROM sql_new ", {});
  if (!rs.ok()) return rs.status();
  if (rs->rows.empty()) return Status::Error("");
  for (size_t i = 0; i < rs->columns.size(); ++i) {
    if (rs->columns[i].name == "sql") return db::CellText(rs->rows[0][i]);
  }
  return Status::Error("sql_new has no column sql");
}

}  // namespace

std::vector<std::string> ScriptPieces(std::string_view script) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= script.size()) {
    size_t end = script.find(';', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view piece = script.substr(start, end - start);
    if (!Blank(piece)) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

void Testpartitions(Services& s, auth::LoginThrottle& throttle, http::Context& ctx) {
  const nlohmann::json body = ParseBody(ctx.request().body);
  const std::string database = MemberText(body, "databaseName");
  log::Info("Testpartitions ", StoreText(ctx), ctx.request().remote, database);
  if (!IsPlainIdentifier(database)) {
    Answer(ctx, "失败：数据库名只能包含字母、数字和下划线");
    return;
  }
  const std::string user = MemberText(body, "user");
  const std::string password = MemberText(body, "passWord");
  const std::string host = MemberText(body, "host");
  const std::string port = MemberText(body, "port");

  auto script = SetupScript(s.engine);
  if (!script.ok()) {
    Answer(ctx, "失败：" + script.status().message());
    return;
  }

  const std::string address = port.empty() ? host : host + ":" + port;
  auto server = db::MakeConnectOptions(user, password, address, "mysql", false);
  if (!server.ok()) {
    ProcessLog("err1 " + server.status().message());
    Answer(ctx, "失败" + server.status().message());
    return;
  }
  // Only the database server this service uses: any other address would
  // let a caller probe hosts and ports from here (each a connect wait).
  const db::ConnectOptions& own = s.engine.pool().options();
  const auto& servers = s.engine.pool().servers();
  if (std::none_of(servers.begin(), servers.end(), [&](const db::ConnectOptions& o) {
        return server->socket == o.socket && AsciiLower(server->host) == AsciiLower(o.host) && server->port == o.port;
      })) {
    Answer(ctx, "失败：只能连接本服务所用的数据库服务器");
    return;
  }
  // Guessing a password here is guessing a login: the logins' bound holds.
  if (throttle.Blocked(ctx.request().remote)) {
    Answer(ctx, kRefusedLogin);
    return;
  }
  server->connect_timeout = own.connect_timeout;
  server->read_timeout = own.read_timeout;
  server->write_timeout = own.write_timeout;
  {
    auto conn = OpenCounted(*server, throttle, ctx, "err1 ");
    if (!conn.ok()) {
      Answer(ctx, conn.status().message());
      return;
    }
    auto created = (*conn)->Exec("CREATE DATABASE IF NOT EXISTS `" + database + "`", {});
    if (!created.ok()) ProcessLog("err2 " + created.status().message());
  }

  db::ConnectOptions target = *server;
  target.database = database;
  auto conn = OpenCounted(target, throttle, ctx, "err3 ");
  if (!conn.ok()) {
    Answer(ctx, conn.status().message());
    return;
  }
  std::string last_failure;
  bool failed = false;
  for (const std::string& piece : ScriptPieces(*script)) {
    auto r = (*conn)->Exec(piece, {});
    if (!r.ok()) {
      ProcessLog("err4 " + r.status().message());
      failed = true;
      last_failure = r.status().message();
    }
  }
  Answer(ctx, failed ? "失败" + last_failure : "成功" + database);
}

void TestData(Services&, http::Context& ctx) {
  const nlohmann::json body = ParseBody(ctx.request().body);
  Answer(ctx, "你录入的名字是：" + MemberText(body, "sql") + "；token:" + JwtUsername(ctx));
}

}  // namespace rd::api
