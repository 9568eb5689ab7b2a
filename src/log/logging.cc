#include "log/logging.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "common/process_log.h"
#include "log/file.h"
#include "log/time_layout.h"

namespace rd::log {

namespace {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using SteadyTime = std::chrono::steady_clock::time_point;

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// What a fatal-signal handler needs of one open file, readable without a
// lock: the queued bytes are ring[written, tail) (positions taken modulo
// capacity), published by the writer thread and the request threads with
// release stores.
//
// `owner` keeps the writer thread and a handler from writing the same bytes:
// the writer moves it from kIdle to kWriting for each batch and back, a
// handler from kIdle to kTakenOver, after which the writer writes nothing
// more. A handler therefore never repeats a batch nor overtakes one.
struct Pending {
  static constexpr int kIdle = 0;
  static constexpr int kWriting = 1;
  static constexpr int kTakenOver = 2;

  Pending(int fd, std::size_t capacity) : fd(fd), capacity(capacity), ring(new char[capacity]) {}
  ~Pending() { delete[] ring; }

  const int fd;
  const std::size_t capacity;
  char* const ring;
  std::atomic<std::uint64_t> written{0};  // bytes on the file so far
  std::atomic<std::uint64_t> tail{0};     // bytes accepted so far
  std::atomic<int> owner{kIdle};
  std::atomic<pid_t> writer_tid{0};
};

// The files a fatal-signal handler writes out. A slot is emptied with an
// exchange, by the handler that writes it out or by the sink closing it: the
// one that gets the pointer owns it, so a handler never reads a ring that is
// being freed, and a sink never closes a descriptor a handler is writing to.
constexpr int kSlots = 8;
std::atomic<Pending*> g_slots[kSlots];

// The slot taken, or -1 when all are (the file is then written out by its
// thread alone).
int Register(Pending* pending) {
  for (int i = 0; i < kSlots; ++i) {
    Pending* empty = nullptr;
    if (g_slots[i].compare_exchange_strong(empty, pending)) return i;
  }
  return -1;
}

// False when a handler has taken the file over: it is then left to it.
bool Unregister(int slot, Pending* pending) {
  if (slot < 0) return true;
  return g_slots[slot].compare_exchange_strong(pending, nullptr);
}

// write(2) until done; false on an error other than an interruption.
bool WriteAll(int fd, iovec* iov, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

// The bytes ring[from, to) as at most two pieces.
int RingPieces(const Pending& p, std::uint64_t from, std::uint64_t to, iovec iov[2]) {
  if (from == to) return 0;
  const std::size_t start = static_cast<std::size_t>(from % p.capacity);
  const std::size_t size = static_cast<std::size_t>(to - from);
  const std::size_t first = std::min(size, p.capacity - start);
  iov[0] = {p.ring + start, first};
  if (first == size) return 1;
  iov[1] = {p.ring, size - first};
  return 2;
}

// How long the writer thread, woken by a line, waits for more to join it.
constexpr std::chrono::milliseconds kLinger{10};

// One open log file and the thread that writes its queued lines.
//
// Request threads copy whole lines into a fixed ring under `mu`; the writer
// thread writes everything queued with one system call per batch, without
// holding `mu` (the bytes it writes are not touched until it moves
// `written` on). When a line does not fit, the request thread waits for
// room. Once the writer has stopped (Shutdown), a late line is written by
// its own thread, straight to the descriptor, which stays open until the
// last reference to the sink is gone.
class Sink {
 public:
  Sink(int fd, Clock now, std::size_t capacity)
      : now(std::move(now)),
        pending_(new Pending(fd, std::max<std::size_t>(capacity, 1))),
        slot_(Register(pending_)) {
    try {
      writer_ = std::thread([this] { WriterLoop(); });
    } catch (...) {
      Unregister(slot_, pending_);
      ::close(fd);
      delete pending_;
      throw;
    }
  }

  ~Sink() {
    Shutdown();
    // A fatal-signal handler that got hold of the file keeps it: the process
    // is ending anyway.
    if (!Unregister(slot_, pending_)) return;
    ::close(pending_->fd);
    delete pending_;
  }

  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  const Clock now;

  void Append(const std::string& line) {
    bool wake = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      Pending& p = *pending_;
      if (line.size() > p.capacity) {
        // Larger than the whole ring: written here once everything queued
        // before it is on the file, so it keeps its place.
        WaitLocked(lock, [&] { return writer_done_ || Queued() == 0; });
        WriteDirect(line);
        return;
      }
      WaitLocked(lock, [&] { return writer_done_ || p.capacity - Queued() >= line.size(); });
      if (writer_done_) {
        WriteDirect(line);
        return;
      }
      const std::uint64_t tail = p.tail.load(std::memory_order_relaxed);
      const std::size_t start = static_cast<std::size_t>(tail % p.capacity);
      const std::size_t first = std::min(line.size(), p.capacity - start);
      std::memcpy(p.ring + start, line.data(), first);
      std::memcpy(p.ring, line.data() + first, line.size() - first);
      p.tail.store(tail + line.size(), std::memory_order_release);
      wake = writer_idle_;
      writer_idle_ = false;
    }
    if (wake) data_cv_.notify_one();
  }

  // Waits until every line queued before the call is on the file, or until
  // `deadline`; false on the deadline.
  bool Flush(SteadyTime deadline = SteadyTime::max()) {
    std::unique_lock<std::mutex> lock(mu_);
    const std::uint64_t target = pending_->tail.load(std::memory_order_relaxed);
    return WaitLocked(
        lock, [&] { return writer_done_ || pending_->written.load(std::memory_order_relaxed) >= target; },
        deadline);
  }

  // Writes out everything queued and stops the writer thread. Later lines
  // go straight to the descriptor. Safe to call more than once.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    data_cv_.notify_one();
    std::lock_guard<std::mutex> join(join_mu_);
    if (writer_.joinable()) writer_.join();
  }

