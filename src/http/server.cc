#include "http/server.h"

#include "http/handler.h"
#include "http/envelope.h"
#include "http/router.h"
#include "common/memory.h"
#include "common/process_log.h"

#include <errno.h>
#include <http_parser.h>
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

// Hears when a connection closed, to take it out of the listener's table.
struct ConnectionWatch {
  std::weak_ptr<Listening> listening;
  void state_changed(const restinio::connection_state::notice_t& notice) noexcept {
    if (!restinio::holds_alternative<restinio::connection_state::closed_t>(notice.cause())) return;
    if (auto l = listening.lock()) l->connections().Closed(notice.connection_id());
  }
};

template <typename Socket>
struct Traits : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                   restinio::default_request_handler_t, restinio::default_strand_t, Socket> {
  using connection_state_listener_t = ConnectionWatch;
};
using PlainTraits = Traits<restinio::asio_ns::ip::tcp::socket>;
using TlsTraits = Traits<restinio::tls_socket_t>;

// "None" for a time limit: long enough never to fire, short enough that the
// framework's deadline arithmetic cannot overflow.
constexpr auto kNoLimit = std::chrono::hours(24 * 365 * 10);

std::chrono::steady_clock::duration LimitOrNone(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return kNoLimit;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

// A listener that cannot accept a connection (the process is out of file
// descriptors or memory) tries again after this long; one that has every
// connection busy at its limit looks again after kFullRetry.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr auto kFullRetry = std::chrono::milliseconds(20);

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
  return {[](const restinio::request_handle_t& req, const std::shared_ptr<Listening>&) {
            return req->create_response(restinio::status_not_found())
                .append_header(restinio::http_field::content_type, "text/plain; charset=utf-8")
                .set_body("404 page not found")
                .done();
          },
          {}};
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
// answered 404 instead. The router hears when the last byte left, and the
// listener that the connection's request is over; while the listener stops,
// the answer closes its connection and the listener waits for it to be
// written.
restinio::request_handling_status_t SendReply(const restinio::request_handle_t& req, Context& ctx,
                                              const std::shared_ptr<const Router>& router,
                                              const std::shared_ptr<Listening>& listening) {
  const bool close = listening->draining();
  const uint64_t connection = req->connection_id();
  listening->AnswerHanded();
  std::optional<Router::Timeline> timeline;
  if (router->WantsTimeline()) timeline = router->TimelineOf(ctx);
  restinio::write_status_cb_t written = [router, timeline = std::move(timeline), listening,
                                         connection](const auto&) {
    if (timeline) router->Written(*timeline, std::chrono::steady_clock::now());
    listening->AnswerWritten(connection);
  };
  try {
    return Send(req, ctx.reply(), std::move(written), close);
  } catch (const std::exception&) {
    Reply gone;
    gone.status = 404;
    gone.body = "404 page not found";
    // The first callback went with the failed send: this one counts it.
    return Send(req, gone, [listening, connection](const auto&) { listening->AnswerWritten(connection); }, close);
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

}  // namespace

RequestHandler RouterHandler(std::shared_ptr<const Router> router) {
  std::vector<LaneOptions> lanes = router->lanes();
  auto handle = [router = std::move(router)](const restinio::request_handle_t& req,
                                             const std::shared_ptr<Listening>& listening) {
    const auto start = std::chrono::steady_clock::now();
    auto ctx = std::make_shared<Context>(ToRequest(req));
    ctx->timing().read = start;
    listening->connections().RequestStarted(req->connection_id());
    const Router::Next next = router->Begin(*ctx);
    if (!next.handler || !next.may_wait) {
      // Answered already, or a handler that never waits: on this thread.
      if (next.handler) router->Run(*next.handler, *ctx);
      router->Finish(*ctx, start);
      const bool large = Large(*ctx);
      const auto status = SendReply(req, *ctx, router, listening);
      ctx.reset();
      if (large) GiveBackFreeMemory();
      return status;
    }
    const Handler* handler = next.handler;
    auto task = [router, req = restinio::request_handle_t(req), ctx, handler, start, listening](bool expired) mutable {
      ctx->timing().started = std::chrono::steady_clock::now();
      if (expired) {
        Response(*ctx, 503, 503, Text("服务繁忙，请稍后再试"));
      } else {
        router->Run(*handler, *ctx);
      }
      router->Finish(*ctx, start);
      const bool large = Large(*ctx);
      SendReply(req, *ctx, router, listening);
      ctx.reset();
      req.reset();
      if (large) GiveBackFreeMemory();
    };
    const WorkQueue::Admitted admitted = listening->lane(next.lane).Submit(std::move(task));
    if (admitted == WorkQueue::Admitted::kTaken) return restinio::request_accepted();
    // Every worker of a lane without a queue is taken, or the listener stops.
    if (admitted == WorkQueue::Admitted::kBusy) {
      Response(*ctx, 503, 503, Text("服务繁忙，请稍后再试"));
    } else {
      Response(*ctx, 503, 503, Text("服务正在停止"));
    }
    router->Finish(*ctx, start);
    return SendReply(req, *ctx, router, listening);
  };
  return {std::move(handle), std::move(lanes)};
}

namespace {

// Accepts the connections of one listening port and hands each to the HTTP
// framework, in place of the framework's own acceptor: that one ends its
// accept chain for good on the first failed accept (out of file
// descriptors), and knows nothing of the listener's connection limit.
// Accepts run one at a time on the acceptor's strand.
template <typename T>
class Acceptor final : public std::enable_shared_from_this<Acceptor<T>>,
                       public restinio::impl::socket_supplier_t<typename T::stream_socket_t>,
                       private restinio::connection_count_limits::impl::acceptor_callback_iface_t {
  using Socket = typename T::stream_socket_t;
  using Supplier = restinio::impl::socket_supplier_t<Socket>;
  using Settings = restinio::impl::connection_settings_t<T>;
  using Factory = restinio::impl::connection_factory_t<T>;
  using Limiter = restinio::connection_count_limits::noop_connection_count_limiter_t;
  using Lifetime = restinio::connection_count_limits::connection_lifetime_monitor_t<Limiter>;

 public:
  template <typename ServerSettings>
  Acceptor(ServerSettings&& settings, asio::io_context& io, std::shared_ptr<Listening> listening, int64_t port)
      : Supplier(settings, io),
        io_(io),
        strand_(io.get_executor()),
        acceptor_(io),
        retry_(io),
        listening_(std::move(listening)),
        port_(port),
        limiter_(this, restinio::connection_count_limits::max_parallel_connections_t{1},
                 restinio::connection_count_limits::max_active_accepts_t{1}) {
    timers_ = settings.timer_factory()->create(io);
    auto sockets = settings.socket_options_setter();
    settings_ = std::make_shared<Settings>(std::forward<ServerSettings>(settings),
                                           restinio::impl::create_parser_settings<typename T::http_methods_mapper_t>(),
                                           timers_);
    factory_ = std::make_shared<Factory>(settings_, std::move(sockets));
  }

  // Binds and listens, then starts accepting. Throws what the socket
  // calls throw (port in use).
  void Open() {
    const asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v4(), static_cast<std::uint16_t>(port_));
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    timers_->start();
    asio::post(strand_, [self = this->shared_from_this()] { self->AcceptNext(); });
  }

  // Stops accepting: connecting clients are refused from now on; the
  // connections already accepted stay.
  void Close() {
    asio::post(strand_, [self = this->shared_from_this()] {
      std::error_code ignored;
      self->retry_.cancel();
      self->acceptor_.close(ignored);
    });
  }

  // Once no thread runs the io_context any more.
  void Stopped() {
    std::error_code ignored;
    acceptor_.close(ignored);
    timers_->stop();
  }

 private:
  void AcceptNext() {
    if (!acceptor_.is_open()) return;
    // At the limit, the connection idle longest makes room; with every
    // connection busy, new clients wait in the backlog until one ends.
    if (!listening_->connections().MakeRoom()) {
      RetryAfter(kFullRetry);
      return;
    }
    acceptor_.async_accept(this->socket(0).lowest_layer(),
                           asio::bind_executor(strand_, [self = this->shared_from_this()](const std::error_code& ec) {
                             self->Accepted(ec);
                           }));
  }

  void Accepted(const std::error_code& ec) {
    if (!acceptor_.is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of file descriptors (or memory): say so once, free what idle
      // connections hold, and try again shortly; the client waits in the
      // backlog meanwhile.
      if (!failing_) {
        failing_ = true;
        ProcessLog("[listener] " + ListenAddress(port_) + ": cannot accept a connection: " + ec.message() +
                   "; trying again every " + std::to_string(kAcceptRetry.count()) + " ms");
      }
      if (ec.value() == EMFILE || ec.value() == ENFILE) listening_->connections().CloseOldestIdle();
      RetryAfter(kAcceptRetry);
      return;
    }
    if (failing_) {
      failing_ = false;
      ProcessLog("[listener] " + ListenAddress(port_) + ": accepting connections again");
    }
    Start(this->move_socket(0));
    AcceptNext();
  }

  void RetryAfter(std::chrono::milliseconds wait) {
    retry_.expires_after(wait);
    retry_.async_wait(asio::bind_executor(strand_, [self = this->shared_from_this()](const std::error_code& ec) {
      if (!ec) self->AcceptNext();
    }));
  }

  // Makes the framework's connection for the socket, enters it in the
  // table with a way to close it while idle, and starts reading.
  void Start(Socket socket) {
    try {
      std::error_code ec;
      auto remote = socket.lowest_layer().remote_endpoint(ec);
      if (ec) return;  // the client left already
      const int fd = socket.lowest_layer().native_handle();
      auto connection = factory_->create_new_connection(std::move(socket), remote, Lifetime{&limiter_});
      const uint64_t id = connection->connection_id();
      std::weak_ptr<restinio::impl::connection_t<T>> weak = connection;
      std::weak_ptr<Listening> listening = listening_;
      auto executor = connection->get_executor();
      // Runs on the connection's strand, where the framework also closes
      // its socket: a connection still in the table has its descriptor.
      listening_->connections().Opened(id, [weak, listening, executor, fd, id] {
        asio::post(executor, [weak, listening, fd, id] {
          auto l = listening.lock();
          if (!l) return;
          if (weak.expired()) {
            l->connections().Closed(id);  // went without a word
          } else if (l->connections().Idle(id)) {
            ::shutdown(fd, SHUT_RDWR);
          }
        });
      });
      connection->init();
    } catch (...) {
      // A connection that cannot be set up is dropped; the next is accepted.
    }
  }

  // The framework's connection count limiter is not used; these are never
  // called.
  void call_accept_now(std::size_t) noexcept override {}
  void schedule_next_accept_attempt(std::size_t) noexcept override {}

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::shared_ptr<Listening> listening_;
  const int64_t port_;
  Limiter limiter_;
  std::shared_ptr<typename T::timer_manager_t> timers_;
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<Factory> factory_;
  bool failing_ = false;
};

}  // namespace

struct Server::Impl {
  explicit Impl(std::shared_ptr<const RequestHandler> h) : handler(std::move(h)) {}

  std::shared_ptr<const RequestHandler> handler;
  // Shared with the lanes (Listening::KeepAlive): a connection a handler
  // still holds after the listener ended needs it.
  std::shared_ptr<asio::io_context> io_owner = std::make_shared<asio::io_context>();
  asio::io_context& io = *io_owner;
  // Declared after the io_context, so destroyed before it: the connection
  // table holds the connections' strands, which need its services.
  std::shared_ptr<Listening> listening;
  std::shared_ptr<Acceptor<PlainTraits>> plain;
  std::shared_ptr<Acceptor<TlsTraits>> tls;
  std::atomic<int64_t> in_flight{0};
  // When the last request arrived (steady clock, nanoseconds).
  std::atomic<int64_t> last_request{0};

  std::mutex mu;
  std::condition_variable cv;
  bool stop_requested = false;
  std::chrono::milliseconds grace{0};
  std::size_t running_threads = 0;

  restinio::request_handling_status_t Handle(const restinio::request_handle_t& req) {
    struct Count {
      std::atomic<int64_t>& n;
      explicit Count(std::atomic<int64_t>& c) : n(c) { ++n; }
      ~Count() { --n; }
    } count(in_flight);
    last_request.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    try {
      return handler->handle(req, listening);
    } catch (...) {
      // A handler fault must not close the connection without an answer.
      return req->create_response(restinio::status_internal_server_error()).done();
    }
  }

  template <typename Settings>
  void Configure(Settings& s, const ListenerOptions& o) {
    auto watch = std::make_shared<ConnectionWatch>();
    watch->listening = listening;
    s.read_next_http_message_timelimit(LimitOrNone(o.read_timeout))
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
        // An answer's header block and body may leave in two writes: the
        // second must not wait for the client's delayed acknowledgement.
        .socket_options_setter([](restinio::socket_options_t& options) {
          std::error_code ignored;
          options.set_option(asio::ip::tcp::no_delay(true), ignored);
        })
        .connection_state_listener(std::move(watch))
        .request_handler([this](auto req) { return Handle(req); });
  }

  // Opens an acceptor on the running io_context and waits for the outcome.
  template <typename A>
  Status Open(A& acceptor, const std::string& what) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    asio::post(io, [&acceptor, done] {
      try {
        acceptor.Open();
        done->set_value("");
      } catch (...) {
        done->set_value(ExceptionText(std::current_exception()));
      }
    });
    std::string error = result.get();
    if (!error.empty()) return Status::Error(what + ": " + error);
    return Status::OK();
  }

  void StopAccepting() {
    if (plain) plain->Close();
    if (tls) tls->Close();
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

  std::vector<LaneOptions> lanes;
  lanes.push_back(LaneOptions{"database", std::max<std::size_t>(options.threads, 1), true, options.queue_wait});
  for (const auto& lane : m.handler->lanes) lanes.push_back(lane);
  m.listening = std::make_shared<Listening>(lanes, options.max_connections);
  // Whatever happens below, the lanes' workers end with Serve.
  struct LanesStop {
    Listening& l;
    ~LanesStop() {
      l.Stop();
      l.Join(std::chrono::steady_clock::now());
    }
  };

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
        LanesStop stop{*m.listening};
        return Status::Error("tls certificate " + options.crt_path + ": " + e.what());
      }
      try {
        ctx.use_private_key_file(options.key_path, asio::ssl::context::pem);
      } catch (const std::exception& e) {
        LanesStop stop{*m.listening};
        return Status::Error("tls key " + options.key_path + ": " + e.what());
      }
      restinio::server_settings_t<TlsTraits> s;
      m.Configure(s, options);
      s.tls_context(std::move(ctx));
      m.tls = std::make_shared<Acceptor<TlsTraits>>(std::move(s), m.io, m.listening, options.https_port);
    }
    if (want_plain) {
      restinio::server_settings_t<PlainTraits> s;
      m.Configure(s, options);
      m.plain = std::make_shared<Acceptor<PlainTraits>>(std::move(s), m.io, m.listening, options.http_port);
    }
  } catch (const std::exception& e) {
    LanesStop stop{*m.listening};
    return Status::Error(e.what());
  }

  // The listener's threads only read and write connections and answer
  // what never waits; handlers that wait run on the lanes' workers.
  auto work = asio::make_work_guard(m.io);
  std::vector<std::thread> pool;
  m.running_threads = std::max<std::size_t>(options.io_threads, 1);
  for (std::size_t i = 0; i < m.running_threads; ++i) {
    pool.emplace_back([impl = impl_] {
      // A fault that escapes a connection must not end the process.
      while (true) {
        try {
          impl->io.run();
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
  m.listening->BeginDrain();
  m.StopAccepting();
  const auto quiet = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.drain_quiet);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point last{
        std::chrono::steady_clock::duration(m.last_request.load(std::memory_order_relaxed))};
    const bool busy = m.in_flight.load() > 0 || m.listening->pending() > 0 || m.listening->unwritten() > 0;
    if (!busy && now - last >= quiet) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Requests still queued are dropped now. A handler that overstays the
  // grace period keeps its worker; the worker holds what it needs, so it
  // may finish whenever it does.
  m.listening->Stop();
  // Idle workers end as soon as they are scheduled, which a busy machine
  // may delay past the grace period; only a task still running may keep
  // one. Giving up on idle ones would leave the io_context and the
  // Listening holding each other (below).
  auto join_by = std::max(deadline, std::chrono::steady_clock::now());
  if (m.listening->pending() == 0) join_by = std::max(join_by, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  const bool lanes_ended = m.listening->Join(join_by);
  work.reset();
  m.io.stop();
  {
    std::unique_lock<std::mutex> lock(m.mu);
    // The io threads end as soon as the handler each runs returns; those
    // never wait, so only a busy machine keeps them. When no lane handler
    // overstays, wait for them long enough: giving up on them here leaves
    // the io_context and the Listening holding each other.
    const auto settle = std::chrono::steady_clock::now() +
                        (lanes_ended ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(200));
    m.cv.wait_until(lock, settle, [&] { return m.running_threads == 0; });
    if (m.running_threads != 0 || !lanes_ended) {
      for (auto& t : pool) t.detach();
      // A handler still running holds the Listening and its connection,
      // which needs the io_context after the server is gone: the Listening
      // keeps it from now on. (Not before: the acceptors' pending handlers
      // hold the Listening, and the two would keep each other.)
      m.listening->KeepAlive(m.io_owner);
      return opened;
    }
  }
  for (auto& t : pool) t.join();
  // No thread runs the io_context any more: the listening sockets close
  // now, freeing their ports for a listener started after this one.
  if (m.plain) m.plain->Stopped();
  if (m.tls) m.tls->Stopped();
  m.plain.reset();
  m.tls.reset();
  return opened;
}

}  // namespace rd::http
