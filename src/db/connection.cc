/*
 * Runs SQL over one MySQL or MariaDB client handle and turns the answers into Value rows or
 * counts. Open sets up the link; Query and Exec then send a statement without arguments as plain
 * text, and one with arguments through a prepared statement cached by its SQL text. Failures
 * reported by the client library go through Fail, which marks the connection broken when the error
 * number says so, and later statements are refused at once. Statement handles and the link share
 * one lifetime, ending in the destructor.
 */
#include "db/connection.h"

#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/process_log.h"
#include "db/convert.h"

namespace rd::db {

namespace {

constexpr size_t kStatementCacheSize = 64;
constexpr unsigned kBinaryCharset = 63;
// CR_NEW_STMT_METADATA: the result's columns differ from those the
// statement was prepared with (the table changed since).
constexpr unsigned kNewMetadata = 2057;
// ER_UNKNOWN_SYSTEM_VARIABLE: a server without max_statement_time.
constexpr unsigned kUnknownSystemVariable = 1193;

// ErrorNumber reads this exact form back, as in "Error 1146: ...", so the two must change
// together. A null message becomes an empty text.
std::string ErrorText(unsigned err, const char* message) {
  return "Error " + std::to_string(err) + ": " + (message ? message : "");
}

// Errors after which the connection cannot be trusted with another statement.
bool BreaksConnection(unsigned err) {
  // The numbers outside 2000 to 2099 must be listed here, as the default covers just that range.
  // So 2002 breaks the connection, while 1146 or 2031 leaves it usable.
  switch (err) {
    case 1053:  // server shutdown in progress
    case 1927:  // connection killed
    case 2006:  // server has gone away
    case 2013:  // lost connection during query
    case 2014:  // commands out of sync
    case 2055:  // lost connection (extended)
    case 4031:  // disconnected for inactivity
      return true;
    default:
      // 2057: a table changed under a prepared statement; preparing it again mends it.
      return err >= 2000 && err < 2100 && err != 2031 && err != 2034 && err != 2036 && err != kNewMetadata;
  }
}

// Gives the column's SQL type name, with "UNSIGNED " in front for unsigned integers. Character set
// 63 marks binary data and is what tells BLOB from TEXT and BINARY from CHAR, since each pair
// shares a type code.
std::string TypeName(const MYSQL_FIELD& f) {
  const bool binary = f.charsetnr == kBinaryCharset;
  const bool is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
  auto integer = [&](const char* name) { return is_unsigned ? std::string("UNSIGNED ") + name : std::string(name); };
  // The flags are tested before the type because the server sends ENUM and SET columns with a
  // string type code; the switch alone would call them CHAR.
  if (f.flags & ENUM_FLAG) return "ENUM";
  if (f.flags & SET_FLAG) return "SET";
  switch (f.type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_TINY: return integer("TINYINT");
    case MYSQL_TYPE_SHORT: return integer("SMALLINT");
    case MYSQL_TYPE_INT24: return integer("MEDIUMINT");
    case MYSQL_TYPE_LONG: return integer("INT");
    case MYSQL_TYPE_LONGLONG: return integer("BIGINT");
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_VARCHAR: return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_VAR_STRING: return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING: return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_TINY_BLOB: return binary ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB: return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB: return binary ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_BLOB: {
      // MariaDB sends JSON columns as text blobs marked with a format name.
      MARIADB_CONST_STRING attr{nullptr, 0};
      if (mariadb_field_attr(&attr, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && attr.length == 4 &&
          std::memcmp(attr.str, "json", 4) == 0)
        return "JSON";
      return binary ? "BLOB" : "TEXT";
    }
    default: return "";
  }
}

// TIME is left out on purpose of the list: it has no date part, so FromMysqlTime would take it for
// a zero date. It travels as text instead.
bool IsDateTimeType(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_DATETIME ||
         t == MYSQL_TYPE_TIMESTAMP;
}

bool IsIntegerType(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

// Reads up to max_digits digits and moves p past them; -1 means there was no digit at p. With a
// limit of 2, "123" gives 12 and leaves p at the "3".
int Digits(const char*& p, const char* end, int max_digits) {
  int v = 0, n = 0;
  while (p < end && n < max_digits && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    ++p;
    ++n;
  }
  return n == 0 ? -1 : v;
}

// "YYYY-MM-DD[ HH:MM:SS[.ffffff]]" as sent over the text protocol.
Value ParseDateTimeText(const char* s, size_t len) {
  const char* p = s;
  const char* end = s + len;
  DateTime t;
  t.year = Digits(p, end, 4);
  if (p < end && *p == '-') ++p;
  t.month = Digits(p, end, 2);
  if (p < end && *p == '-') ++p;
  t.day = Digits(p, end, 2);
  // A text with a missing part is handed back unchanged rather than as a half-filled date:
  // "2024-05" has no day, so Digits gives -1 and the caller receives the text.
  if (t.year < 0 || t.month < 0 || t.day < 0) return TextValue(std::string(s, len));
  if (p < end && (*p == ' ' || *p == 'T')) {
    ++p;
    t.hour = Digits(p, end, 2);
    if (p < end && *p == ':') ++p;
    t.minute = Digits(p, end, 2);
    if (p < end && *p == ':') ++p;
    t.second = Digits(p, end, 2);
    if (t.hour < 0 || t.minute < 0 || t.second < 0) return TextValue(std::string(s, len));
    if (p < end && *p == '.') {
      ++p;
      // The fraction is scaled to nanoseconds: ".25" reads as 25 with two digits, then seven
      // multiplications by ten make 250000000. Digits after the ninth are ignored.
      int nanos = 0, digits = 0;
      while (p < end && *p >= '0' && *p <= '9' && digits < 9) {
        nanos = nanos * 10 + (*p++ - '0');
        ++digits;
      }
      while (digits++ < 9) nanos *= 10;
      t.nanos = nanos;
    }
  }
  // "0000-00-00" is no calendar date, so it becomes a DateTime that carries just the zero_date
  // mark; a time of day next to it is dropped. FromMysqlTime does the same, so both protocols
  // agree.
  if (t.year == 0 && t.month == 0 && t.day == 0) t = DateTime{.zero_date = true};
  return t;
}

Value FromMysqlTime(const MYSQL_TIME& m) {
  if (m.year == 0 && m.month == 0 && m.day == 0) return DateTime{.zero_date = true};
  DateTime t;
  t.year = static_cast<int>(m.year);
  t.month = static_cast<int>(m.month);
  t.day = static_cast<int>(m.day);
  t.hour = static_cast<int>(m.hour);
  t.minute = static_cast<int>(m.minute);
  t.second = static_cast<int>(m.second);
  // second_part holds microseconds, and DateTime keeps nanoseconds: 250000 becomes 250000000.
  t.nanos = static_cast<int>(m.second_part * 1000);
  return t;
}

// Copies the names, so the columns stay valid after the result's metadata is freed.
std::vector<Column> Columns(MYSQL_FIELD* fields, unsigned n) {
  std::vector<Column> cols;
  cols.reserve(n);
  for (unsigned i = 0; i < n; ++i) cols.push_back({std::string(fields[i].name, fields[i].name_length), TypeName(fields[i])});
  return cols;
}

// Argument storage that must outlive mysql_stmt_execute.
struct ParamBinds {
  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<char> flags;

  explicit ParamBinds(const Params& params) {
    const size_t n = params.size();
    // The arrays get their full size before an address is taken from them. Growing one later would
    // move its elements and leave the binds pointing at freed memory.
    binds.assign(n, MYSQL_BIND{});
    ints.assign(n, 0);
    doubles.assign(n, 0);
    times.assign(n, MYSQL_TIME{});
    lengths.assign(n, 0);
    flags.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds[i];
      const Value& v = params[i];
      if (std::holds_alternative<Null>(v)) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (auto* n64 = std::get_if<int64_t>(&v)) {
        ints[i] = *n64;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
      } else if (auto* u64 = std::get_if<uint64_t>(&v)) {
        // The bits are kept and is_unsigned tells the library how to read them:
        // 18446744073709551615 is stored as -1 and still sent as the large number.
        ints[i] = static_cast<int64_t>(*u64);
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
        b.is_unsigned = 1;
      } else if (auto* d = std::get_if<double>(&v)) {
        doubles[i] = *d;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
      } else if (auto* flag = std::get_if<bool>(&v)) {
        ints[i] = *flag ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
      } else if (auto* t = std::get_if<Text>(&v)) {
        b.buffer_type = MYSQL_TYPE_STRING;
        // Text is not copied: the bind points into params, which must therefore stay alive and
        // unchanged until the statement has been executed. The const_cast only satisfies the
        // field's type, as the library reads input buffers.
        b.buffer = const_cast<char*>(t->bytes.data());
        b.buffer_length = t->bytes.size();
        lengths[i] = t->bytes.size();
        b.length = &lengths[i];
      } else if (auto* dt = std::get_if<DateTime>(&v)) {
        MYSQL_TIME& m = times[i];
        // For a zero date the structure keeps its initial zeros, which is how the protocol
        // expresses "0000-00-00".
        if (!dt->zero_date) {
          m.year = dt->year;
          m.month = dt->month;
          m.day = dt->day;
          m.hour = dt->hour;
          m.minute = dt->minute;
          m.second = dt->second;
          // Nanoseconds are cut to microseconds, not rounded: 123456789 becomes 123456.
          m.second_part = dt->nanos / 1000;
        }
        m.time_type = MYSQL_TIMESTAMP_DATETIME;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &m;
      }
    }
  }
};

enum class Kind { kInteger, kFloat, kDouble, kDateTime, kBytes };

// Receive buffers for one row, with one slot per column in each array; kinds says which array
// holds the column's value. A fetch overwrites the previous row, so Take has to copy a row's
// values out before the next fetch. The binds hold addresses into the other arrays, which must not
// be resized after construction.
struct ResultBinds {
  std::vector<MYSQL_BIND> binds;
  std::vector<Kind> kinds;
  std::vector<int64_t> ints;
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<MYSQL_TIME> times;
  std::vector<std::string> bytes;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls, errors;

  ResultBinds(MYSQL_FIELD* fields, unsigned n)
      : binds(n, MYSQL_BIND{}), kinds(n), ints(n), floats(n), doubles(n), times(n), bytes(n),
        lengths(n), nulls(n), errors(n) {
    for (unsigned i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds[i];
      const MYSQL_FIELD& f = fields[i];
      b.length = &lengths[i];
      b.is_null = &nulls[i];
      b.error = &errors[i];
      // Integer columns of every width are fetched as 64 bits, so the library widens them and one
      // buffer type is enough. The sign flag must follow the column, or large unsigned values
      // would be misread.
      if (IsIntegerType(f.type)) {
        kinds[i] = Kind::kInteger;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
        b.is_unsigned = (f.flags & UNSIGNED_FLAG) ? 1 : 0;
      } else if (f.type == MYSQL_TYPE_FLOAT) {
        kinds[i] = Kind::kFloat;
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &floats[i];
      } else if (f.type == MYSQL_TYPE_DOUBLE) {
        kinds[i] = Kind::kDouble;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
      } else if (IsDateTimeType(f.type)) {
        kinds[i] = Kind::kDateTime;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &times[i];
      } else {
        kinds[i] = Kind::kBytes;
        // max_length is the longest value of the column when the library has computed it, which
        // Prepared asks for. The floor of 64 bytes gives a usable buffer when it is 0; a value
        // that does not fit is fetched again by Take.
        bytes[i].resize(std::max<unsigned long>(f.max_length, 64));
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = bytes[i].data();
        b.buffer_length = bytes[i].size();
      }
    }
  }

  Value Take(MYSQL_STMT* stmt, unsigned i) {
    // The null flag comes first because the buffer of a NULL column holds no value of this row.
    if (nulls[i]) return Null{};
    switch (kinds[i]) {
      case Kind::kInteger:
        // A negative number in an unsigned column means the top bit is set, so the value needs
        // uint64_t. Smaller ones stay int64_t: 5 in a BIGINT UNSIGNED column comes out signed, and
        // callers must expect both types from one column.
        if (binds[i].is_unsigned && ints[i] < 0) return static_cast<uint64_t>(ints[i]);
        return ints[i];
      case Kind::kFloat: return static_cast<double>(floats[i]);
      case Kind::kDouble: return doubles[i];
      case Kind::kDateTime: return FromMysqlTime(times[i]);
      case Kind::kBytes: {
        // The reported length is that of the whole value, even when the buffer received just its
        // beginning; comparing the two detects a cut value.
        const unsigned long len = lengths[i];
        if (len <= bytes[i].size()) return TextValue(std::string(bytes[i].data(), len));
        // Longer than the buffer: fetch this column again at full size.
        std::string full(len, '\0');
        MYSQL_BIND b{};
        unsigned long got = 0;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = full.data();
        b.buffer_length = len;
        b.length = &got;
        if (mysql_stmt_fetch_column(stmt, &b, i, 0) != 0) return TextValue(std::string(bytes[i]));
        full.resize(std::min(got, len));
        return TextValue(std::move(full));
      }
    }
    return Null{};
  }
};

// Joins the arguments with spaces inside brackets, giving "[]" for none. The values themselves
// thus appear in the SQL log.
std::string ArgsText(const Params& params) {
  std::string out = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ' ';
    out += CellText(params[i]);
  }
  return out + "]";
}

}  // namespace

// Returns 0 for a text that is not in ErrorText's form, such as the argument count message of
// QueryPreparedOnce.
unsigned ErrorNumber(std::string_view message) {
  constexpr std::string_view kPrefix = "Error ";
  if (message.substr(0, kPrefix.size()) != kPrefix) return 0;
  unsigned n = 0;
  std::size_t i = kPrefix.size();
  // At most five digits are read, so n cannot overflow. "Error 123456: x" stops at the "6", where
  // a colon is required, and gives 0.
  for (; i < message.size() && i < kPrefix.size() + 5 && message[i] >= '0' && message[i] <= '9'; ++i) {
    n = n * 10 + static_cast<unsigned>(message[i] - '0');
  }
  return i > kPrefix.size() && i < message.size() && message[i] == ':' ? n : 0;
}

Result<std::pair<std::string, unsigned>> ParseHostPort(std::string_view text) {
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return Status::Error("invalid database host \"" + std::string(text) + "\"");
    host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Status::Error("invalid database host \"" + std::string(text) + "\"");
      port_text = rest.substr(1);
    }
  } else {
    // Without brackets the last colon separates the port, so an IPv6 address has to be written in
    // brackets.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      host = std::string(text);
    } else {
      host = std::string(text.substr(0, colon));
      port_text = text.substr(colon + 1);
    }
  }
  if (host.empty()) host = "127.0.0.1";
  unsigned port = 3306;
  if (!port_text.empty()) {
    unsigned long v = 0;
    for (char c : port_text) {
      // The range is tested before the multiplication, so v stays small however long the text is:
      // for "700000" v is 70000 when the sixth digit comes, and the text is refused.
      if (c < '0' || c > '9' || v > 65535) return Status::Error("invalid database port in \"" + std::string(text) + "\"");
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // The loop does not test the value after the last digit: "70000" gets through it and is caught
    // here, as is port 0.
    if (v == 0 || v > 65535) return Status::Error("invalid database port in \"" + std::string(text) + "\"");
    port = static_cast<unsigned>(v);
  }
  return std::make_pair(host, port);
}

