#include "http/server.h"

#include "http/handler.h"
#include "http/envelope.h"
#include "http/router.h"
#include "http/handler_slots.h"

#include <http_parser.h>
#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <restinio/tls.hpp>

namespace rd::http {

namespace {

using PlainTraits = restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t>;
using TlsTraits = restinio::tls_traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t>;
using PlainServer = restinio::http_server_t<PlainTraits>;
using TlsServer = restinio::http_server_t<TlsTraits>;

// "None" for a time limit: long enough never to fire, short enough that the
// framework's deadline arithmetic cannot overflow.
constexpr auto kNoLimit = std::chrono::hours(24 * 365 * 10);

std::chrono::steady_clock::duration LimitOrNone(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return kNoLimit;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

// Spare threads look this often whether every handler slot has been taken
// for kStalledAfter (handlers ending and starting is no stall).
constexpr auto kStallCheck = std::chrono::milliseconds(20);
constexpr auto kStalledAfter = std::chrono::milliseconds(50);

// Every request handler gets at most this long to produce its answer when
// it answers later than the call (imports and batch writes can take long).
constexpr auto kHandleRequestLimit = std::chrono::hours(1);

// The framework's own body limit is unlimited; with it a Content-Length
// above the limit closes the connection before the body is read.
restinio::incoming_http_msg_limits_t MessageLimits(std::uint64_t max_body) {
  return restinio::incoming_http_msg_limits_t{}
      .max_field_name_size(kMaxHeaderBlock)
      .max_field_value_size(kMaxHeaderBlock)
      .max_url_size(kMaxHeaderBlock)
      .max_field_count(kMaxHeaderFields)
      .max_body_size(max_body);
}

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::string ListenAddress(int64_t port) { return ":" + std::to_string(port); }

RequestHandler NotFoundHandler() {
  return {[](const restinio::request_handle_t& req, HandlerSlots&) {
    return req->create_response(restinio::status_not_found())
        .append_header(restinio::http_field::content_type, "text/plain; charset=utf-8")
        .set_body("404 page not found")
        .done();
  }};
}

namespace {

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status " + std::to_string(status);
  }
}

Request ToRequest(const restinio::request_handle_t& req) {
  Request r;
  r.method = req->header().method().c_str();
  r.target = std::string(req->header().request_target());
  const size_t q = r.target.find('?');
  std::string_view raw_path = std::string_view(r.target).substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  // A malformed escape leaves the path as sent: it then matches nothing.
  auto decoded = DecodePath(raw_path);
  r.path = decoded ? *decoded : std::string(raw_path);
  r.headers.reserve(req->header().fields_count());
  req->header().for_each_field([&](const auto& f) { r.headers.emplace_back(f.name(), f.value()); });
  r.body = std::string(req->body());
  r.remote = req->remote_endpoint().address().to_string();
  return r;
}

restinio::request_handling_status_t Send(const restinio::request_handle_t& req, Reply& reply,
                                         restinio::write_status_cb_t written = {}, bool close = false) {
  auto resp = req->create_response<restinio::user_controlled_output_t>(
      restinio::http_status_line_t{restinio::http_status_code_t{static_cast<std::uint16_t>(reply.status)},
                                   ReasonPhrase(reply.status)});
  if (close) resp.connection_close();
  for (auto& [name, value] : reply.headers) resp.append_header(name, value);
  if (reply.file) {
    resp.set_content_length(reply.file->size);
    if (!reply.head_only && reply.file->size > 0) {
      auto sf = restinio::sendfile(reply.file->path);
      sf.offset_and_size(reply.file->offset, reply.file->size);
      resp.set_body(std::move(sf));
    }
  } else {
    resp.set_content_length(reply.body.size());
    if (!reply.head_only && !reply.body.empty()) resp.set_body(std::move(reply.body));
  }
  return resp.done(std::move(written));
}

// Sends the reply; a file that vanished between its check and the send is
// answered 404 instead. The router hears when the last byte left; while the
// listener stops, the answer closes its connection and the listener waits
// for it to be written.
restinio::request_handling_status_t SendReply(const restinio::request_handle_t& req, Context& ctx,
                                              const std::shared_ptr<const Router>& router, HandlerSlots& slots) {
  const bool close = slots.draining();
  slots.AnswerHanded();
  std::optional<Router::Timeline> timeline;
  if (router->WantsTimeline()) timeline = router->TimelineOf(ctx);
  restinio::write_status_cb_t written = [router, timeline = std::move(timeline), &slots](const auto&) {
    if (timeline) router->Written(*timeline, std::chrono::steady_clock::now());
    slots.AnswerWritten();
  };
  try {
    return Send(req, ctx.reply(), std::move(written), close);
  } catch (const std::exception&) {
    Reply gone;
    gone.status = 404;
    gone.body = "404 page not found";
    // The first callback went with the failed send: this one counts it.
    return Send(req, gone, [&slots](const auto&) { slots.AnswerWritten(); }, close);
  }
}

// Requests and answers at least this large leave memory worth giving back
// to the system once they are gone: freed heap memory otherwise stays with
// the process. A parsed JSON body takes up to about 30 times its size
// (200,000 small objects in 600 KB take 20 MB), hence the low bar for
// requests.
constexpr std::size_t kLargeRequest = std::size_t{64} << 10;
constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;

bool Large(const Context& ctx) {
  return ctx.request().body.size() >= kLargeRequest || ctx.reply().body.size() >= kLargeAnswer;
}

// Returns the free memory of every heap arena to the system. Calls that
// come while a pass runs are served by one more pass, not a pass each: a
// burst of large requests ends with one pass after the last of them.
void GiveBackFreeMemory() {
  static std::atomic<unsigned> wanted{0};
  if (wanted.fetch_add(1) != 0) return;
  unsigned served;
  do {
    served = wanted.load();
    ::malloc_trim(0);
  } while (wanted.fetch_sub(served) != served);
}

}  // namespace

RequestHandler RouterHandler(std::shared_ptr<const Router> router) {
  return {[router = std::move(router)](const restinio::request_handle_t& req, HandlerSlots& slots) {
    const auto start = std::chrono::steady_clock::now();
    auto ctx = std::make_shared<Context>(ToRequest(req));
    ctx->timing().read = start;
    const Router::Next next = router->Begin(*ctx);
    if (!next.handler || !next.may_wait) {
      // Answered already, or a handler that never waits: on this thread.
      if (next.handler) router->Run(*next.handler, *ctx);
      router->Finish(*ctx, start);
      const bool large = Large(*ctx);
      const auto status = SendReply(req, *ctx, router, slots);
      ctx.reset();
      if (large) GiveBackFreeMemory();
      return status;
    }
    const Handler* handler = next.handler;
    // The slots outlive every task they run (the listener's state).
    auto task = [router, req = restinio::request_handle_t(req), ctx, handler, start, &slots](bool expired) mutable {
      ctx->timing().started = std::chrono::steady_clock::now();
      if (expired) {
        Response(*ctx, 503, 503, Text("服务繁忙，请稍后再试"));
      } else {
        router->Run(*handler, *ctx);
      }
      router->Finish(*ctx, start);
      const bool large = Large(*ctx);
      SendReply(req, *ctx, router, slots);
      ctx.reset();
      req.reset();
      if (large) GiveBackFreeMemory();
    };
    if (!slots.Run(std::move(task))) {
      // Stopping: no slot takes it any more.
      Response(*ctx, 503, 503, Text("服务正在停止"));
      router->Finish(*ctx, start);
      return SendReply(req, *ctx, router, slots);
    }
    return restinio::request_accepted();
  }};
}

struct Server::Impl {
  explicit Impl(std::shared_ptr<const RequestHandler> h) : handler(std::move(h)) {}