 private:
  std::uint64_t Queued() const {
    // Acquire: the room behind `written` is reused only after the writer's
    // system call has read it.
    return pending_->tail.load(std::memory_order_relaxed) - pending_->written.load(std::memory_order_acquire);
  }

  // Waits on room_cv_ until ready(); the writer is told not to linger.
  template <typename Ready>
  bool WaitLocked(std::unique_lock<std::mutex>& lock, Ready ready, SteadyTime deadline = SteadyTime::max()) {
    if (ready()) return true;
    hurry_ = true;
    data_cv_.notify_one();
    ++waiters_;
    bool ok = true;
    if (deadline == SteadyTime::max()) {
      room_cv_.wait(lock, ready);
    } else {
      ok = room_cv_.wait_until(lock, deadline, ready);
    }
    --waiters_;
    return ok;
  }

  // Under mu_, with nothing queued or the writer stopped, so it cannot pass
  // a queued line.
  void WriteDirect(const std::string& line) {
    iovec iov{const_cast<char*>(line.data()), line.size()};
    if (!WriteAll(pending_->fd, &iov, 1)) ReportFailure(errno, line.size());
  }

  void WriterLoop() {
    Pending& p = *pending_;
    p.writer_tid.store(ThreadId());
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      const std::uint64_t from = p.written.load(std::memory_order_relaxed);
      const std::uint64_t to = p.tail.load(std::memory_order_relaxed);
      if (from == to) {
        if (stop_) break;
        writer_idle_ = true;
        data_cv_.wait(lock);
        // Woken by the first line after a pause: let the lines that follow
        // it join the batch, so that under load one system call carries
        // many lines and few calls have to wake this thread. Cut short by
        // Flush, Shutdown and a call waiting for room.
        data_cv_.wait_for(lock, kLinger, [&] { return stop_ || hurry_; });
        continue;
      }
      hurry_ = false;
      lock.unlock();
      int idle = Pending::kIdle;
      if (!p.owner.compare_exchange_strong(idle, Pending::kWriting)) {
        // A fatal-signal handler is writing this file out; the process is
        // about to end.
        for (;;) ::pause();
      }
      iovec iov[2];
      const int count = RingPieces(p, from, to, iov);
      const bool ok = WriteAll(p.fd, iov, count);
      const int err = ok ? 0 : errno;
      p.written.store(to, std::memory_order_release);
      p.owner.store(Pending::kIdle);
      lock.lock();
      if (!ok) ReportFailure(err, static_cast<std::size_t>(to - from));
      else if (lost_ > 0) ReportRecovery();
      if (waiters_ > 0) room_cv_.notify_all();
    }
    writer_done_ = true;
    if (waiters_ > 0) room_cv_.notify_all();
  }