// A text starting with "/" is the path of a Unix socket; otherwise it is a host and port. The
// options stay as they were when the text is invalid.
Status SetAddress(ConnectOptions& options, std::string_view text) {
  if (!text.empty() && text.front() == '/') {
    options.socket = std::string(text);
    return Status::OK();
  }
  auto hp = ParseHostPort(text);
  if (!hp.ok()) return hp.status();
  // Open chooses the socket whenever one is set, so an earlier path must be cleared or the new
  // host would be ignored.
  options.socket.clear();
  options.host = hp->first;
  options.port = hp->second;
  return Status::OK();
}

// Takes ownership of the handle, which the destructor closes.
Connection::Connection(MYSQL* mysql, bool show_sql_log) : mysql_(mysql), show_sql_log_(show_sql_log) {}

Connection::~Connection() {
  // Statements are closed while their connection still exists, since closing one may send a
  // message to the server over it.
  for (auto& [sql, stmt] : stmts_) mysql_stmt_close(stmt);
  mysql_close(mysql_);
}

// Returns a connected handle or an error. Up to the creation of conn, each failure has to close
// mysql by hand; after that the unique_ptr does it, also when LimitStatements fails.
Result<std::unique_ptr<Connection>> Connection::Open(const ConnectOptions& o) {
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) return Status::Error("Error 2008: out of memory");
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  for (auto [option, seconds] : {std::pair{MYSQL_OPT_CONNECT_TIMEOUT, o.connect_timeout},
                                 std::pair{MYSQL_OPT_READ_TIMEOUT, o.read_timeout},
                                 std::pair{MYSQL_OPT_WRITE_TIMEOUT, o.write_timeout}}) {
    // Zero leaves the library's own timeout in place. Like the other options here, it must be set
    // before mysql_real_connect.
    if (seconds > 0) mysql_optionsv(mysql, option, &seconds);
  }
  // Never the library's guesses (a default socket for "localhost"): the
  // protocol is the one the address names.
  const bool local = !o.socket.empty();
  unsigned protocol = local ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(mysql, local ? "localhost" : o.host.c_str(), o.user.c_str(), o.password.c_str(),
                          o.database.empty() ? nullptr : o.database.c_str(), local ? 0 : o.port,
                          local ? o.socket.c_str() : nullptr, 0)) {
    // The error text belongs to the handle and has to be copied before mysql_close frees it.
    std::string error = ErrorText(mysql_errno(mysql), mysql_error(mysql));
    mysql_close(mysql);
    return Status::Error(error);
  }
  std::unique_ptr<Connection> conn(new Connection(mysql, o.show_sql_log));
  if (Status limited = conn->LimitStatements(o.read_timeout); !limited.ok()) return limited;
  return conn;
}

