// The cost of reshaping a report against the cost of its statement: runs
// each report's statement alone (rows fetched into memory), the statement
// with its rows answered as they are (a page, as GetDataByName writes it),
// and the whole report as GetReportform does it (its transaction, the
// statement, the routine, the answer written), and prints the medians and
// the ratios of the whole report to the other two.
// Expects the tables and catalogue rows that bench/report.sh loads.
//
//   report_bench HOST:PORT USER PASSWORD DATABASE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/engine.h"
#include "db/query.h"
#include "json/writer.h"
#include "reports/reports.h"

using namespace rd;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double MedianMs(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!f()) std::exit(1);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s HOST:PORT USER PASSWORD DATABASE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 5 ? std::atoi(argv[5]) : 30;
  auto connect = db::MakeConnectOptions(argv[2], argv[3], argv[1], argv[4], false);
  if (!connect.ok()) return 1;
  auto engine = db::Engine::SQLInit({*connect, 1000, 10, {}});
  if (!engine.ok()) return 1;
  db::Engine& e = **engine;

  std::printf("%-20s %6s %13s %13s %13s %9s %9s\n", "report", "rows", "statement ms", "as page ms", "report ms",
              "/stmt", "/page");
  for (const char* name : {"getAccuracyBench", "downloadPlanBench"}) {
    auto sql = e.catalogue().GetSqlByNameDB(name);
    if (!sql.ok() || sql->sqlstr.empty()) {
      std::fprintf(stderr, "%s: not in the catalogue\n", name);
      return 1;
    }
    const nlohmann::json parammaps = {{"lo", "0"}};
    size_t rows = 0;
    const double statement = MedianMs(runs, [&] {
      auto rs = e.executor().Query(sql->sqlstr, {db::TextValue("0")});
      if (!rs.ok()) std::fprintf(stderr, "%s\n", rs.status().message().c_str());
      rows = rs.ok() ? rs->rows.size() : 0;
      return rs.ok();
    });
    const double page = MedianMs(runs, [&] {
      auto rs = e.executor().Query(sql->sqlstr, {db::TextValue("0")});
      if (!rs.ok()) return false;
      db::Page p;
      p.rs = std::move(*rs);
      std::string answer;
      json::Writer w(answer);
      db::WriteJson(w, p);
      return !answer.empty();
    });
    const double whole = MedianMs(runs, [&] {
      auto tx = db::Tx::Begin(e.pool());
      if (!tx.ok()) return false;
      auto report = reports::praseReportform(e.catalogue(), name, parammaps, "bench", *tx);
      tx->Commit();
      if (!report.ok() || !*report) return false;
      std::string answer;
      json::Writer w(answer);
      (*report)->Write(w);
      return !answer.empty();
    });
    std::printf("%-20s %6zu %13.2f %13.2f %13.2f %9.2f %9.2f\n", name, rows, statement, page, whole, whole / statement,
                whole / page);
  }
  return 0;
}
