// The least a service answering the page read over HTTP has to do: an HTTP
// server on the same library and thread model as rationd (one io_context,
// handlers that block on the database) whose every request runs the page
// read's statements (page_sequence.h) on its thread's own connection and
// answers a fixed JSON body the size of rationd's page answer. No token,
// no request parsing, no pool, no logging, no JSON writing: what it reaches
// bounds what rationd can reach on the same machine.
//
// Usage: api_bare HOST:PORT USER PASSWORD DATABASE HTTP_PORT THREADS CACHE(0|1) [LOG_DIR]
// Serves 127.0.0.1:HTTP_PORT until SIGINT or SIGTERM.
//
// With LOG_DIR it also does the work every page read has to do on top of
// the statements, with rationd's own pieces: it parses the JSON body and
// binds its lo, writes a log line with the parameters into a log file under
// LOG_DIR, writes the page's rows as JSON in the answer envelope and an
// access line on standard output. Still no token check (rationd's costs a
// look-up of a remembered token), no routing, no pool: what that reaches
// is what the required work leaves of the bare figure.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <restinio/all.hpp>

#include "common/process_log.h"
#include "db/connection.h"
#include "db/engine.h"
#include "db/query.h"
#include "http/router.h"
#include "json/parse.h"
#include "json/writer.h"
#include "log/logging.h"
#include "page_sequence.h"

using namespace rd;

namespace {

using Traits = restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t>;

// A page answer of 20 rows shaped like rationd's, about 3.2 kB.
std::string PageBody() {
  std::string body = "{\"code\":200,\"data\":{\"code\":0,\"list\":[";
  for (int i = 0; i < bench::kPageRows; ++i) {
    if (i) body += ',';
    const std::string id = std::to_string(50001 + i);
    body += "{\"id\":" + id + ",\"made\":\"2024-02-04T17:21:00Z\",\"name\":\"feed " + id +
            "\",\"note\":\"note \\u003c" + id + "\\u003e \\u0026 more\",\"pastureid\":1,\"price\":\"501.50\"," +
            "\"qty\":16,\"weight\":62501.25}";
  }
  body += "],\"pageNum\":1,\"pageSize\":20,\"total\":100},\"message\":\"ok\",\"msg\":\"ok\"}";
  return body;
}

std::string Text(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return "";
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// One page read with the required work around its statements.
restinio::request_handling_status_t Worked(const restinio::request_handle_t& req, db::Connection* conn, bool cache,
                                           const std::string& cached_sql, std::mt19937& rng, std::string& error,
                                           std::atomic<long>& errors) {
  const auto start = std::chrono::steady_clock::now();
  const nlohmann::json body = json::Parse(req->body());
  const std::string name = Text(body, "name");
  const nlohmann::json* maps = nullptr;
  if (body.is_object()) {
    auto it = body.find("parammaps");
    if (it != body.end()) maps = &*it;
  }
  const std::string lo = maps ? Text(*maps, "lo") : "";
  const std::string remote = req->remote_endpoint().address().to_string();
  log::Info("GetDataByName", "map[]", remote, name, maps ? maps->dump() : "");
  bench::PageOutcome outcome;
  const bool ok = conn && bench::RunPageSequence(*conn, cache, cached_sql, rng, error, &lo, &outcome);
  std::string answer;
  int status = 200;
  if (ok) {
    db::Page page;
    page.rs = std::move(outcome.rows);
    page.total = outcome.total;
    page.page_size = bench::kPageRows;
    page.paged = true;
    page.pages = static_cast<double>((page.total + page.page_size - 1) / page.page_size);
    page.page_num = 1;
    answer.reserve(4096);
    json::Writer w(answer);
    w.BeginObject();
    w.Key("code");
    w.Int(200);
    w.Key("data");
    db::WriteJson(w, page);
    w.Key("msg");
    w.String("ok");
    w.EndObject();
  } else {
    if (errors++ == 0) std::fprintf(stderr, "error: %s\n", error.c_str());
    status = 500;
    answer = error;
  }
  std::string line;
  line.reserve(200);
  http::AppendAccessLine(line, ::time(nullptr), status, std::chrono::steady_clock::now() - start, remote, "POST",
                         req->header().path());
  line += "\n   map[] ";
  PrintLine(line);
  return req->create_response(ok ? restinio::status_ok() : restinio::status_internal_server_error())
      .append_header(restinio::http_field::content_type, "application/json; charset=utf-8")
      .set_body(std::move(answer))
      .done();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr, "usage: %s HOST:PORT USER PASSWORD DATABASE HTTP_PORT THREADS CACHE(0|1) [LOG_DIR]\n",
                 argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[5]);
  const int threads = std::atoi(argv[6]);
  const bool cache = std::atoi(argv[7]) != 0;
  if (port <= 0 || port > 65535 || threads <= 0) {
    std::fprintf(stderr, "HTTP_PORT and THREADS must be positive\n");
    return 2;
  }
  // With the cache on the service holds the statement text in memory; it
  // is read once here the same way.
  auto target = bench::OpenPageTarget(argv + 1);
  if (!target.ok()) {
    std::fprintf(stderr, "%s\n", target.status().message().c_str());
    return 1;
  }
  const db::ConnectOptions& options = target->options;
  const std::string& cached_sql = target->sql;
  const std::string body = PageBody();
  const bool work = argc == 9;
  if (work) {
    log::Options lo;
    lo.base_dir = std::string(argv[8]) + "/";
    lo.save_name = "bare";
    lo.file_ext = "log";
    lo.time_format = "20060102";
    if (Status s = log::Open(lo); !s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 1;
    }
  }
  std::atomic<long> errors{0};
  std::atomic<int> seeds{0};

  auto handler = [&](const restinio::request_handle_t& req) {
    thread_local std::unique_ptr<db::Connection> conn;
    thread_local std::mt19937 rng(seeds++);
    std::string error;
    bool ok = false;
    if (!conn || conn->broken()) {
      auto c = db::Connection::Open(options);
      if (c.ok()) conn = std::move(*c);
      else error = c.status().message();
    }
    if (work) return Worked(req, conn.get(), cache, cached_sql, rng, error, errors);
    if (conn) ok = bench::RunPageSequence(*conn, cache, cached_sql, rng, error);
    if (!ok) {
      if (errors++ == 0) std::fprintf(stderr, "error: %s\n", error.c_str());
      return req->create_response(restinio::status_internal_server_error()).set_body(error).done();
    }
    return req->create_response()
        .append_header(restinio::http_field::content_type, "application/json; charset=utf-8")
        .set_body(body)
        .done();
  };
  std::printf("serving on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  try {
    restinio::run(restinio::on_thread_pool<Traits>(static_cast<std::size_t>(threads))
                      .port(static_cast<std::uint16_t>(port))
                      .address("127.0.0.1")
                      .request_handler(handler));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "serve: %s\n", e.what());
    return 1;
  }
  std::printf("stopped, %ld errors\n", errors.load());
  return 0;
}