Status Connection::LimitStatements(unsigned seconds) {
  // Without a read timeout the client waits as long as it takes, so the server gets no limit
  // either.
  if (seconds == 0) return Status::OK();
  // Measured on MariaDB 10.11: the server's own limit and KILL QUERY stop
  // an executing statement alike, within a tenth of a second; neither
  // stops a prepare. The limit needs no second connection, which a
  // stalled or full server may not give.
  const std::string set = "SET SESSION max_statement_time = " + std::to_string(seconds - kServerLimitMargin);
  if (mysql_real_query(mysql_, set.data(), set.size()) == 0) return Status::OK();
  const unsigned err = mysql_errno(mysql_);
  // A server that lacks the variable is still usable, so this one error is tolerated. Others make
  // Open fail.
  if (err != kUnknownSystemVariable) return Fail(err, mysql_error(mysql_));
  // The flag is static, so the note is printed once per process and not for each connection
  // opened.
  static std::once_flag noted;
  std::call_once(noted, [] {
    PrintLine("the database server has no max_statement_time: a statement the service gave up on runs to its end");
  });
  return Status::OK();
}

// Query and Exec call this after a failed statement too, since its packets may also have grown the
// buffer. The mark is set here and never taken back by this method.
void Connection::NoteBufferGrowth() {
  // The client library grows its network buffer to the largest packet it
  // has read and keeps it as long as the connection lives.
  if (mysql_->net.max_packet > kLargeResultBytes) large_buffers_ = true;
}