  // A failed write (a full disk, say) loses its lines: said once on
  // standard error when it starts and once when writing works again.
  void ReportFailure(int err, std::size_t bytes) {
    if (lost_ == 0) {
      char text[128];
      ProcessLog(std::string("logging.write err: ") + ::strerror_r(err, text, sizeof text) +
                 "; log lines are being lost");
    }
    lost_ += bytes;
  }

  void ReportRecovery() {
    ProcessLog("logging.write: writing again, " + std::to_string(lost_) + " bytes of log lines lost");
    lost_ = 0;
  }

  Pending* const pending_;
  const int slot_;

  std::mutex mu_;
  std::condition_variable data_cv_;  // the writer waits here for lines
  std::condition_variable room_cv_;  // writers of lines wait for room, Flush for the file
  bool stop_ = false;                // guarded by mu_
  bool writer_idle_ = false;         // guarded by mu_: waiting on data_cv_ for a line
  bool hurry_ = false;               // guarded by mu_: someone waits for the writer
  bool writer_done_ = false;         // guarded by mu_: the writer has stopped
  int waiters_ = 0;                  // guarded by mu_
  std::size_t lost_ = 0;             // guarded by mu_

  std::mutex join_mu_;
  std::thread writer_;
};

// ---- fatal signals -------------------------------------------------------

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[std::size(kFatalSignals)];

// Async-signal-safe: atomics, write(2), nanosleep(2) and gettid(2) only.
void WriteOutForCrash(Pending& p) {
  // Let a batch in flight finish (it is ahead of the rest in the file),
  // unless this thread is the one writing it. Given up after a second.
  const pid_t self = ThreadId();
  for (int waited_ms = 0;; ++waited_ms) {
    int idle = Pending::kIdle;
    if (p.owner.compare_exchange_strong(idle, Pending::kTakenOver)) break;
    if (p.writer_tid.load() == self || waited_ms >= 1000) {
      p.owner.store(Pending::kTakenOver);
      break;
    }
    const timespec ms{0, 1000 * 1000};
    ::nanosleep(&ms, nullptr);
  }
  iovec iov[2];
  const int count = RingPieces(p, p.written.load(std::memory_order_acquire), p.tail.load(std::memory_order_acquire), iov);
  WriteAll(p.fd, iov, count);
}

void WriteOutAllForCrash() {
  for (auto& slot : g_slots) {
    if (Pending* p = slot.exchange(nullptr)) WriteOutForCrash(*p);
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  WriteOutAllForCrash();
  // Hand the signal to whoever had it before: the default action, or a
  // sanitizer's handler. A fault comes back by itself, with its own details,
  // when the faulting instruction runs again; a sent signal (abort, kill,
  // raise) is sent again and delivered once this handler returns.
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
  errno = saved_errno;
}

void InstallFatalSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      struct sigaction action {};
      action.sa_sigaction = OnFatalSignal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
    }
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps SIGSEGV, SIGBUS and SIGFPE to itself (unless
    // allow_user_segv_handler=1) and ends the process after any report of
    // its own: it calls this on the way out.
    __sanitizer_set_death_callback(WriteOutAllForCrash);
#endif
  });
}

// ---- the current file and the rotation thread -----------------------------

struct Rotator {
  std::mutex mu;
  std::condition_variable wake;
  bool stop = false;  // guarded by mu
  std::thread thread;
};

struct State {
  std::mutex sink_mu;
  std::shared_ptr<Sink> sink;  // guarded by sink_mu

