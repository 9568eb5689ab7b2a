#include "log/logging.h"

#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/process_log.h"
#include "log/file.h"
#include "log/time_layout.h"

namespace rd::log {

namespace {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// One open log file. Writers hold a reference while they write, so the
// descriptor is closed only once the last of them has finished with it.
struct Sink {
  Sink(int fd, Clock now) : fd(fd), now(std::move(now)) {}
  ~Sink() { ::close(fd); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  const int fd;
  const Clock now;
};

struct Rotator {
  std::mutex mu;
  std::condition_variable wake;
  bool stop = false;  // guarded by mu
  std::thread thread;
};

struct State {
  std::mutex sink_mu;
  std::shared_ptr<const Sink> sink;  // guarded by sink_mu

  std::mutex life_mu;           // serialises Open and Close
  Rotator* rotator = nullptr;   // guarded by life_mu
};

// Never destroyed: there is no orderly shutdown, and the rotation thread and
// request threads may still log while static objects are torn down.
State& TheState() {
  static State* state = new State;
  return *state;
}

std::shared_ptr<const Sink> CurrentSink() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.sink_mu);
  return s.sink;
}

void ReplaceSink(std::shared_ptr<const Sink> next) {
  State& s = TheState();
  std::shared_ptr<const Sink> old;
  {
    std::lock_guard<std::mutex> lock(s.sink_mu);
    old = std::exchange(s.sink, std::move(next));
  }
  // `old` is released here, outside the lock; a writer still holding it
  // closes the file when it is done.
}

Result<int> OpenLogFile(const Options& options) {
  return MustOpen(LogFileName(options, options.now()), LogDir(options));
}

void RotationLoop(Options options, Rotator* rotator, std::chrono::steady_clock::time_point next) {
  try {
    std::unique_lock<std::mutex> lock(rotator->mu);
    while (!rotator->wake.wait_until(lock, next, [rotator] { return rotator->stop; })) {
      lock.unlock();
      // The new file is open before the old one is let go, so no line is lost.
      Result<int> fd = OpenLogFile(options);
      if (!fd.ok()) ProcessFatal("logging.Setup err: " + fd.status().message());
      ReplaceSink(std::make_shared<const Sink>(*fd, options.now));
      lock.lock();
      // Keep to the schedule counted from Open; skip ticks missed while busy.
      const auto now = std::chrono::steady_clock::now();
      while (next <= now) next += options.rotate_every;
    }
  } catch (const std::exception& e) {
    ProcessFatal(std::string("logging.recover err: ") + e.what());
  } catch (...) {
    ProcessFatal("logging.recover err: unknown fault");
  }
}

void StopRotation(State& s) {
  Rotator* rotator = std::exchange(s.rotator, nullptr);
  if (!rotator) return;
  {
    std::lock_guard<std::mutex> lock(rotator->mu);
    rotator->stop = true;
  }
  rotator->wake.notify_all();
  rotator->thread.join();
  delete rotator;
}

void AppendStamp(std::string& line, std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n > 0) line.append(buf, static_cast<size_t>(n));
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view LevelName(Level level) {
  static constexpr std::string_view kNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  const auto index = static_cast<size_t>(level);
  return index < std::size(kNames) ? kNames[index] : std::string_view();
}

std::string LogDir(const Options& options) {
  return options.base_dir + options.runtime_root + options.save_path;
}

std::string LogFileName(const Options& options, std::chrono::system_clock::time_point now) {
  return options.save_name + FormatLayout(options.time_format, now) + "." + options.file_ext;
}

Status Open(const Options& options) {
  State& s = TheState();
  std::lock_guard<std::mutex> life(s.life_mu);
  try {
    Options copy = options;
    if (copy.rotate_every < std::chrono::milliseconds(1)) copy.rotate_every = std::chrono::milliseconds(1);
    const auto first_rotation = std::chrono::steady_clock::now() + copy.rotate_every;

    Result<int> fd = OpenLogFile(copy);
    if (!fd.ok()) return Status::Error("logging.Setup err: " + fd.status().message());
    auto sink = std::make_shared<const Sink>(*fd, copy.now);

    StopRotation(s);  // a second Open replaces the first
    const std::string announce = LogDir(copy) + "\n";
    std::fwrite(announce.data(), 1, announce.size(), stderr);
    std::fflush(stderr);
    ReplaceSink(std::move(sink));

    auto rotator = std::make_unique<Rotator>();
    rotator->thread = std::thread(RotationLoop, std::move(copy), rotator.get(), first_rotation);
    s.rotator = rotator.release();
    return Status::OK();
  } catch (const std::exception& e) {
    return Status::Error(std::string("logging.Setup err: ") + e.what());
  }
}

void Setup(const Options& options) {
  Status status = Open(options);
  if (!status.ok()) ProcessFatal(status.message());
}

void Close() {
  State& s = TheState();
  std::lock_guard<std::mutex> life(s.life_mu);
  StopRotation(s);
  ReplaceSink(nullptr);
}

void Write(Level level, const Location& where, const std::string& values) {
  std::shared_ptr<const Sink> sink = CurrentSink();
  if (!sink) return;
  try {
    std::string line;
    line.reserve(64 + values.size());
    line += '[';
    line += LevelName(level);
    line += ']';
    const char* file = where.file;
    if (file && *file && where.line > 0) {
      line += '[';
      line += BaseName(file);
      line += ':';
      line += std::to_string(where.line);
      line += ']';
    }
    AppendStamp(line, sink->now());
    line += '[';
    line += values;
    line += "]\n";

    // O_APPEND and a single write keep concurrent lines whole; the loop only
    // matters for a short write (a full disk), where nothing better exists.
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(sink->fd, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  } catch (...) {
    // A log line is never worth failing the caller for.
  }
}

}  // namespace rd::log