// Callers must read the error number and text from the handle before closing it, as the message is
// copied only here.
Status Connection::Fail(unsigned err, const char* message) {
  if (BreaksConnection(err)) broken_ = true;
  return Status::Error(ErrorText(err, message));
}

// A check without a round trip, meant for a link with no statement in progress: unread result data
// would look like a goodbye. It cannot notice a peer that vanished silently; Ping can.
bool Connection::LooksAlive() const {
  if (broken_) return false;
  pollfd p{};
  p.fd = static_cast<int>(mysql_get_socket(mysql_));
  if (p.fd < 0) return false;
  p.events = POLLIN | POLLRDHUP;
  // An idle link has nothing to read; anything there is the server saying
  // goodbye (an error packet or the end of the stream).
  return ::poll(&p, 1, 0) == 0;
}

// Bounds mysql_ping, which may block, by a helper thread. If no answer is noted within limit, the
// thread shuts the socket down, which makes the blocked read return.
Status Connection::Ping(std::chrono::milliseconds limit) {
  if (broken_) return Status::Error("Error 2006: MySQL server has gone away");
  const int fd = static_cast<int>(mysql_get_socket(mysql_));
  std::mutex mu;
  std::condition_variable answered_cv;
  bool answered = false;
  bool cut = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate covers an answer that came before the wait began, when the notification would
    // otherwise be missed. The shutdown leaves the descriptor open, as the library still owns it
    // and closes it later.
    if (!answered_cv.wait_for(lock, limit, [&] { return answered; }) && fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      cut = true;
    }
  });
  const int rc = mysql_ping(mysql_);
  {
    std::lock_guard<std::mutex> lock(mu);
    answered = true;
  }
  answered_cv.notify_one();
  // The join must come before cut is read and before the function returns, because the thread uses
  // these local variables by reference.
  watchdog.join();
  // Tested before rc: an answer may arrive just as the time runs out, and then the ping succeeds
  // although the socket has been shut down.
  if (cut) {
    broken_ = true;
    return Status::Error("Error 2013: no answer to a ping within " + std::to_string(limit.count()) + " ms");
  }
  if (rc != 0) return Fail(mysql_errno(mysql_), mysql_error(mysql_));
  return Status::OK();
}