  // Held while a file is replaced and the old one written out, so that a
  // Flush sees the lines of both.
  // A plain mutex, tried in a loop where a wait must be bounded: the
  // sanitizers do not follow a timed lock (pthread_mutex_timedlock).
  std::mutex switch_mu;

  std::mutex life_mu;           // serialises Open and Close
  Rotator* rotator = nullptr;   // guarded by life_mu
};

// Never destroyed: there is no orderly shutdown, and the rotation thread and
// request threads may still log while static objects are torn down.
State& TheState() {
  static State* state = new State;
  return *state;
}

std::shared_ptr<Sink> CurrentSink() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.sink_mu);
  return s.sink;
}

// Makes `next` the current file, then writes out and stops the old one.
// The lines queued for the old file go to it; a writer still holding it
// afterwards writes its line there itself. The descriptor is closed once
// the last of them has let go.
void ReplaceSink(std::shared_ptr<Sink> next) {
  State& s = TheState();
  std::lock_guard<std::mutex> switching(s.switch_mu);
  std::shared_ptr<Sink> old;
  {
    std::lock_guard<std::mutex> lock(s.sink_mu);
    old = std::exchange(s.sink, std::move(next));
  }
  if (old) old->Shutdown();
}

bool FlushUntil(SteadyTime deadline) {
  State& s = TheState();
  std::unique_lock<std::mutex> switching(s.switch_mu, std::defer_lock);
  if (deadline == SteadyTime::max()) {
    switching.lock();
  } else {
    while (!switching.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::shared_ptr<Sink> sink = CurrentSink();
  return !sink || sink->Flush(deadline);
}

// Before ProcessFatal ends the process. Bounded: a writer stuck on its disk
// must not keep a failing process alive.
void FlushBeforeFatalExit() { FlushUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5)); }

Result<int> OpenLogFile(const Options& options) {
  return MustOpen(LogFileName(options, options.now()), LogDir(options));
}

std::shared_ptr<Sink> MakeSink(int fd, const Options& options) {
  return std::make_shared<Sink>(fd, options.now, options.max_pending);
}

void RotationLoop(Options options, Rotator* rotator, SteadyTime next) {
  try {
    std::unique_lock<std::mutex> lock(rotator->mu);
    while (!rotator->wake.wait_until(lock, next, [rotator] { return rotator->stop; })) {
      lock.unlock();
      // The new file is open before the old one is let go, so no line is lost.
      Result<int> fd = OpenLogFile(options);
      if (!fd.ok()) ProcessFatal("logging.Setup err: " + fd.status().message());
      ReplaceSink(MakeSink(*fd, options));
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

// "2006/01/02 15:04:05 " in local time. Kept per thread for the second it
// was made for: localtime_r takes a process-wide lock.
void AppendStamp(std::string& line, std::chrono::system_clock::time_point t) {
  thread_local time_t cached_secs = 0;
  thread_local char cached[48];
  thread_local std::size_t cached_size = 0;
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  if (cached_size == 0 || secs != cached_secs) {
    struct tm tm {};
    ::localtime_r(&secs, &tm);
    int n = std::snprintf(cached, sizeof cached, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_size = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof cached - 1) : 0;
    cached_secs = secs;
  }
  line.append(cached, cached_size);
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
    auto sink = MakeSink(*fd, copy);

    StopRotation(s);  // a second Open replaces the first
    const std::string announce = LogDir(copy) + "\n";
    std::fwrite(announce.data(), 1, announce.size(), stderr);
    std::fflush(stderr);
    InstallFatalSignalHandlers();
    SetFatalExitHook(FlushBeforeFatalExit);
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

void Flush() {
  try {
    FlushUntil(SteadyTime::max());
  } catch (...) {
    // Nothing to report to: the lines are on their way regardless.
  }
}

void Close() {
  State& s = TheState();
  std::lock_guard<std::mutex> life(s.life_mu);
  StopRotation(s);
  ReplaceSink(nullptr);
}

void Write(Level level, const Location& where, const std::string& values) {
  std::shared_ptr<Sink> sink = CurrentSink();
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
    sink->Append(line);
  } catch (...) {
    // A log line is never worth failing the caller for.
  }
}

}  // namespace rd::log