  std::shared_ptr<const RequestHandler> handler;
  std::unique_ptr<HandlerSlots> slots;
  asio::io_context io;
  std::unique_ptr<PlainServer> plain;
  std::unique_ptr<TlsServer> tls;
  std::atomic<int64_t> in_flight{0};
  // When the last request arrived (steady clock, nanoseconds).
  std::atomic<int64_t> last_request{0};

  std::mutex mu;
  std::condition_variable cv;
  bool stop_requested = false;
  std::chrono::milliseconds grace{0};
  std::size_t running_threads = 0;
  // The listening sockets of the open servers (guarded by mu).
  std::vector<int> listening;

  // A spare thread: it reads, writes and answers only while every handler
  // slot has been taken for a while, and otherwise sleeps outside the
  // io_context. While handlers take turns, the threads that run them read
  // and write between them; a spare thread idling inside the io_context
  // would be woken for every event only to go back to sleep, at about two
  // context switches a request under load.
  void RunWhenStalled() {
    while (!io.stopped()) {
      if (slots->Stalled(kStalledAfter)) {
        io.run_one();
      } else {
        std::this_thread::sleep_for(kStallCheck);
      }
    }
  }

  restinio::request_handling_status_t Handle(const restinio::request_handle_t& req) {
    struct Count {
      std::atomic<int64_t>& n;
      explicit Count(std::atomic<int64_t>& c) : n(c) { ++n; }
      ~Count() { --n; }
    } count(in_flight);
    last_request.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    try {
      return handler->handle(req, *slots);
    } catch (...) {
      // A handler fault must not close the connection without an answer.
      return req->create_response(restinio::status_internal_server_error()).done();
    }
  }