// Time is shown in milliseconds with one decimal, cut and not rounded: 12370 microseconds print as
// "12.3ms".
void Connection::LogStatement(std::string_view sql, const Params& params, int64_t micros) const {
  PrintLine("[SQL] " + std::string(sql) + " " + ArgsText(params) + " - " +
            std::to_string(micros / 1000) + "." + std::to_string((micros % 1000) / 100) + "ms");
}

// Lets the server check a statement without running it and returns its number of placeholders. The
// handle is closed again and does not enter the statement cache.
Result<unsigned> Connection::PrepareOnly(std::string_view sql) {
  MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
  if (!stmt) return Fail(mysql_errno(mysql_), mysql_error(mysql_));
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    Status s = Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    mysql_stmt_close(stmt);
    return s;
  }
  const unsigned count = static_cast<unsigned>(mysql_stmt_param_count(stmt));
  mysql_stmt_close(stmt);
  return count;
}

// Returns the cached handle for this exact text or prepares a new one; on failure it returns null
// and sets error. The cache owns the handle, so callers must not close it, and a later call may
// close it to make room.
MYSQL_STMT* Connection::Prepared(std::string_view sql, Status& error) {
  auto it = stmts_.find(std::string(sql));
  if (it != stmts_.end()) return it->second;
  for (int attempt = 0; attempt < 2; ++attempt) {
    MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
    if (!stmt) {
      error = Fail(mysql_errno(mysql_), mysql_error(mysql_));
      return nullptr;
    }
    // Makes mysql_stmt_store_result compute max_length for each column, which ResultBinds uses to
    // size its buffers.
    my_bool update_max = 1;
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
      unsigned err = mysql_stmt_errno(stmt);
      std::string message = mysql_stmt_error(stmt);
      mysql_stmt_close(stmt);
      // Another try makes sense only if there were statements to give back. The second attempt
      // does not come here again, so a server that is still full yields an error.
      if (err == 1461 && attempt == 0 && !stmts_.empty()) {
        // The server's limit of prepared statements: give ours back and retry.
        for (auto& [text, s] : stmts_) mysql_stmt_close(s);
        stmts_.clear();
        stmt_order_.clear();
        continue;
      }
      error = Fail(err, message.c_str());
      return nullptr;
    }
    // The oldest prepared text goes first, however often it was used, because a cache hit does not
    // change stmt_order_. With 64 held, the next new text closes the first one.
    if (stmts_.size() >= kStatementCacheSize) {
      Forget(stmt_order_.front());
    }
    stmt_order_.emplace_back(sql);
    stmts_.emplace(std::string(sql), stmt);
    return stmt;
  }
  return nullptr;
}

