/*
 * Runs the query functions against a real test database and checks the JSON, the rows and the
 * errors they give back. RD_REQUIRE_DB supplies `db`, through which a test creates its tables and
 * then queries them by way of the engine, the pool or a connection of its own. Pages pass through
 * ToJson, so both values and exact text can be compared. The later tests look at what a connection
 * carries from one statement to the next: prepared statements, an open transaction, buffers. Those
 * need consecutive statements on one connection, so they open one directly or ask for an engine
 * limited to one.
 */
#include "db/query.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "db/connection.h"
#include "db/convert.h"
#include "db/support.h"
#include "json/writer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime counts the heap itself (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace rd::db {
namespace {

using Json = nlohmann::json;

std::string ToJson(const Page& p) {
  std::string out;
  rd::json::Writer w(out);
  WriteJson(w, p);
  return out;
}

// Bytes the heap has handed out and not yet had back (the sanitizers keep
// their own heap and their own count).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Allocations under a sanitizer bypass the C library's heap, so mallinfo2 would miss them and
  // the figure has to come from the runtime.
  return __sanitizer_get_current_allocated_bytes();
#else
  // Blocks taken from the arenas count in uordblks and large blocks mapped on their own count in
  // hblkhd. A buffer of several megabytes may be of the second kind, so both are summed.
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

class QueryTest : public ::testing::Test {
 protected:
  // The expected date strings end in Z, so the local zone is pinned to UTC. tzset makes the C
  // library take up the new value before the test body runs.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// The same row is read with and without a bound argument. With one, numeric columns come out as
// JSON numbers; without, each is the string the server sent.
TEST_F(QueryTest, ValueTypingWithAndWithoutArguments) {
  RD_REQUIRE_DB(db);
  db->Exec(
      "CREATE TABLE kinds (id INT PRIMARY KEY, ti TINYINT, si SMALLINT, mi MEDIUMINT, i INT, "
      "bi BIGINT, ubi BIGINT UNSIGNED, yr YEAR, f FLOAT, d DOUBLE, de DECIMAL(10,2), "
      "dt DATETIME(6), da DATE, ts TIMESTAMP NULL, tm TIME, vc VARCHAR(20), tx TEXT, bl BLOB, "
      "en ENUM('a','b'), st SET('x','y'), js JSON, bt BIT(8), nu INT NULL)");
  // Values sit at the edges of what could get lost: 9007199254740993 is 2^53 + 1, which a double
  // can't hold, 18446744073709551615 is the largest unsigned 64-bit value, and the blob's 0xFF is
  // not valid UTF-8.
  db->Exec(
      "INSERT INTO kinds VALUES (1, -5, 300, 70000, -2147483648, 9007199254740993, "
      "18446744073709551615, 2024, 1.1, 0.1, 12.50, '2021-03-04 05:06:07.250000', '2021-03-04', "
      "'2021-03-04 05:06:07', '12:34:56', 'a<b>&c', '文本😀', 0x00FF, 'b', 'x,y', '{\"k\": 1}', "
      "b'00000101', NULL)");
  // Columns that are strings in both readings, DECIMAL among them, so 12.50 keeps its last zero.
  // The blob's length of 4 is explicit because its first byte is NUL, which would otherwise end
  // the string at once; the other three bytes are the replacement character.
  const Json common = {
      {"de", "12.50"},  {"dt", "2021-03-04T05:06:07.25Z"}, {"da", "2021-03-04T00:00:00Z"},
      {"ts", "2021-03-04T05:06:07Z"}, {"tm", "12:34:56"},   {"vc", "a<b>&c"},
      {"tx", "文本😀"}, {"en", "b"}, {"st", "x,y"}, {"js", "{\"k\": 1}"}, {"bt", "\u0005"},
      {"bl", std::string("\0\xEF\xBF\xBD", 4)},  // the invalid byte is replaced
  };
  Json typed = common, text = common;
  // FLOAT is widened to double here, so 1.1 shows as 1.100000023841858, while the text reading
  // below keeps the server's "1.1".
  typed.update(Json{{"id", 1}, {"ti", -5}, {"si", 300}, {"mi", 70000}, {"i", -2147483648LL},
                    {"bi", 9007199254740993LL}, {"ubi", 18446744073709551615ULL}, {"yr", 2024},
                    {"f", 1.100000023841858}, {"d", 0.1}});
  text.update(Json{{"id", "1"}, {"ti", "-5"}, {"si", "300"}, {"mi", "70000"}, {"i", "-2147483648"},
                   {"bi", "9007199254740993"}, {"ubi", "18446744073709551615"}, {"yr", "2024"},
                   {"f", "1.1"}, {"d", "0.1"}});

  auto with_arg = QueryByMap(db->engine(), "SELECT * FROM kinds WHERE id = ?", 0, 0, {int64_t{1}});
  ASSERT_TRUE(with_arg.ok()) << with_arg.status().message();
  const std::string typed_json = ToJson(*with_arg);
  // Whole-object comparison, so an extra or missing column fails too; the order of keys plays no
  // part in it.
  EXPECT_EQ(Json::parse(typed_json)["list"][0], typed) << typed_json;
  // Exact 64-bit integers, escaped markup, NULL column absent.
  EXPECT_NE(typed_json.find("\"bi\":9007199254740993,"), std::string::npos);
  EXPECT_NE(typed_json.find("\"vc\":\"a\\u003cb\\u003e\\u0026c\""), std::string::npos);
  EXPECT_EQ(typed_json.find("\"nu\""), std::string::npos);

  auto no_arg = QueryByMap(db->engine(), "SELECT * FROM kinds", 0, 0, {});
  ASSERT_TRUE(no_arg.ok()) << no_arg.status().message();
  EXPECT_EQ(Json::parse(ToJson(*no_arg))["list"][0], text) << ToJson(*no_arg);

  // The tree-building read converts text by the column type, keeps NULL.
  auto menu = QueryByMapMenu(db->engine(), "SELECT id, de, nu, vc FROM kinds", 0, 0, {});
  ASSERT_TRUE(menu.ok());
  std::string out;
  rd::json::Writer w(out);
  WriteRowObjects(w, *menu);
  // Keys come out sorted, not in SELECT order. DECIMAL is a number in this reading, 12.5, whereas
  // the page readings above give "12.50".
  EXPECT_EQ(out, R"([{"de":12.5,"id":1,"nu":null,"vc":"a\u003cb\u003e\u0026c"}])");
}

// One call and the answer expected from it. `offset` is a page index counted from 0, not a number
// of rows: count 10 with offset 2 skips 2 * 10 rows and starts at id 21.
struct PageCase {
  const char* name;
  PageShape shape;
  int64_t count, offset;
  bool with_arg;
  int first_id;  // first row's id, 0 for no rows
  int rows;
  int64_t total;
  int64_t page_size;
  // Empty when the answer must not contain "pages", which is the case for a map page with count 0.
  std::optional<int> pages, page_num;
};

TEST_F(QueryTest, PagingArithmetic) {
  RD_REQUIRE_DB(db);
  db->Exec("CREATE TABLE n35 (id INT PRIMARY KEY, a INT NULL, b INT)");
  // seq_1_to_35 is MariaDB's built-in sequence table. Ids run from 1 to 35 without gaps, so a
  // page's first id follows from its offset; only row 1 has a NULL in "a".
  db->Exec(
      "INSERT INTO n35 SELECT seq, IF(seq = 1, NULL, seq), seq * 10 FROM seq_1_to_35");
  // pageNum is offset + 1 and pages is total / pageSize rounded up: 35 rows by 10 give 4. Map
  // pages report the full 35, except with count 1, where total is 1. The list shapes report the
  // rows on the page, so 10@2 has total 10 and pages 1, but past the end they report the full 35
  // and 4 pages. A list with count 0 uses page size 1000.
  const PageCase cases[] = {
      {"map 10@2", PageShape::kMap, 10, 2, true, 21, 10, 35, 10, 4, 3},
      {"map 10@2 text", PageShape::kMap, 10, 2, false, 21, 10, 35, 10, 4, 3},
      {"map 10@0", PageShape::kMap, 10, 0, true, 1, 10, 35, 10, 4, 1},
      {"map 1@0 uncounted", PageShape::kMap, 1, 0, true, 1, 1, 1, 1, 1, 1},
      {"map 1@2", PageShape::kMap, 1, 2, false, 3, 1, 1, 1, 1, 3},
      {"map all", PageShape::kMap, 0, 0, true, 1, 35, 35, 0, std::nullopt, std::nullopt},
      {"map past the end", PageShape::kMap, 10, 5, true, 0, 0, 35, 10, 4, 6},
      {"list 10@2", PageShape::kList, 10, 2, true, 21, 10, 10, 10, 1, 3},
      {"list default size", PageShape::kList, 0, 0, false, 1, 35, 35, 1000, 1, 1},
      {"list past the end", PageShape::kList, 10, 5, true, 0, 0, 35, 10, 4, 6},
      {"listlist 10@1", PageShape::kListList, 10, 1, false, 11, 10, 10, 10, 1, 2},
      {"listlist past the end", PageShape::kListList, 10, 4, true, 0, 0, 35, 10, 4, 5},
      {"listlist 1@0", PageShape::kListList, 1, 0, true, 1, 1, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sql = c.with_arg ? "SELECT id, a, b FROM n35 WHERE id > ? ORDER BY id"
                                       : "SELECT id, a, b FROM n35 ORDER BY id";
    // "id > 0" matches all 35 rows, so binding the argument changes how values are typed but not
    // which rows come back.
    const Params params = c.with_arg ? Params{TextValue("0")} : Params{};
    Result<Page> page = c.shape == PageShape::kMap    ? QueryByMap(db->engine(), sql, c.offset, c.count, params)
                        : c.shape == PageShape::kList ? QueryByList(db->engine(), sql, c.offset, c.count, params)
                                                      : QueryByListList(db->engine(), sql, c.offset, c.count, params);
    ASSERT_TRUE(page.ok()) << page.status().message();
    const std::string text = ToJson(*page);
    const Json j = Json::parse(text);
    EXPECT_EQ(j["code"], 0);
    EXPECT_EQ(j["message"], "ok");
    EXPECT_EQ(j["total"], c.total) << text;
    EXPECT_EQ(j["pageSize"], c.page_size) << text;
    EXPECT_EQ(j.contains("pages"), c.pages.has_value()) << text;
    if (c.pages) {
      EXPECT_EQ(j["pages"], *c.pages) << text;
      EXPECT_EQ(j["pageNum"], *c.page_num) << text;
      // Checked on the raw text because the parsed comparison treats 4 and 4.0 as equal. The comma
      // right after the digits rules out a fraction.
      EXPECT_NE(text.find("\"pages\":" + std::to_string(*c.pages) + ","), std::string::npos)
          << "whole numbers without a fraction: " << text;
    }
    if (c.shape == PageShape::kMap) {
      if (c.rows == 0) {
        EXPECT_TRUE(j["list"].is_null()) << text;
      } else {
        ASSERT_EQ(j["list"].size(), size_t(c.rows));
        // The id is a number with an argument and a string without, for example 21 against "21".
        EXPECT_EQ(j["list"][0]["id"], c.with_arg ? Json(c.first_id) : Json(std::to_string(c.first_id)));
      }
    } else if (c.shape == PageShape::kList) {
      if (c.rows == 0) {
        // An empty page looks different in each shape: null for a map page, an empty object for
        // lists, two empty arrays for a list of lists.
        EXPECT_EQ(j["lists"], Json::object()) << text;
      } else {
        // Column "a" is NULL in the first row of the first page only.
        EXPECT_EQ(j["lists"].contains("a"), c.first_id != 1) << text;
        // The first row decides which columns appear. The default-size case has 35 rows and 34
        // values in "a", yet "a" is absent because row 1 is NULL there, while "id" has its full 35
        // entries.
        ASSERT_EQ(j["lists"]["id"].size(), size_t(c.rows));
      }
    } else {
      if (c.rows == 0) {
        EXPECT_EQ(j["columnsname"], Json::array()) << text;
        EXPECT_EQ(j["list"], Json::array()) << text;
      } else {
        // Names are sorted, and a column that is NULL in the first row is left out. Each row then
        // has as many cells as there are names, checked below on the first.
        const Json names = c.first_id == 1 ? Json{"b", "id"} : Json{"a", "b", "id"};
        EXPECT_EQ(j["columnsname"], names) << text;
        ASSERT_EQ(j["list"].size(), size_t(c.rows));
        EXPECT_EQ(j["list"][0].size(), names.size());
      }
    }
  }
  // The key order of a whole answer.
  auto empty = QueryByMap(db->engine(), "SELECT id FROM n35 WHERE id > ?", 0, 10, {int64_t{99}});
  ASSERT_TRUE(empty.ok());
  // With nothing matched, total and pages are 0 but pageNum is still offset + 1.
  EXPECT_EQ(ToJson(*empty), R"({"code":0,"list":null,"message":"ok","pageNum":1,"pageSize":10,"pages":0,"total":0})");
}

TEST_F(QueryTest, ExecutionSemicolonsAndTransactions) {
  RD_REQUIRE_DB(db);
  db->Exec("CREATE TABLE t (id BIGINT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(20))");
  auto plain = ExecQuery(db->engine(), "INSERT INTO t (v) VALUES (?)", {TextValue("a")});
  ASSERT_TRUE(plain.ok()) << plain.status().message();
  std::string out;
  rd::json::Writer w(out);
  WriteJson(w, *plain);
  // Outside a transaction LastInsertId is a number and there is no LastInsertIdStr.
  EXPECT_EQ(out, R"({"LastInsertId":1,"RowsAffected":1,"result":{}})");

  // The status returned by the callback decides the outcome: OK commits, an error rolls back and
  // is handed to the caller.
  Status committed = InTransaction(db->engine().pool(), [&](Tx& tx) {
    auto r = ExecQueryT("INSERT INTO t (v) VALUES (?)", {TextValue("b")}, tx);
    if (!r.ok()) return r.status();
    std::string s;
    rd::json::Writer tw(s);
    WriteJson(tw, *r);
    // Within a transaction the types are the reverse of what the names suggest: LastInsertId is
    // the string "2" and LastInsertIdStr the number 2. Clients of this JSON depend on that form.
    EXPECT_EQ(s, R"({"LastInsertId":"2","LastInsertIdStr":2,"RowsAffected":1,"result":{}})");
    // Reads through the transaction see its own writes.
    auto seen = QueryByMapT("SELECT v FROM t WHERE id = ?", 0, 0, {int64_t{2}}, tx);
    EXPECT_TRUE(seen.ok() && seen->rs.rows.size() == 1);
    return Status::OK();
  });
  EXPECT_TRUE(committed.ok()) << committed.message();

  // The insert of "c" succeeds first, so there is something to undo when the second statement
  // fails.
  Status rolled_back = InTransaction(db->engine().pool(), [&](Tx& tx) {
    auto r = ExecQueryT("INSERT INTO t (v) VALUES (?)", {TextValue("c")}, tx);
    EXPECT_TRUE(r.ok());
    auto bad = ExecQueryT("INSERT INTO missing_table VALUES (?)", {TextValue("x")}, tx);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.status().message().rfind("Error 1146: ", 0), 0u) << bad.status().message();
    return bad.status();
  });
  EXPECT_FALSE(rolled_back.ok());
  auto rows = QueryByMap(db->engine(), "SELECT v FROM t ORDER BY id", 0, 0, {});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->rs.rows.size(), 2u) << "the failed transaction left nothing behind";