  template <typename Settings>
  void Configure(Settings& s, int64_t port, const ListenerOptions& o) {
    s.port(static_cast<std::uint16_t>(port))
        .read_next_http_message_timelimit(LimitOrNone(o.read_timeout))
        .write_http_response_timelimit(LimitOrNone(o.write_timeout))
        .handle_request_timeout(kHandleRequestLimit)
        // With a single pipelined request, an answer given during the
        // handler call makes the framework start reading the next request
        // twice: once on return and again once the answer is written,
        // resetting its parser. When the next request's first bytes arrived
        // in between, they are lost, the rest is read as a new request, and
        // the kept-alive connection is closed with no answer. With room for
        // two, reading is started once.
        .max_pipelined_requests(2)
        .incoming_http_msg_limits(MessageLimits(o.max_body))
        .acceptor_post_bind_hook([this](asio::ip::tcp::acceptor& a) {
          std::lock_guard<std::mutex> lock(mu);
          listening.push_back(a.native_handle());
        })
        .request_handler([this](auto req) { return Handle(req); });
  }

  // Opens a server on the running io_context and waits for the outcome.
  template <typename S>
  Status Open(S& server, const std::string& what) {
    std::size_t known;
    {
      std::lock_guard<std::mutex> lock(mu);
      known = listening.size();
    }
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    server.open_async([done] { done->set_value(""); },
                      [done](std::exception_ptr e) { done->set_value(ExceptionText(e)); });
    std::string error = result.get();
    if (!error.empty()) {
      // A socket that failed to listen is closed already: its number may
      // be anyone's by now.
      std::lock_guard<std::mutex> lock(mu);
      listening.resize(known);
      return Status::Error(what + ": " + error);
    }
    return Status::OK();
  }

  // Stops accepting connections: the listening sockets are shut down, so
  // connecting clients are refused and the pending accept fails, which
  // ends the framework's accept chain. Closing the acceptor instead would
  // race with that chain: its accept handlers run on any pool thread, not
  // on the strand a close runs on. The sockets are closed with the servers,
  // once no thread runs the io_context any more.
  void StopAccepting() {
    std::lock_guard<std::mutex> lock(mu);
    for (int fd : listening) ::shutdown(fd, SHUT_RDWR);
    listening.clear();
  }
};

Server::Server() : Server(std::make_shared<const RequestHandler>(NotFoundHandler())) {}
Server::Server(std::shared_ptr<const RequestHandler> handler)
    : impl_(std::make_shared<Impl>(std::move(handler))) {}
Server::~Server() = default;

void Server::Shutdown(std::chrono::milliseconds grace) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->stop_requested = true;
  impl_->grace = grace;
  impl_->cv.notify_all();
}

std::shared_ptr<const RequestHandler> HandlerFor(std::shared_ptr<const Router> router) {
  return std::make_shared<const RequestHandler>(RouterHandler(std::move(router)));
}

