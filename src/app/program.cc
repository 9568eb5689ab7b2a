#include "app/program.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/process_log.h"
#include "common/strings.h"
#include "app/routes.h"
#include "db/engine.h"
#include "discovery/mdns.h"
#include "files/thumbnail.h"
#include "host/service_control.h"
#include "log/logging.h"

namespace rd::app {

namespace {

// The open connections the listener may hold: MaxConnections, within the
// process's limit of open files less a quarter of it (at least 64) kept for
// the database connections, logs, uploads and peers. The soft limit is
// raised to the hard one first, as a service's soft limit is often far
// below what it may have.
std::size_t ConnectionLimit(int64_t max_connections) {
  const auto wanted = static_cast<std::size_t>(max_connections);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return wanted;
  if (files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  if (files.rlim_cur == RLIM_INFINITY) return wanted;
  const auto open_files = static_cast<std::size_t>(files.rlim_cur);
  const std::size_t kept = std::max<std::size_t>(64, open_files / 4);
  const std::size_t room = open_files > kept ? open_files - kept : 1;
  if (room < wanted) {
    ProcessLog("[info] at most " + std::to_string(room) + " open connections (limit of open files " +
               std::to_string(open_files) + ")");
    return room;
  }
  return wanted;
}

}  // namespace

Program::~Program() {
  if (run_thread_.joinable()) run_thread_.join();
}

Status Program::Start() {
  run_thread_ = std::thread([this] { run(); });
  return Status::OK();
}

Status Program::Stop() {
  PrintLine("程序被关闭");
  server_.Shutdown(kStopGrace);
  if (run_thread_.joinable()) run_thread_.join();
  if (push_schedule_) push_schedule_->Stop();
  if (discovery_) discovery_->Stop();
  return Status::OK();
}

void Program::run() {
  const host::Server& s = settings_.server;

  auto router = InitRouter(settings_, db::Shared(), host::SnowIds());
  if (!router.ok()) ProcessFatal(router.status().message());

  // The outside feeding-platform schedule, when GRFD is exactly "1".
  push_schedule_ = platform::CronGRFD(platform::LinkFrom(settings_), db::Shared());

  http::ListenerOptions listen;
  listen.mode = s.Https;
  listen.http_port = s.HttpPort;
  listen.https_port = s.HttpsPort;
  listen.read_timeout = s.ReadTimeout;
  listen.write_timeout = s.WriteTimeout;
  listen.crt_path = s.CrtPath;
  listen.key_path = s.KeyPath;
  listen.threads = static_cast<std::size_t>(s.HandlerThreads);
  listen.max_connections = ConnectionLimit(s.MaxConnections);
  // A request that could not even start within the database's own time
  // limit is answered busy rather than run late.
  listen.queue_wait = std::chrono::seconds(settings_.database.QueryTimeout);
  listen.max_body = RouteBodyLimits(settings_).transport;

  // The discovery responder, when Mdns_servicename is not blank. A port it
  // cannot open ends the process with the error on standard output.
  auto discovery = discovery::StartResponder(s.Mdns_servicename, s.Mdns_serviceport);
  if (!discovery.ok()) {
    PrintLine(discovery.status().message());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  discovery_ = std::move(*discovery);

  const std::string http_addr = http::ListenAddress(s.HttpPort);
  const std::string https_addr = http::ListenAddress(s.HttpsPort);
  if (s.Https == 1) {
    ProcessLog("[info] start https server listening port " + https_addr);
  } else if (s.Https == 2) {
    ProcessLog("[info] start https & http  server listening port https " + https_addr + ", http " +
               http_addr);
  } else {
    ProcessLog("[info] start https server listening port " + http_addr);
  }

  Status served = server_.Serve(listen, http::HandlerFor(*router));
  // A listener that cannot open must not leave a process that looks alive.
  if (!served.ok()) ProcessFatal(served.message());
}

namespace {

log::Options LogOptions(const host::Settings& s) {
  log::Options o;
  o.base_dir = s.CurrentPath;  // the executable's directory unless --dir names another
  o.runtime_root = s.app.RuntimeRootPath;
  o.save_path = s.app.LogSavePath;
  o.save_name = s.app.LogSaveName;
  o.file_ext = s.app.LogFileExt;
  o.time_format = s.app.TimeFormat;
  return o;
}

// The shared connection pool and the statement catalogue. An unusable
// setting ends the process; an unreachable database does not. Host may
// list several servers (the nodes of a cluster), most preferred first.
void OpenDatabase(const host::Database& d) {
  auto servers = db::MakeServerList(d.User, d.Password, d.Host, d.Name, d.ShowSqlLog);
  if (!servers.ok()) ProcessFatal("[database] Host: " + servers.status().message());
  // A database that stops answering fails a statement after QueryTimeout
  // instead of holding a handler thread for as long as it is stalled.
  const auto timeout = static_cast<unsigned>(d.QueryTimeout);
  for (db::ConnectOptions& server : *servers) {
    server.connect_timeout = std::min(server.connect_timeout, timeout);
    server.read_timeout = timeout;
    server.write_timeout = timeout;
  }
  db::Engine::Options options;
  options.connect = std::move(servers->front());
  options.more_servers.assign(std::make_move_iterator(servers->begin() + 1), std::make_move_iterator(servers->end()));
  options.acquire_wait = std::chrono::seconds(d.QueryTimeout);
  options.catalogue.CacheApiSql = d.CacheApiSql;
  options.catalogue.ShowGetSqllog = d.ShowGetSqllog;
  auto engine = db::Engine::SQLInit(std::move(options));
  if (!engine.ok()) ProcessFatal(engine.status().message());
  db::SetShared(std::move(*engine));
}

// Blocks SIGINT and SIGTERM in this thread and every thread started after
// it, so that only the console loop below receives them.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

int Main(int argc, char** argv) {
  // Under a service manager output goes to a journal: one line at a time.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A client that disconnects while a file is being sent must not end us.
  signal(SIGPIPE, SIG_IGN);
  // Freed memory goes back to the system. glibc raises both thresholds
  // after each large block is freed, up to 32 MB and 64 MB: a burst of
  // large bodies then leaves megabytes at the top of every thread's heap.
  // Fixed, blocks of 256 KB and more are mapped on their own and a heap
  // top of more than 1 MB is given back on the spot.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  const sigset_t stop_signals = BlockStopSignals();

  host::SetProgramName(argc > 0 ? argv[0] : "");
  auto options = host::ParseStartOptions(argc, argv);
  if (!options.ok()) {
    PrintLine("rationd: " + options.status().message());
    return 2;
  }
  // Before any thread: the image library starts its own.
  files::InitImages(argc > 0 ? argv[0] : nullptr);
  host::Setup(options->dir, options->config);
  const host::Settings& settings = host::CurrentSettings();
  // Tokens signed with an empty key can be forged by anyone.
  if (settings.app.JwtSecret.empty()) {
    ProcessFatal("[app] JwtSecret is empty in conf/app.ini: set it to a long random text (tokens are signed with it)");
  }

  OpenDatabase(settings.database);

  log::Setup(LogOptions(settings));

  auto self = host::GetCurrentPath();
  std::string exe_dir = self.ok() ? *self : settings.CurrentPath;
  std::string exe_path = exe_dir + "rationd";
  if (char real[PATH_MAX]; realpath("/proc/self/exe", real)) exe_path = real;

  host::ServiceConfig unit{settings.server.ServerName, settings.server.DisplayName, settings.server.Description,
                           exe_path, options->dir.empty() ? exe_dir : options->dir};
  // The unit runs the program with the options it was installed with.
  if (!options->dir.empty()) unit.arguments.insert(unit.arguments.end(), {"--dir", options->dir});
  if (!options->config.empty()) unit.arguments.insert(unit.arguments.end(), {"--config", options->config});
  auto service = host::ServiceControl::New(std::move(unit));
  if (!service.ok()) {
    const std::string& e = service.status().message();
    PrintLine(e + " service could not be created: " + e);
    return 1;
  }

  const std::string command = options->words.empty() ? "" : options->words.front();
  if (command == "install") {
    Status s = service->Install();
    PrintLine(s.ok() ? std::string("install success") : "install err " + s.message());
    return 0;
  }
  if (command == "remove") {
    Status s = service->Uninstall();
    PrintLine(s.ok() ? std::string("Uninstall success") : "Uninstall err " + s.message());
    return 0;
  }

  Program program(settings);
  program.Start();
  int sig = 0;
  while (sigwait(&stop_signals, &sig) != 0) {
  }
  program.Stop();
  log::Close();
  // A request handler that overstayed the grace period may still be running
  // on its own thread: end here without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace rd::app