  // A semicolon is refused wherever it stands: between statements, at the end, or inside a quoted
  // string. The reads of t below show that neither the DROP nor the DELETE ran.
  for (auto r : {QueryByMap(db->engine(), "SELECT 1; DROP TABLE t", 0, 10, {}).status(),
                 QueryByList(db->engine(), "SELECT ';'", 0, 0, {}).status(),
                 ExecQuery(db->engine(), "DELETE FROM t;", {}).status(),
                 QueryByXlsx(db->engine(), "SELECT 1;", {}).status()}) {
    EXPECT_EQ(r.message(), "can not have ;");
  }
  auto still = QueryByMap(db->engine(), "SELECT v FROM t", 0, 0, {});
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still->rs.rows.size(), 2u);

  auto book = QueryByXlsx(db->engine(), "SELECT id, v FROM t WHERE id > ?", {int64_t{0}});
  ASSERT_TRUE(book.ok()) << book.status().message();
  EXPECT_EQ(book->substr(0, 2), "PK") << "a zip container";
  EXPECT_FALSE(QueryByXlsx(db->engine(), "SELECT nope FROM t", {}).ok());
}

// A table changed under a statement the connection keeps prepared: the
// next query answers the new columns, not an error.
TEST_F(QueryTest, CachedStatementsFollowSchemaChanges) {
  RD_REQUIRE_DB(db);
  db->Exec("CREATE TABLE shifting (id INT PRIMARY KEY, a VARCHAR(10))");
  db->Exec("INSERT INTO shifting VALUES (1, 'x')");
  // A connection of the test's own, so each query after a change meets the statement prepared
  // before it.
  auto conn = Connection::Open(db->options());
  ASSERT_TRUE(conn.ok()) << conn.status().message();
  const std::string sql = "SELECT * FROM shifting WHERE id = ?";
  auto before = (*conn)->Query(sql, {TextValue("1")});
  ASSERT_TRUE(before.ok()) << before.status().message();
  EXPECT_EQ(before->columns.size(), 2u);
  // The changes build on each other: the columns go from id, a to id, a, b, then id, b, and last b
  // turns from INT to VARCHAR with its value 7 kept.
  for (const char* change : {"ALTER TABLE shifting ADD COLUMN b INT NULL DEFAULT 7",
                             "ALTER TABLE shifting DROP COLUMN a", "ALTER TABLE shifting MODIFY b VARCHAR(5)"}) {
    SCOPED_TRACE(change);
    db->Exec(change);
    auto after = (*conn)->Query(sql, {TextValue("1")});
    ASSERT_TRUE(after.ok()) << after.status().message();
    std::vector<std::string> names;
    for (const auto& c : after->columns) names.push_back(c.name);
    // The same row read without arguments serves as the reference. Its cells may be typed
    // differently from those of the prepared read, so the two are compared as text.
    auto check = db->engine().executor().Query("SELECT * FROM shifting WHERE id = 1", {});
    ASSERT_TRUE(check.ok());
    ASSERT_EQ(after->columns.size(), check->columns.size());
    ASSERT_EQ(after->rows.size(), 1u);
    EXPECT_EQ(CellText(after->rows[0].back()), CellText(check->rows[0].back()));
    // The statement must recover on the connection it has, without marking that connection broken.
    EXPECT_FALSE((*conn)->broken());
  }
}

