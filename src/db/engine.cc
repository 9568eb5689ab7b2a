/*
 * Turns address settings into connect options and joins a pool, an executor on it and a catalogue
 * on that executor into one Engine. MakeServerList passes each address through MakeConnectOptions,
 * so all servers in a list share the same user, password and database name. SQLInit initialises
 * the client library before it builds an Engine. SetShared must have installed an engine before
 * Shared is called, as Shared dereferences the pointer unchecked.
 */
#include "db/engine.h"

#include <mysql.h>

#include <mutex>
#include <string>

namespace rd::db {

namespace {
std::unique_ptr<Engine> g_shared;
}

namespace {

std::vector<ConnectOptions> ServersOf(const Engine::Options& options) {
  std::vector<ConnectOptions> servers{options.connect};
  servers.insert(servers.end(), options.more_servers.begin(), options.more_servers.end());
  return servers;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Members are built in the order the class declares them, and each needs the one before it, so
// reordering the declarations would pass on members not yet built.
Engine::Engine(Options options)
    : pool_(ServersOf(options), options.max_open, options.max_idle, options.acquire_wait), executor_(pool_),
      catalogue_(executor_, options.catalogue) {}

Result<std::unique_ptr<Engine>> Engine::SQLInit(Options options) {
  // Library initialisation must not run in two threads at once. The return code is kept, so after
  // a failure later calls fail too, without a retry.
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

Result<std::vector<ConnectOptions>> MakeServerList(std::string_view user, std::string_view password,
                                                   std::string_view hosts, std::string_view name,
                                                   bool show_sql_log) {
  std::vector<ConnectOptions> servers;
  if (hosts.find(',') == std::string_view::npos) {
    auto one = MakeConnectOptions(user, password, Trimmed(hosts), name, show_sql_log);
    if (!one.ok()) return one.status();
    servers.push_back(std::move(*one));
    return servers;
  }
  std::size_t entry = 0;
  // The bound is <= so that a trailing comma counts: in "a:1," the second pass starts at 4, the
  // text's size, finds an empty address and reports entry 2 as empty.
  for (std::size_t start = 0; start <= hosts.size();) {
    std::size_t comma = hosts.find(',', start);
    if (comma == std::string_view::npos) comma = hosts.size();
    const std::string_view address = Trimmed(hosts.substr(start, comma - start));
    ++entry;
    const std::string where = "entry " + std::to_string(entry) + " of the server list \"" + std::string(hosts) + "\"";
    if (address.empty()) return Status::Error(where + " is empty");
    auto server = MakeConnectOptions(user, password, address, name, show_sql_log);
    if (!server.ok()) return Status::Error(where + ": " + server.status().message());
    servers.push_back(std::move(*server));
    start = comma + 1;
  }
  return servers;
}

void SetShared(std::unique_ptr<Engine> engine) { g_shared = std::move(engine); }
Engine& Shared() { return *g_shared; }

}  // namespace rd::db