// Closes a statement and removes its text from both stmts_ and stmt_order_, which must list the
// same texts. An unknown text changes nothing; handles obtained earlier for this text are invalid
// afterwards.
void Connection::Forget(std::string_view sql) {
  auto it = stmts_.find(std::string(sql));
  if (it != stmts_.end()) {
    mysql_stmt_close(it->second);
    stmts_.erase(it);
  }
  for (auto o = stmt_order_.begin(); o != stmt_order_.end(); ++o) {
    if (*o == sql) {
      // The argument may refer to the very element erased here, as it does when Prepared evicts
      // the oldest, so it must not be used after this.
      stmt_order_.erase(o);
      break;
    }
  }
}

Result<ResultSet> Connection::Query(std::string_view sql, const Params& params) {
  if (broken_) return Status::Error("Error 2006: connection is no longer usable");
  auto start = std::chrono::steady_clock::now();
  // The choice affects the value types: without arguments an integer column arrives as text, such
  // as "42", while a prepared statement delivers the number 42.
  Result<ResultSet> r = params.empty() ? QueryText(sql) : QueryPrepared(sql, params);
  NoteBufferGrowth();
  if (show_sql_log_) {
    LogStatement(sql, params, std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - start).count());
  }
  return r;
}

Result<ResultSet> Connection::QueryText(std::string_view sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return Fail(mysql_errno(mysql_), mysql_error(mysql_));
  MYSQL_RES* res = mysql_store_result(mysql_);
  ResultSet rs;
  if (!res) {
    // No result can mean two things: with zero fields the statement returns no rows, otherwise
    // reading the rows failed.
    if (mysql_field_count(mysql_) != 0) return Fail(mysql_errno(mysql_), mysql_error(mysql_));
    return rs;  // not a statement that returns rows
  }
  const unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  rs.columns = Columns(fields, n);
  rs.rows.reserve(mysql_num_rows(res));
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    // The lengths are needed because a value may contain zero bytes; they hold for the current row
    // alone and are fetched anew for each.
    unsigned long* lengths = mysql_fetch_lengths(res);
    std::vector<Value> values;
    values.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      // A null pointer is SQL NULL; an empty string has a valid pointer and length 0.
      if (!row[i]) {
        values.emplace_back(Null{});
      } else if (IsDateTimeType(fields[i].type)) {
        values.push_back(ParseDateTimeText(row[i], lengths[i]));
      } else {
        values.push_back(TextValue(std::string(row[i], lengths[i])));
      }
    }
    rs.rows.push_back(std::move(values));
  }
  mysql_free_result(res);
  return rs;
}

