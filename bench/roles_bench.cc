// What the role check costs one page read: StatementAccess::Check of one
// statement for a caller whose role is given it, with the caller's account
// and the statements' roles already kept (the state of a loaded service),
// from 1 and from 10 threads at once (the handler threads of a page-read
// load), in nanoseconds per check; and the same call in open mode.
// bench/roles.sh weighs it against the CPU a whole request takes.
//
// Usage: roles_bench [CHECKS_PER_THREAD]   (default 1,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/access.h"

namespace {

// Answers the two reads of the check as a demo database would: the
// caller's account, and 60 statement-role rows.
class DemoRows final : public rd::db::Executor {
 public:
  rd::Result<rd::db::ResultSet> Query(std::string_view sql, const rd::db::Params&) override {
    rd::db::ResultSet rs;
    if (sql.find("apisql_role") != std::string_view::npos) {
      for (int i = 0; i < 60; ++i) {
        rs.rows.push_back({rd::db::TextValue("statement" + std::to_string(i)), int64_t{1 + i % 3}});
      }
      rs.rows.push_back({rd::db::TextValue("bench_page"), int64_t{2}});
    } else {
      rs.rows.push_back({int64_t{1}, int64_t{2}, int64_t{1000}});
    }
    return rs;
  }
  rd::Result<rd::db::ExecResult> Exec(std::string_view, const rd::db::Params&) override {
    return rd::Status::Error("not used");
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long per_thread = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (per_thread <= 0) {
    std::fprintf(stderr, "usage: %s [CHECKS_PER_THREAD]\n", argv[0]);
    return 2;
  }
  for (const bool roles : {false, true}) {
    DemoRows rows;
    rd::api::StatementAccess::Options options;
    options.roles = roles;
    options.policy = {{1}, 3};
    rd::api::StatementAccess access(rows, options);
    for (int threads : {1, 10}) {
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::thread> pool;
      long refused = 0;
      for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
          rd::http::Request request;
          request.remote = "127.0.0.1";
          rd::http::Context ctx(std::move(request));
          ctx.store()["jwt_username"] = "feeder";
          const std::string name = "bench_page";
          long own_refused = 0;
          for (long i = 0; i < per_thread; ++i) {
            // As a handler calls it: a list of the one statement it names.
            if (!access.Check(ctx, {name}, "GetDataByName").ok()) ++own_refused;
          }
          if (own_refused) __atomic_add_fetch(&refused, own_refused, __ATOMIC_RELAXED);
        });
      }
      for (auto& th : pool) th.join();
      const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
      const double checks = static_cast<double>(per_thread) * threads;
      // Wall time over all threads' checks: with more threads than cores,
      // what the machine spends per check.
      std::printf("roles_bench mode=%s threads=%d checks=%.0f refused=%ld ns_per_check=%.1f\n",
                  roles ? "roles" : "open", threads, checks, refused, ns / checks);
    }
  }
  return 0;
}
