#include "db/engine.h"

#include <mysql.h>

#include <mutex>

namespace rd::db {

namespace {
std::unique_ptr<Engine> g_shared;
}

Engine::Engine(Options options)
    : pool_(options.connect, options.max_open, options.max_idle, options.acquire_wait), executor_(pool_),
      catalogue_(executor_, options.catalogue) {}

Result<std::unique_ptr<Engine>> Engine::SQLInit(Options options) {
  static std::once_flag library_once;
  static int library_rc = 0;
  std::call_once(library_once, [] { library_rc = mysql_library_init(0, nullptr, nullptr); });
  if (library_rc != 0) return Status::Error("could not initialise the database client library");
  std::unique_ptr<Engine> engine(new Engine(std::move(options)));
  engine->catalogue_.SetCacheSql();
  return engine;
}

Result<ConnectOptions> MakeConnectOptions(std::string_view user, std::string_view password,
                                          std::string_view host, std::string_view name,
                                          bool show_sql_log) {
  ConnectOptions o;
  if (Status address = SetAddress(o, host); !address.ok()) return address;
  o.user = std::string(user);
  o.password = std::string(password);
  o.database = std::string(name);
  o.show_sql_log = show_sql_log;
  return o;
}

void SetShared(std::unique_ptr<Engine> engine) { g_shared = std::move(engine); }
Engine& Shared() { return *g_shared; }

}  // namespace rd::db
