// Figures for the query operations against a real server:
//   page read: a page of 20 rows from a 100k-row indexed table, through
//     QueryByMap + the JSON writer, against the same two statements sent
//     with the client library alone;
//   workbook: 100,000 rows x 10 columns through QueryByXlsx.
// Usage: db_bench HOST:PORT USER PASSWORD DATABASE
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "db/engine.h"
#include "db/query.h"
#include "json/writer.h"

using namespace rd;

namespace {

// Counts CPU of the calling thread only, so time spent blocked on the server's answer adds
// nothing, nor does work done on another thread. A reading of 2 s and 500,000 ns gives 2,000,500.
double ThreadCpuMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// The steady clock's zero point is arbitrary, so only the difference of two readings means
// anything; adjusting the system time does not disturb it.
double WallMicros() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Linux reports ru_maxrss in kilobytes, hence the division. It is a high-water mark for the whole
// process and does not fall when memory is freed.
long PeakRssMb() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

bool Check(const Status& s, const char* what) {
  if (!s.ok()) std::fprintf(stderr, "%s: %s\n", what, s.message().c_str());
  return s.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST:PORT USER PASSWORD DATABASE\n", argv[0]);
    return 2;
  }
  auto connect = db::MakeConnectOptions(argv[2], argv[3], argv[1], argv[4], false);
  if (!Check(connect.status(), "options")) return 1;
  auto engine = db::Engine::SQLInit({*connect, 1000, 10, {}});
  if (!Check(engine.status(), "engine")) return 1;
  db::Engine& e = **engine;

  std::printf("loading 100,000 rows...\n");
  std::fflush(stdout);
  // Dropping the table first lets the program run again on the same database. seq_1_to_100000 is a
  // MariaDB sequence table, so the server must offer that engine. Row 12345 gets pastureid 5,
  // weight 15431.25 and price 345.5; each pastureid from 0 to 9 ends up with 10,000 rows.
  for (const char* sql : {
           "DROP TABLE IF EXISTS feed",
           "CREATE TABLE feed (id BIGINT PRIMARY KEY, pastureid INT NOT NULL, name VARCHAR(40), "
           "weight DOUBLE, price DECIMAL(10,2), qty INT, made DATETIME, note VARCHAR(60), "
           "code VARCHAR(20), flag TINYINT, KEY ix_pasture (pastureid, id))",
           "INSERT INTO feed SELECT seq, seq % 10, CONCAT('feed ', seq), seq * 1.25, seq % 1000 + 0.5, "
           "seq % 97, '2024-01-01 00:00:00' + INTERVAL seq MINUTE, CONCAT('note <', seq, '> & more'), "
           "CONCAT('C', seq), seq % 2 FROM seq_1_to_100000",
       }) {
    if (!Check(db::ExecQuery(e, sql, {}).status(), sql)) return 1;
  }

  constexpr int kCalls = 2000;
  // The fixed seed makes runs of the same build draw the same parameters and pages.
  std::mt19937 rng(7);
  std::string out;

  // Two pages of 20 rows: one from 10,000 matching rows (the count reads
  // them all), one from 1,000 matching rows of a range.
  struct Case {
    const char* name;
    std::string sql;
    // Must equal the matching rows divided by 20: 10,000 / 20 = 500 and 1,000 / 20 = 50.
    int64_t pages;  // of 20 rows
    // Returns one value per placeholder, in the order they stand in sql.
    db::Params (*args)(std::mt19937&);
  } cases[] = {
      {"20 of 10,000 rows", "SELECT * FROM feed WHERE pastureid = ? ORDER BY id", 500,
       [](std::mt19937& r) { return db::Params{int64_t(r() % 10)}; }},
      {"20 of 1,000 rows", "SELECT * FROM feed WHERE id > ? AND id <= ? + 1000 ORDER BY id", 50,
       [](std::mt19937& r) {
         // At most 98,999, so the range ends at id 99,999 at the latest and always holds a full
         // 1,000 rows.
         int64_t from = int64_t(r() % 99000);
         return db::Params{from, from};
       }},
  };
  for (auto& c : cases) {
    // Warm-up calls, made before the clocks are read so that first-use costs stay out of the
    // averages.
    for (int i = 0; i < 50; ++i) (void)db::QueryByMap(e, c.sql, i % c.pages, 20, c.args(rng));
    double cpu0 = ThreadCpuMicros(), wall0 = WallMicros();
    double writer_cpu = 0;
    for (int i = 0; i < kCalls; ++i) {
      auto page = db::QueryByMap(e, c.sql, int64_t(rng() % c.pages), 20, c.args(rng));
      if (!Check(page.status(), "page")) return 1;
      // JSON time is summed separately but also remains inside op_cpu.
      double w0 = ThreadCpuMicros();
      out.clear();
      json::Writer w(out);
      db::WriteJson(w, *page);
      writer_cpu += ThreadCpuMicros() - w0;
    }
    const double op_cpu = (ThreadCpuMicros() - cpu0) / kCalls;
    const double op_wall = (WallMicros() - wall0) / kCalls;

    // The same two statements on one connection, rows fetched and dropped.
    auto conn = db::Connection::Open(*connect);
    if (!Check(conn.status(), "connection")) return 1;
    // Restarted after connecting, so opening the connection is in neither figure.
    cpu0 = ThreadCpuMicros();
    wall0 = WallMicros();
    for (int i = 0; i < kCalls; ++i) {
      db::Params p = c.args(rng);
      auto n = (*conn)->Query("SELECT COUNT(*) as count FROM (" + c.sql + ") a", p);
      // Appended only after the count has run, since its statement has no placeholders for limit
      // and offset.
      p.emplace_back(int64_t{20});
      p.emplace_back(int64_t(rng() % c.pages) * 20 + 1);
      auto r = (*conn)->Query(c.sql + " LIMIT ? OFFSET ?", p);
      if (!n.ok() || !r.ok()) return 1;
    }
    const double raw_cpu = (ThreadCpuMicros() - cpu0) / kCalls;
    const double raw_wall = (WallMicros() - wall0) / kCalls;

    std::printf("page read, %s (count + page), %d calls:\n", c.name, kCalls);
    std::printf("  QueryByMap + JSON answer: %8.1f us wall/call, %6.1f us client CPU/call (JSON %4.1f us, %zu bytes)\n",
                op_wall, op_cpu, writer_cpu / kCalls, out.size());
    std::printf("  statements on one conn:   %8.1f us wall/call, %6.1f us client CPU/call\n", raw_wall, raw_cpu);
    // With op_cpu 150, raw_cpu 90 and op_wall 400, this prints 60.0 us and 15.0%.
    std::printf("  operations' own CPU:      %8.1f us/call = %.1f%% of the call's wall time\n", op_cpu - raw_cpu,
                100.0 * (op_cpu - raw_cpu) / op_wall);
    std::fflush(stdout);
  }

  // Taken before the export, because the peak can only grow: a higher value afterwards is memory
  // the workbook needed beyond the page reads.
  const long rss_before = PeakRssMb();
  const double t0 = WallMicros();
  auto book = db::QueryByXlsx(e, "SELECT * FROM feed WHERE id > ?", {int64_t{0}});
  const double t1 = WallMicros();
  if (!Check(book.status(), "workbook")) return 1;
  std::printf("workbook 100,000 rows x 10 columns: %.2f s, %.1f MB file, peak RSS %ld MB (before %ld MB)\n",
              (t1 - t0) / 1e6, book->size() / 1e6, PeakRssMb(), rss_before);
  return 0;
}