Result<ResultSet> Connection::QueryPrepared(std::string_view sql, const Params& params) {
  auto first = QueryPreparedOnce(sql, params);
  // BreaksConnection exempts this number, so the connection still accepts the second run.
  if (first.ok() || ErrorNumber(first.status().message()) != kNewMetadata) return first;
  // Prepared before a change of the table: prepare it again, once. A query
  // changes nothing, so running it twice is harmless.
  Forget(sql);
  return QueryPreparedOnce(sql, params);
}

Result<ResultSet> Connection::QueryPreparedOnce(std::string_view sql, const Params& params) {
  Status error;
  MYSQL_STMT* stmt = Prepared(sql, error);
  if (!stmt) return error;
  // The library reads one bind per placeholder, so too few arguments would make it read past the
  // end of the array.
  if (mysql_stmt_param_count(stmt) != params.size()) {
    return Status::Error("sql: expected " + std::to_string(mysql_stmt_param_count(stmt)) +
                         " arguments, got " + std::to_string(params.size()));
  }
  ParamBinds in(params);
  if (mysql_stmt_bind_param(stmt, in.binds.data()) != 0 || mysql_stmt_execute(stmt) != 0) {
    Status s = Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    // Forget closes the handle, so the error has to be taken from it first, as the line above
    // does.
    if (broken_) Forget(sql);
    return s;
  }
  ResultSet rs;
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (!meta) return rs;  // not a statement that returns rows
  // Releases the result on each way out below, errors included. The rows are freed before Forget
  // may close the statement they belong to.
  struct Cleanup {
    Connection* conn;
    std::string_view sql;
    MYSQL_STMT* stmt;
    MYSQL_RES* meta;
    std::size_t stored_bytes = 0;
    ~Cleanup() {
      mysql_stmt_free_result(stmt);
      mysql_free_result(meta);
      // A statement keeps the rows it stored (fetched) until it runs
      // again, freed or not: one that stored a large result is closed
      // rather than cached with them.
      if (stored_bytes > kLargeResultBytes) conn->Forget(sql);
    }
  } cleanup{this, sql, stmt, meta};
  // Brings the whole result to the client, which makes the row count known for reserve and leaves
  // the link free for the next command.
  if (mysql_stmt_store_result(stmt) != 0) return Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  rs.columns = Columns(fields, n);
  ResultBinds out(fields, n);
  if (mysql_stmt_bind_result(stmt, out.binds.data()) != 0) return Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
  rs.rows.reserve(mysql_stmt_num_rows(stmt));
  while (true) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    // Only 1 is an error. A fetch that reports truncated data goes on, since Take notices the long
    // value and fetches it in full.
    if (rc == 1) return Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    std::vector<Value> values;
    values.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      // Counts text by its length and other kinds as 8 bytes: a row of two integers and 100 bytes
      // of text adds 116.
      cleanup.stored_bytes += out.kinds[i] == Kind::kBytes ? out.lengths[i] : sizeof(int64_t);
      values.push_back(out.Take(stmt, i));
    }
    rs.rows.push_back(std::move(values));
  }
  return rs;
}