// A transaction is begun on the server with its first statement: one that
// runs none sends nothing, and a connection that died before the first
// statement is replaced by another, since nothing has run in it yet.
TEST_F(QueryTest, TransactionsBeginWithTheirFirstStatement) {
  RD_REQUIRE_DB(db);
  auto engine = db->NewEngine({}, 1);  // one connection: every step takes the same one
  ASSERT_TRUE(engine);
  Executor& plain = engine->executor();
  // Returns the only cell of a one-row result as text. On failure it gives "?", so the comparison
  // at the call fails as well.
  auto one = [](Executor& on, const std::string& sql) {
    auto r = on.Query(sql, {});
    EXPECT_TRUE(r.ok() && r->rows.size() == 1) << (r.ok() ? "rows" : r.status().message());
    return r.ok() && r->rows.size() == 1 ? CellText(r->rows[0][0]) : std::string("?");
  };
  // The counter belongs to the session, so two readings can be compared only because both use the
  // engine's single connection.
  const std::string begins_sql =
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'COM_BEGIN'";
  const std::string begun = one(plain, begins_sql);

  auto empty = Tx::Begin(engine->pool());
  ASSERT_TRUE(empty.ok()) << empty.status().message();
  // Commit must also hand back the connection, since the reading below needs the only one there
  // is.
  EXPECT_TRUE(empty->Commit().ok());
  EXPECT_EQ(one(plain, begins_sql), begun) << "a transaction without statements sends nothing";

  Status used = InTransaction(engine->pool(), [&](Tx& tx) {
    // Already the first statement runs inside the transaction, so BEGIN has reached the server
    // ahead of it.
    EXPECT_EQ(one(tx, "SELECT @@in_transaction"), "1");
    return Status::OK();
  });
  EXPECT_TRUE(used.ok()) << used.message();
  EXPECT_EQ(one(plain, "SELECT @@in_transaction"), "0") << "committed";

  // The server drops the pooled connection after the transaction took it.
  const std::string id = one(plain, "SELECT CONNECTION_ID()");
  auto tx = Tx::Begin(engine->pool());
  ASSERT_TRUE(tx.ok()) << tx.status().message();
  // Sent through the fixture, as the engine's only connection is held by `tx`. KILL can return
  // before the session has ended, hence the short wait.
  db->Exec("KILL CONNECTION " + id);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(one(*tx, "SELECT @@in_transaction"), "1");
  // A different id proves that the statement above ran on a new connection and that the
  // transaction stayed on it.
  EXPECT_NE(one(*tx, "SELECT CONNECTION_ID()"), id);
  EXPECT_TRUE(tx->Commit().ok());
  EXPECT_EQ(engine->pool().open(), 1u) << "the dead connection was not kept";
}

