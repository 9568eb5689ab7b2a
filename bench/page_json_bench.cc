// Time to write one page answer's JSON: 20 rows of eight columns shaped like
// the page read's table (integers, a date-time, texts with characters that
// need escaping, a decimal as text, a double), written as the data API
// writes a map page. Prints the median of 7 runs in microseconds per page.
//
// Usage: page_json_bench [PAGES_PER_RUN]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/query.h"
#include "json/writer.h"

using namespace rd;

namespace {

db::Page SamplePage() {
  db::Page page;
  for (const char* name : {"id", "made", "name", "note", "pastureid", "price", "qty", "weight"}) {
    page.rs.columns.push_back({name, "VARCHAR"});
  }
  for (int i = 0; i < 20; ++i) {
    const std::string id = std::to_string(50001 + i);
    db::DateTime made;
    made.year = 2024;
    made.month = 2;
    made.day = 4;
    made.hour = 17;
    made.minute = 21;
    made.second = i;
    page.rs.rows.push_back({int64_t{50001 + i}, made, db::TextValue("feed " + id),
                            db::TextValue("note <" + id + "> & more"), int64_t{1}, db::TextValue("501.50"),
                            int64_t{16}, 62501.25 + i});
  }
  page.total = 100;
  page.page_size = 20;
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  const long pages = argc > 1 ? std::atol(argv[1]) : 20000;
  if (pages <= 0) {
    std::fprintf(stderr, "usage: %s [PAGES_PER_RUN]\n", argv[0]);
    return 2;
  }
  const db::Page page = SamplePage();
  std::vector<double> runs;
  size_t bytes = 0;
  for (int run = 0; run < 7; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < pages; ++i) {
      std::string out;
      out.reserve(4096);
      json::Writer w(out);
      db::WriteJson(w, page);
      bytes = out.size();
    }
    runs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(pages));
  }
  std::sort(runs.begin(), runs.end());
  std::printf("page_json: %zu bytes, %.2f us per page (median of 7 runs of %ld)\n", bytes, runs[3], pages);
  return 0;
}