Status Server::Serve(const ListenerOptions& options, std::shared_ptr<const RequestHandler> handler) {
  if (handler) impl_->handler = std::move(handler);
  static std::once_flag header_limit_once;
  std::call_once(header_limit_once, [] { http_parser_set_max_header_size(kMaxHeaderBlock); });

  Impl& m = *impl_;
  const bool want_tls = options.mode == 1 || options.mode == 2;
  const bool want_plain = options.mode != 1;

  Status opened;
  try {
    if (want_tls) {
      asio::ssl::context ctx(asio::ssl::context::tls_server);
      ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
      try {
        ctx.use_certificate_chain_file(options.crt_path);
      } catch (const std::exception& e) {
        return Status::Error("tls certificate " + options.crt_path + ": " + e.what());
      }
      try {
        ctx.use_private_key_file(options.key_path, asio::ssl::context::pem);
      } catch (const std::exception& e) {
        return Status::Error("tls key " + options.key_path + ": " + e.what());
      }
      m.tls = std::make_unique<TlsServer>(restinio::external_io_context(m.io), [&](auto& s) {
        m.Configure(s, options.https_port, options);
        s.tls_context(std::move(ctx));
      });
    }
    if (want_plain) {
      m.plain = std::make_unique<PlainServer>(restinio::external_io_context(m.io), [&](auto& s) {
        m.Configure(s, options.http_port, options);
      });
    }
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }

  // Jobs are posted only from the listener's threads, which hold the
  // shared state: the io_context outlives every post. A job is the next
  // queued handler, passed on by a handler that just ended on this thread:
  // deferred, it runs on this same thread once the current call returns,
  // instead of waking another thread for it (a context switch or two per
  // queued request under load).
  asio::io_context* io = &m.io;
  m.slots = std::make_unique<HandlerSlots>(options.threads, options.queue_wait,
                                           [io](std::function<void()> job) { asio::defer(*io, std::move(job)); });
  auto work = asio::make_work_guard(m.io);
  std::vector<std::thread> pool;
  const std::size_t handler_threads = std::max<std::size_t>(options.threads, 1);
  m.running_threads = handler_threads + options.spare_threads;
  for (std::size_t i = 0; i < m.running_threads; ++i) {
    pool.emplace_back([impl = impl_, spare = i >= handler_threads] {
      // A fault that escapes a connection must not end the process.
      while (true) {
        try {
          if (spare) {
            impl->RunWhenStalled();
          } else {
            impl->io.run();
          }
          break;
        } catch (...) {
        }
      }
      std::lock_guard<std::mutex> lock(impl->mu);
      --impl->running_threads;
      impl->cv.notify_all();
    });
  }

  if (m.tls) opened = m.Open(*m.tls, "listen tcp " + ListenAddress(options.https_port));
  if (opened.ok() && m.plain) opened = m.Open(*m.plain, "listen tcp " + ListenAddress(options.http_port));

  std::chrono::milliseconds grace{0};
  if (opened.ok()) {
    std::unique_lock<std::mutex> lock(m.mu);
    m.cv.wait(lock, [&] { return m.stop_requested; });
    grace = m.grace;
  }

  // Stop accepting, let the requests in flight finish, then stop. Kept-alive
  // connections may still bring requests meanwhile: they are answered, and
  // every answer from now on closes its connection, so that a client (a
  // proxy) sends its next request elsewhere. The listener ends once nothing
  // runs, nothing waits to be written and no request came for a moment:
  // closing a connection just as a request arrives on it would lose that
  // request.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  m.slots->BeginDrain();
  m.StopAccepting();
  const auto quiet = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.drain_quiet);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point last{
        std::chrono::steady_clock::duration(m.last_request.load(std::memory_order_relaxed))};
    const bool busy = m.in_flight.load() > 0 || m.slots->pending() > 0 || m.slots->unwritten() > 0;
    if (!busy && now - last >= quiet) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Requests still queued are dropped now.
  m.slots->Stop();
  work.reset();
  m.io.stop();
  {
    // A handler that overstays the grace period keeps its thread; the
    // thread holds the shared state, so it may finish whenever it does.
    std::unique_lock<std::mutex> lock(m.mu);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    m.cv.wait_until(lock, std::max(deadline, settle), [&] { return m.running_threads == 0; });
    if (m.running_threads != 0) {
      for (auto& t : pool) t.detach();
      return opened;
    }
  }
  for (auto& t : pool) t.join();
  // No thread runs the io_context any more: the listening sockets close
  // now, freeing their ports for a listener started after this one.
  m.plain.reset();
  m.tls.reset();
  return opened;
}

}  // namespace rd::http
