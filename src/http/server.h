// HTTP and HTTPS listeners.
//
// Serve opens the listeners chosen by `mode` (1 TLS only, 2 TLS and plain,
// anything else plain only), answers requests and returns when Shutdown is
// called (or at once with the error that kept a listener from opening:
// port in use, unreadable certificate or key).
//
// The listener's threads (io_threads) read and write every connection and
// answer what never waits (static files, CORS, guards, refusals); handlers
// that may wait run on lanes of worker threads of their own, first come,
// first served (see WorkQueue): the database lane of `threads` workers, and
// the lanes the request handler adds. Open connections are kept within
// max_connections: at the limit, the one idle longest is closed to make
// room. An accept that fails (out of file descriptors) is logged once and
// tried again shortly; the listener never stops accepting on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/status.h"

namespace rd::http {

struct RequestHandler;  // http/handler.h
class Router;           // http/router.h

// The request handler that runs the router's chain.
std::shared_ptr<const RequestHandler> HandlerFor(std::shared_ptr<const Router> router);

// The largest accepted request header block, in bytes, and the most header
// fields in it (a block of tiny fields costs far more than its bytes).
inline constexpr std::size_t kMaxHeaderBlock = 1 << 20;
inline constexpr std::size_t kMaxHeaderFields = 1000;

// Transport body limit of listeners whose options do not set one.
inline constexpr std::uint64_t kDefaultMaxBody = 16 << 20;

struct ListenerOptions {
  int64_t mode = 0;
  int64_t http_port = 0;
  int64_t https_port = 0;
  // Read and write time limits of a connection; zero means none.
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  std::string crt_path;
  std::string key_path;
  // Workers of the database lane: request handlers that may wait (on the
  // database) running at once.
  std::size_t threads = 10;
  // Threads that read and write the connections.
  std::size_t io_threads = 2;
  // A request that waited longer than this for a database worker is
  // answered HTTP 503 with a JSON envelope instead of being run; zero: no
  // limit.
  std::chrono::milliseconds queue_wait{0};
  // Open connections at most (see above).
  std::size_t max_connections = 10000;
  // Transport limit of a request body (bodies are held in memory whole).
  // The framework cannot answer a breach: a Content-Length above it closes
  // the connection right after the header block, before the body is read;
  // a chunked body is cut off (connection closed) once its chunks pass it.
  // Set it to the largest body any route accepts (Router::SetBodyLimit and
  // LimitBody answer 413 below it).
  std::uint64_t max_body = kDefaultMaxBody;
  // On Shutdown, after the requests in flight are answered, how long no
  // request may have arrived (on a kept-alive connection) before the
  // listener closes its connections; the grace period bounds it.
  std::chrono::milliseconds drain_quiet{250};
};

// ":<port>", the form listener addresses are written in.
std::string ListenAddress(int64_t port);

class Server {
 public:
  // A server whose every path is unknown (404).
  Server();
  explicit Server(std::shared_ptr<const RequestHandler> handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listeners and serves on the calling thread (plus the pool)
  // until Shutdown. Returns the listener error if opening failed. A handler
  // given here replaces the one given at construction.
  Status Serve(const ListenerOptions& options,
               std::shared_ptr<const RequestHandler> handler = nullptr);

  // Stops accepting connections, lets requests in flight finish for up to
  // `grace`, then makes Serve return; a handler still running then is left
  // to finish on its own thread. Safe from any thread, also before Serve
  // has opened the listeners (Serve then returns at once).
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  // Shared with the serving threads, which may outlive a Serve that gave up
  // waiting for them.
  std::shared_ptr<Impl> impl_;
};

}  // namespace rd::http