// Runs a statement for its effect and reports the affected rows and the last insert id. Unlike
// QueryPrepared it does not repeat a statement after error 2057, as a repeated change could be
// applied twice.
Result<ExecResult> Connection::Exec(std::string_view sql, const Params& params) {
  if (broken_) return Status::Error("Error 2006: connection is no longer usable");
  auto start = std::chrono::steady_clock::now();
  ExecResult r;
  Status failed;
  if (params.empty()) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
      failed = Fail(mysql_errno(mysql_), mysql_error(mysql_));
    } else {
      // Rows the statement may return are not wanted but must be read, or the next command would
      // fail as out of sync. The prepared branch does the same.
      if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
      r.rows_affected = static_cast<int64_t>(mysql_affected_rows(mysql_));
      r.last_insert_id = static_cast<int64_t>(mysql_insert_id(mysql_));
    }
  } else {
    MYSQL_STMT* stmt = Prepared(sql, failed);
    if (stmt && mysql_stmt_param_count(stmt) != params.size()) {
      failed = Status::Error("sql: expected " + std::to_string(mysql_stmt_param_count(stmt)) +
                             " arguments, got " + std::to_string(params.size()));
    } else if (stmt) {
      ParamBinds in(params);
      if (mysql_stmt_bind_param(stmt, in.binds.data()) != 0 || mysql_stmt_execute(stmt) != 0) {
        failed = Fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
        if (broken_) Forget(sql);
      } else {
        if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt)) {
          mysql_stmt_store_result(stmt);
          mysql_stmt_free_result(stmt);
          mysql_free_result(meta);
        }
        r.rows_affected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
        r.last_insert_id = static_cast<int64_t>(mysql_stmt_insert_id(stmt));
      }
    }
  }
  NoteBufferGrowth();
  if (show_sql_log_) {
    LogStatement(sql, params, std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - start).count());
  }
  // The failure is held back until here so that failed statements are logged and measured as well.
  if (!failed.ok()) return failed;
  return r;
}

// For commands that return no rows: a result would stay unread and block the next command.
Status Connection::Simple(std::string_view sql) {
  if (broken_) return Status::Error("Error 2006: connection is no longer usable");
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return Fail(mysql_errno(mysql_), mysql_error(mysql_));
  return Status::OK();
}

// A transaction belongs to the session, so its statements have to run on this same connection
// until Commit or Rollback.
Status Connection::Begin() { return Simple("START TRANSACTION"); }
Status Connection::Commit() { return Simple("COMMIT"); }
Status Connection::Rollback() { return Simple("ROLLBACK"); }

}  // namespace rd::db
