// The least a service answering the page read over HTTP has to do: an HTTP
// server on the same library and thread model as rationd (one io_context,
// handlers that block on the database) whose every request runs the page
// read's statements (page_sequence.h) on its thread's own connection and
// answers a fixed JSON body the size of rationd's page answer. No token,
// no request parsing, no pool, no logging, no JSON writing: what it reaches
// bounds what rationd can reach on the same machine.
//
// Usage: api_bare HOST:PORT USER PASSWORD DATABASE HTTP_PORT THREADS CACHE(0|1)
// Serves 127.0.0.1:HTTP_PORT until SIGINT or SIGTERM.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <restinio/all.hpp>

#include "db/connection.h"
#include "db/engine.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s HOST:PORT USER PASSWORD DATABASE HTTP_PORT THREADS CACHE(0|1)\n", argv[0]);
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