// A connection keeps the buffers of what it read: the client's network
// buffer grows to the largest row, and a prepared statement keeps the rows
// it stored until it runs again. After a large result the pooled
// connection must hold no more than a small statement needs.
TEST_F(QueryTest, LargeResultsLeaveNoBuffersBehind) {
  RD_REQUIRE_DB(db);
  struct Case {
    const char* what;
    std::string sql;
    Params params;
  };
  // About 32 MB in a few big rows, then 4 MB in many small ones, to fill the network buffer and
  // the stored rows in turn. The last case has no parameter, so it takes the path without a
  // prepared statement.
  const Case cases[] = {
      {"eight rows of 4 MB, prepared", "SELECT REPEAT('x', ?) AS v FROM seq_1_to_8", {int64_t{4} << 20}},
      {"40,000 rows of 100 bytes, prepared", "SELECT REPEAT('x', ?) AS v FROM seq_1_to_40000", {int64_t{100}}},
      {"eight rows of 4 MB, text", "SELECT REPEAT('x', 4194304) AS v FROM seq_1_to_8", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto engine = db->NewEngine({}, 1);  // one connection: every statement takes the same one
    ASSERT_TRUE(engine);
    Executor& on = engine->executor();
    // A failed ASSERT in here leaves only the lambda, not the test.
    auto small = [&] {
      auto r = on.Query("SELECT ? AS n", {int64_t{1}});
      ASSERT_TRUE(r.ok()) << r.status().message();
    };
    // Run once before measuring, so that opening the connection and its first statement are part
    // of the baseline.
    small();
    const size_t before = HeapInUse();
    {
      auto large = on.Query(c.sql, c.params);
      ASSERT_TRUE(large.ok()) << large.status().message();
      ASSERT_FALSE(large->rows.empty());
    }
    // The large result went out of scope with its block, so whatever remains is held by the
    // connection, and this statement is its chance to let go.
    small();
    // Signed, because the heap may have shrunk and an unsigned difference would wrap to a huge
    // number.
    const long kept = static_cast<long>(HeapInUse()) - static_cast<long>(before);
    // The limit of 1,048,576 bytes is a quarter of one 4 MB row, so keeping a single row's buffer
    // is enough to fail.
    EXPECT_LT(kept, 1L << 20) << "bytes still held after a small statement";
    EXPECT_EQ(engine->pool().open(), 1u);
  }
}

TEST_F(QueryTest, SixteenThreadsAtOnce) {
  RD_REQUIRE_DB(db);
  db->Exec("CREATE TABLE c (id BIGINT AUTO_INCREMENT PRIMARY KEY, th INT, n INT)");
  constexpr int kThreads = 16, kEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto w = ExecQuery(db->engine(), "INSERT INTO c (th, n) VALUES (?, ?)", {int64_t{t}, int64_t{i}});
        auto r = QueryByMap(db->engine(), "SELECT n FROM c WHERE th = ? ORDER BY n", 0, 10, {int64_t{t}});
        // Each thread reads only rows with its own `th`, so the others can't disturb the count.
        // After the insert with i = 24 the page holds 10 rows but total must be 25, even if insert
        // and read used different connections.
        if (!w.ok() || !r.ok() || r->total != i + 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto total = QueryByMap(db->engine(), "SELECT COUNT(*) AS n FROM c", 0, 0, {});
  ASSERT_TRUE(total.ok());
  // Without arguments COUNT(*) arrives as text, here "640" for 16 * 40.
  EXPECT_EQ(std::get<Text>(total->rs.rows[0][0]).bytes, std::to_string(kThreads * kEach));
  EXPECT_LE(db->engine().pool().idle(), 10u);
}

}  // namespace
}  // namespace rd::db
