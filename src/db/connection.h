// One MariaDB connection with its prepared-statement cache.
//
// Statements with at least one argument run as server-side prepared
// statements (binary protocol: typed integers and doubles); statements
// without arguments run over the text protocol (every value is text). In
// both, DATE/DATETIME/TIMESTAMP columns become DateTime and NULL becomes
// Null. A connection is used by one thread at a time.
//
// A statement the client gave up on would run on to its end on the server
// (the server mostly notices a closed link only when it answers): every
// connection sets the server's own statement time limit, a little below
// its read limit, so the server stops such a statement itself. Nothing
// interrupts a statement's prepare on the server; callers bound the size of
// statements they build from requests.
//
// After a result of more than kLargeResultBytes the buffers that held it
// are given back: the prepared statement that stored the rows is closed,
// and a connection whose network buffer grew past it for a large row (it
// never shrinks) reports keeps_large_buffers(), so the pool closes it
// instead of keeping it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/status.h"
#include "db/value.h"

struct st_mysql;
struct st_mysql_stmt;

namespace rd::db {

struct ConnectOptions {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  // The server's Unix socket; when set, host and port are not used.
  std::string socket;
  std::string user;
  std::string password;
  std::string database;
  bool show_sql_log = false;  // print each statement and its arguments
  // Time limits in seconds (0: the client library's own, which waits
  // forever for reads and writes): establishing the connection, and each
  // read or write on it. A database that stops answering then fails the
  // statement instead of holding the caller's thread indefinitely. The
  // server stops a statement that has run kServerLimitMargin less than the
  // read limit (MariaDB's max_statement_time; error 1969).
  unsigned connect_timeout = 5;
  unsigned read_timeout = 60;
  unsigned write_timeout = 60;
};

// How much earlier than the client's read limit the server stops a
// statement: enough for its error to arrive before the client gives up.
inline constexpr double kServerLimitMargin = 0.25;

// A result (or one row) larger than this leaves no buffers behind.
inline constexpr std::size_t kLargeResultBytes = std::size_t{1} << 20;

// Parses "host:port" (port 3306 when absent; "[v6]:port" accepted).
Result<std::pair<std::string, unsigned>> ParseHostPort(std::string_view text);

// Sets options' address from a settings text: a text that starts with "/"
// is the path of the server's Unix socket, anything else "host:port".
Status SetAddress(ConnectOptions& options, std::string_view text);

// The error number an error text of this layer starts with ("Error 1146:
// ..." gives 1146); 0 for any other text.
unsigned ErrorNumber(std::string_view message);

struct ExecResult {
  int64_t last_insert_id = 0;
  int64_t rows_affected = 0;
};

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> Open(const ConnectOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<ResultSet> Query(std::string_view sql, const Params& params);
  Result<ExecResult> Exec(std::string_view sql, const Params& params);

  Status Begin();
  Status Commit();
  Status Rollback();

  // Prepares `sql` on the server without running it and gives the number
  // of its placeholders; the statement is closed again (not cached).
  Result<unsigned> PrepareOnly(std::string_view sql);

  // True once the link to the server failed (lost, gone, out of sync): the
  // connection must not be used again.
  bool broken() const { return broken_; }
  // True once the client library's network buffer grew past
  // kLargeResultBytes for a large row: it is kept as long as the
  // connection lives, so the connection is better closed than kept idle.
  bool keeps_large_buffers() const { return large_buffers_; }
  // A cheap check, without a round trip, that the server has not closed
  // the link while the connection sat idle.
  bool LooksAlive() const;

  // One round trip to the server. When it has not answered within `limit`
  // the link is shut down from a watchdog thread, the ping fails and the
  // connection is broken (it must not be used again).
  Status Ping(std::chrono::milliseconds limit);

 private:
  explicit Connection(st_mysql* mysql, bool show_sql_log);
  Status Fail(unsigned err, const char* message);  // records breakage, returns the error
  // Sets the server's statement time limit for a client read limit of `seconds`.
  Status LimitStatements(unsigned seconds);
  void NoteBufferGrowth();
  st_mysql_stmt* Prepared(std::string_view sql, Status& error);
  void Forget(std::string_view sql);
  Result<ResultSet> QueryText(std::string_view sql);
  Result<ResultSet> QueryPrepared(std::string_view sql, const Params& params);
  Result<ResultSet> QueryPreparedOnce(std::string_view sql, const Params& params);
  Status Simple(std::string_view sql);
  void LogStatement(std::string_view sql, const Params& params, int64_t micros) const;

  st_mysql* mysql_;
  bool show_sql_log_;
  bool broken_ = false;
  bool large_buffers_ = false;
  // Prepared statements by text, oldest first for eviction.
  std::list<std::string> stmt_order_;
  std::unordered_map<std::string, st_mysql_stmt*> stmts_;
};

}  // namespace rd::db
