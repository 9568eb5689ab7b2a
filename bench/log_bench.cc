// The cost of an application log line to the thread that writes it: the
// queued write path (log::Write, a writer thread per file) against one
// write(2) per line on an O_APPEND descriptor, the way lines were written
// before. Lines are formatted the same way on both paths, from 1 and 10
// threads; prints ns per line and lines per second, both as seen by the
// calling threads and including the time until the lines are on the file.
// "direct" is the old path as it was; "direct*" the same with the time
// stamp kept per thread for its second, as the queued path does.
//
//   log_bench [LINES_PER_THREAD] [DIR] [RUNS]   (defaults: 200000, /tmp, 5;
//                                                the median run is printed)
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/logging.h"

using namespace rd;

namespace {

using SteadyClock = std::chrono::steady_clock;

// A line as the log formats it, written with its own system call. With
// `keep_stamp` the time stamp is made once a second per thread, as the
// queued path does, which leaves the system call as the only difference.
void DirectLine(int fd, const char* file, unsigned where, const std::string& values, bool keep_stamp) {
  std::string line;
  line.reserve(64 + values.size());
  line += "[INFO][";
  line += file;
  line += ':';
  line += std::to_string(where);
  line += ']';
  thread_local time_t kept_secs = -1;
  thread_local char buf[48];
  thread_local int n = 0;
  const time_t secs = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (!keep_stamp || secs != kept_secs) {
    struct tm tm {};
    ::localtime_r(&secs, &tm);
    n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    kept_secs = secs;
  }
  if (n > 0) line.append(buf, static_cast<size_t>(n));
  line += '[';
  line += values;
  line += "]\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t w = ::write(fd, line.data() + done, line.size() - done);
    if (w <= 0) std::exit(1);
    done += static_cast<size_t>(w);
  }
}

// About the size of a request's access line.
std::string Values(int thread, int i) {
  return "GET /api/v1/rations/herd?page=" + std::to_string(i) + " 200 " + std::to_string(thread) +
         " 1.234ms 10.0.0.17 Mozilla/5.0";
}

struct Figures {
  double calls_s;  // until every calling thread has returned
  double total_s;  // until the lines are on the file
};

template <typename LogOne, typename Drain>
Figures Run(int threads, int lines, LogOne log_one, Drain drain) {
  const auto start = SteadyClock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([=] {
      for (int i = 0; i < lines; ++i) log_one(t, i);
    });
  }
  for (auto& th : pool) th.join();
  const auto called = SteadyClock::now();
  drain();
  const auto done = SteadyClock::now();
  return {std::chrono::duration<double>(called - start).count(), std::chrono::duration<double>(done - start).count()};
}

void Print(const char* path, int threads, int lines, const Figures& f) {
  const double n = static_cast<double>(threads) * lines;
  std::printf("%-8s %2d threads  calls: %7.1f ns/line %10.0f lines/s   on file: %7.1f ns/line %10.0f lines/s\n",
              path, threads, f.calls_s * 1e9 / n, n / f.calls_s, f.total_s * 1e9 / n, n / f.total_s);
}

// The median of `runs` runs of `one`.
template <typename One>
Figures Median(int runs, One one) {
  std::vector<Figures> all;
  for (int r = 0; r < runs; ++r) all.push_back(one());
  std::vector<double> calls, total;
  for (const auto& f : all) {
    calls.push_back(f.calls_s);
    total.push_back(f.total_s);
  }
  std::sort(calls.begin(), calls.end());
  std::sort(total.begin(), total.end());
  return {calls[calls.size() / 2], total[total.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
  const std::string base = argc > 2 ? argv[2] : "/tmp";
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (lines <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: log_bench [LINES_PER_THREAD] [DIR] [RUNS]\n");
    return 2;
  }
  char tmpl[4096];
  std::snprintf(tmpl, sizeof tmpl, "%s/log_bench-XXXXXX", base.c_str());
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = std::string(tmpl) + "/";

  for (const int threads : {1, 10}) {
    for (const bool keep_stamp : {false, true}) {
      const Figures direct = Median(runs, [&] {
        const std::string path = dir + "direct.log";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0640);
        if (fd < 0) {
          std::perror("open");
          std::exit(1);
        }
        const Figures f = Run(
            threads, lines,
            [fd, keep_stamp](int t, int i) { DirectLine(fd, __FILE__, __LINE__, Values(t, i), keep_stamp); },
            [] {});
        ::close(fd);
        return f;
      });
      Print(keep_stamp ? "direct*" : "direct", threads, lines, direct);
    }

    const Figures queued = Median(runs, [&] {
      std::filesystem::remove(dir + "queued.log");
      log::Options options;
      options.base_dir = dir;
      options.save_name = "queued";
      options.file_ext = "log";
      options.time_format = "";
      if (Status s = log::Open(options); !s.ok()) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        std::exit(1);
      }
      const Figures f = Run(
          threads, lines,
          [](int t, int i) { log::Write(log::Level::INFO, {__FILE__, __LINE__}, Values(t, i)); },
          [] { log::Flush(); });
      log::Close();
      return f;
    });
    Print("queued", threads, lines, queued);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
