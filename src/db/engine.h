// Engine: the process's database access: the connection pool, an executor
// that runs statements on it, and the statement catalogue.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "db/catalogue.h"
#include "db/pool.h"
#include "db/tx.h"

namespace rd::db {

class Engine {
 public:
  struct Options {
    ConnectOptions connect;
    std::size_t max_open = 1000;
    std::size_t max_idle = 10;
    Catalogue::Options catalogue;
    // Longest wait for a free connection when max_open are in use.
    std::chrono::milliseconds acquire_wait = std::chrono::seconds(60);
    // Servers tried after `connect`, in order of preference (the nodes of
    // a cluster; see Pool).
    std::vector<ConnectOptions> more_servers{};
  };

  // Creates the pool and the catalogue and preloads the catalogue. Fails
  // only when the options cannot make a pool; an unreachable database is
  // not an error here (the preload is then skipped and look-ups read the
  // table until it answers).
  static Result<std::unique_ptr<Engine>> SQLInit(Options options);

  Pool& pool() { return pool_; }
  Executor& executor() { return executor_; }
  Catalogue& catalogue() { return catalogue_; }

 private:
  explicit Engine(Options options);

  Pool pool_;
  PoolExecutor executor_;
  Catalogue catalogue_;
};

// Builds the connect options from the settings' address: "host:port", or
// the path of the server's Unix socket (a text starting with "/").
Result<ConnectOptions> MakeConnectOptions(std::string_view user, std::string_view password,
                                          std::string_view host, std::string_view name,
                                          bool show_sql_log);

// The same for a settings' list of servers: addresses as above separated
// by commas, most preferred first (one address is a list of one). An empty
// entry or one that is no address is refused, naming the entry.
Result<std::vector<ConnectOptions>> MakeServerList(std::string_view user, std::string_view password,
                                                   std::string_view hosts, std::string_view name,
                                                   bool show_sql_log);

// The process-wide engine, installed once at start-up.
void SetShared(std::unique_ptr<Engine> engine);
Engine& Shared();

}  // namespace rd::db
