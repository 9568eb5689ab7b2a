#include "log/logging.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/process_log.h"
#include "log/time_layout.h"
#include "support/support.h"

namespace rd::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

system_clock::time_point LocalTime(int year, int month, int day, int hour, int min, int sec) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(::mktime(&tm));
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Set on the threads a test logs from, so the clock can tell the calls of
// the rotation thread apart from those of Open and the writers.
thread_local bool t_writer = false;

// An injected clock: a settable time, optionally moving on at every call, and
// a count of the rotations that asked it for the time.
class TestClock {
 public:
  explicit TestClock(system_clock::time_point start) : seconds_(system_clock::to_time_t(start)) {}

  void Set(system_clock::time_point t) { seconds_ = system_clock::to_time_t(t); }
  void StepEachCall(int seconds) { step_ = seconds; }
  int rotations() const { return rotations_; }

  std::function<system_clock::time_point()> Fn() {
    return [this] {
      // Counted before the time is read: a rotation counted after a Set
      // is sure to see the new time.
      if (!t_writer) ++rotations_;
      return system_clock::from_time_t(seconds_.fetch_add(step_));
    };
  }

  // Rotations run one after another, so once rotation n has asked for the
  // time, rotation n - 1 has finished swapping its file in.
  bool WaitUntilRotationFinished(int n) const {
    for (int i = 0; i < 10000 && rotations_ < n + 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return rotations_ >= n + 1;
  }

 private:
  std::atomic<time_t> seconds_;
  std::atomic<time_t> step_{0};
  std::atomic<int> rotations_{0};
};

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { t_writer = true; }
  void TearDown() override { Close(); }  // before the clock goes away

  Options MakeOptions(TestClock& clock) {
    Options options;
    options.base_dir = dir_.path();
    options.runtime_root = "runtime/";
    options.save_path = "logs/";
    options.save_name = "log";
    options.file_ext = "log";
    options.time_format = "20060102";
    options.now = clock.Fn();
    return options;
  }

  std::string LogsDir() const { return dir_.path() + "runtime/logs/"; }

  test::TempDir dir_;
};

TEST(TimeLayoutTest, ReplacesReferenceTokens) {
  const auto evening = LocalTime(2026, 3, 5, 21, 4, 7);  // a Thursday
  const auto morning = LocalTime(2026, 11, 25, 9, 30, 59);
  const struct {
    system_clock::time_point t;
    const char* layout;
    const char* expected;
  } cases[] = {
      {evening, "20060102", "20260305"},
      {evening, "2006-01-02 15:04:05", "2026-03-05 21:04:07"},
      {evening, "060102_150405", "260305_210407"},
      {evening, "2006/1/2 3:4:5 PM", "2026/3/5 9:4:7 PM"},
      {morning, "03:04pm", "09:30am"},
      {evening, "Mon Jan _2", "Thu Mar  5"},
      {morning, "Monday, 02 January 2006", "Wednesday, 25 November 2026"},
      {morning, "_2|_2006", "25|_2026"},
      {evening, "log-", "log-"},
      {evening, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLayout(c.layout, c.t), c.expected) << c.layout;
}

// A value type that only an output stream knows how to print.
struct Tagged {
  int n;
};
std::ostream& operator<<(std::ostream& out, const Tagged& t) { return out << "#" << t.n; }

template <typename... Args>
std::string Streamed(const Args&... args) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " ") << args, first = false), ...);
  return out.str();
}

TEST(JoinValuesTest, PrintsValuesAsAStreamWould) {
  const std::string text = "text";
  const std::string_view view = "view";
  const char* chars = "chars";
  const auto check = [](const std::string& joined, const std::string& streamed) { EXPECT_EQ(joined, streamed); };
  check(detail::JoinValues("a", text, view, chars, 'c', static_cast<unsigned char>('d'), true, false),
        Streamed("a", text, view, chars, 'c', static_cast<unsigned char>('d'), true, false));
  check(detail::JoinValues(0, -42, INT64_MIN, UINT64_MAX, std::size_t{7}, static_cast<short>(-3)),
        Streamed(0, -42, INT64_MIN, UINT64_MAX, std::size_t{7}, static_cast<short>(-3)));
  check(detail::JoinValues(2.5, 1e20, 1.0 / 3, 0.1f, -0.0, 123456789.0, 1e-7),
        Streamed(2.5, 1e20, 1.0 / 3, 0.1f, -0.0, 123456789.0, 1e-7));
  check(detail::JoinValues(Tagged{5}, "after"), Streamed(Tagged{5}, "after"));
  EXPECT_EQ(detail::JoinValues(), "");
  // A stream stops printing after a null text; the line keeps the rest.
  EXPECT_EQ(detail::JoinValues(static_cast<const char*>(nullptr), "b"), " b");
}

TEST_F(LoggingTest, WritesLevelPositionStampAndValues) {
  TestClock clock(LocalTime(2026, 12, 15, 13, 4, 5));
  const Options options = MakeOptions(clock);

  testing::internal::CaptureStderr();
  const Status opened = Open(options);
  const std::string announced = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_EQ(announced, LogsDir() + "\n");

  Info("a", 5); const int info_line = __LINE__;
  Error("disk", 2.5, 'x', std::string("full")); const int error_line = __LINE__;
  Info(); const int empty_line = __LINE__;
  Close();
  Info("after close");

  // The missing directories were created on the way.
  const auto lines = test::ReadLines(LogsDir() + "log20261215.log");
  const std::string stamp = "]2026/12/15 13:04:05 ";
  const std::vector<std::string> expected = {
      "[INFO][logging_test.cc:" + std::to_string(info_line) + stamp + "[a 5]",
      "[ERROR][logging_test.cc:" + std::to_string(error_line) + stamp + "[disk 2.5 x full]",
      "[INFO][logging_test.cc:" + std::to_string(empty_line) + stamp + "[]",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(LoggingTest, OpenReportsAnUnusableDirectory) {
  TestClock clock(LocalTime(2026, 12, 15, 13, 4, 5));
  test::WriteFile(dir_.path() + "runtime", "not a directory");
  const Status opened = Open(MakeOptions(clock));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.message().rfind("logging.Setup err: file.IsNotExistMkDir src: " + LogsDir() + ", err: ", 0), 0u)
      << opened.message();
  Info("nowhere to go");  // no file open: nothing happens
}

TEST_F(LoggingTest, RotationKeepsTheDaysFileAndMovesOnNextDay) {
  TestClock clock(LocalTime(2026, 12, 15, 23, 0, 0));
  Options options = MakeOptions(clock);
  options.rotate_every = std::chrono::milliseconds(5);
  ASSERT_TRUE(Open(options).ok());

  Info("before");
  ASSERT_TRUE(clock.WaitUntilRotationFinished(1));
  Info("same day");

  clock.Set(LocalTime(2026, 12, 16, 0, 30, 0));
  ASSERT_TRUE(clock.WaitUntilRotationFinished(clock.rotations() + 1));
  Info("next day");
  Close();

  EXPECT_EQ(FilesIn(LogsDir()), (std::vector<std::string>{"log20261215.log", "log20261216.log"}));
  const auto first = test::ReadLines(LogsDir() + "log20261215.log");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(EndsWith(first[0], " [before]")) << first[0];
  EXPECT_TRUE(EndsWith(first[1], " [same day]")) << first[1];
  const auto second = test::ReadLines(LogsDir() + "log20261216.log");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(EndsWith(second[0], "2026/12/16 00:30:00 [next day]")) << second[0];
}

TEST_F(LoggingTest, ConcurrentLinesStayWholeAcrossRotations) {
  // The default bound, and one small enough that writers keep waiting for
  // room while the files are being replaced.
  for (const std::size_t max_pending : {Options().max_pending, std::size_t{512}}) {
    SCOPED_TRACE("max_pending " + std::to_string(max_pending));
    test::TempDir dir;
    TestClock clock(LocalTime(2026, 12, 15, 8, 0, 0));
    clock.StepEachCall(1);  // every rotation gets a name of its own
    Options options = MakeOptions(clock);
    options.base_dir = dir.path();
    options.time_format = "20060102150405";
    options.rotate_every = std::chrono::milliseconds(1);
    options.max_pending = max_pending;
    ASSERT_TRUE(Open(options).ok());

    constexpr int kThreads = 6;
    constexpr int kMinLines = 2000;
    constexpr int kMaxLines = 200000;
    constexpr int kMinRotations = 30;
    std::vector<int> written(kThreads, 0);
    const auto log_one = [](int t, int i) { Info("w" + std::to_string(t), i); }; const int call_line = __LINE__;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        t_writer = true;
        int i = 0;
        // Keep going until the rotation thread has really had a go at us.
        for (; i < kMaxLines && (i < kMinLines || clock.rotations() < kMinRotations); ++i) {
          log_one(t, i);
        }
        written[t] = i;
      });
    }
    for (auto& thread : threads) thread.join();
    Close();

    // File names follow the clock, so in name order the files are in the
    // order they were opened, and each thread's numbers must keep rising
    // from one file into the next.
    const std::string logs = dir.path() + "runtime/logs/";
    const std::regex format(R"(\[INFO\]\[logging_test\.cc:(\d+)\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[w(\d+) (\d+)\])");
    std::vector<int> next(kThreads, 0);
    const auto files = FilesIn(logs);
    for (const auto& name : files) {
      const std::string content = test::ReadFile(logs + name);
      EXPECT_TRUE(content.empty() || content.back() == '\n') << name << " ends in a partial line";
      for (const auto& line : test::ReadLines(logs + name)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << name << ": " << line;
        EXPECT_EQ(std::stoi(m[1]), call_line);
        const int t = std::stoi(m[2]);
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(std::stoi(m[3]), next[t]) << "missing, repeated or out of order in " << name << ": " << line;
        ++next[t];
      }
    }
    EXPECT_EQ(next, written);
    EXPECT_GE(clock.rotations(), kMinRotations);
    EXPECT_GE(files.size(), 2u);
  }
}

// Lines "w<thread> <number> <padding>" of varied lengths, so the queue wraps
// at every possible place.
std::string Padding(int i) { return std::string(static_cast<size_t>(i * 37 % 301), 'x'); }

// Checks that `lines` hold numbers 0..per_thread-1 of every thread, each
// once, whole and in its thread's order.
void ExpectEveryLineInOrder(const std::vector<std::string>& lines, int threads, int per_thread) {
  const std::regex format(R"(\[INFO\]\[logging_test\.cc:\d+\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[w(\d+) (\d+) (x*)\])");
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, format)) << line;
    const int t = std::stoi(m[1]);
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    const int i = std::stoi(m[2]);
    ASSERT_EQ(i, next[t]) << "missing, repeated or out of order: " << line;
    ASSERT_EQ(m[3].str(), Padding(i)) << line;
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(threads, per_thread));
}

TEST_F(LoggingTest, FlushPutsEveryLineOnTheFileWholeAndInOrder) {
  // The default bound; one of a few lines, where writers keep waiting for
  // room; and one shorter than any line, where every line is written by
  // its own thread.
  for (const std::size_t max_pending : {Options().max_pending, std::size_t{700}, std::size_t{16}}) {
    SCOPED_TRACE("max_pending " + std::to_string(max_pending));
    test::TempDir dir;
    TestClock clock(LocalTime(2026, 12, 15, 8, 0, 0));
    Options options = MakeOptions(clock);
    options.base_dir = dir.path();
    options.max_pending = max_pending;
    ASSERT_TRUE(Open(options).ok());

    constexpr int kThreads = 8;
    constexpr int kLines = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        t_writer = true;
        for (int i = 0; i < kLines; ++i) Info("w" + std::to_string(t), i, Padding(i));
      });
    }
    for (auto& thread : threads) thread.join();
    Flush();  // the file stays open: everything must be there already
    const std::string path = dir.path() + "runtime/logs/log20261215.log";
    const std::string content = test::ReadFile(path);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    ExpectEveryLineInOrder(test::ReadLines(path), kThreads, kLines);

    // Close writes out what came after the Flush.
    Info("w0", kLines, Padding(kLines));
    Close();
    const auto lines = test::ReadLines(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 1));
    EXPECT_TRUE(EndsWith(lines.back(), " [w0 " + std::to_string(kLines) + " " + Padding(kLines) + "]"));
  }
}

// Death tests run before the others, while this process has a single thread.
TEST(LoggingDeathTest, FatalFailuresEndTheProcess) {
  test::TempDir dir;
  t_writer = true;
  TestClock clock(LocalTime(2026, 12, 15, 13, 4, 5));
  Options options;
  options.base_dir = dir.path();
  options.runtime_root = "runtime/";
  options.save_path = "logs/";
  options.save_name = "log";
  options.file_ext = "log";
  options.time_format = "20060102";
  options.rotate_every = std::chrono::milliseconds(5);
  options.now = clock.Fn();

  // Start-up with a directory that cannot be made.
  test::WriteFile(dir.path() + "blocked/runtime", "x");
  Options blocked = options;
  blocked.base_dir = dir.path() + "blocked/";
  EXPECT_EXIT(rd::log::Setup(blocked), testing::ExitedWithCode(1), "logging\\.Setup err: file\\.IsNotExistMkDir");

  // A rotation that cannot open its new file. The child's damage stays on
  // disk, so it gets a directory of its own. Rotations wait until the damage
  // is complete: one running between the removal and the file taking the
  // directory's place fails at a different step, with a different message.
  static std::atomic<bool> damaged{false};
  Options moved = options;
  moved.base_dir = dir.path() + "moved/";
  moved.now = [now = options.now] {
    while (!t_writer && !damaged) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return now();
  };
  EXPECT_EXIT(
      {
        if (Open(moved).ok()) {
          fs::remove_all(moved.base_dir + "runtime");
          test::WriteFile(moved.base_dir + "runtime", "x");
          damaged = true;
          std::this_thread::sleep_for(std::chrono::seconds(10));
        }
      },
      testing::ExitedWithCode(1), "logging\\.Setup err: file\\.IsNotExistMkDir");

  // A fault inside the rotation thread.
  Options faulty = options;
  faulty.now = [] {
    if (!t_writer) throw std::runtime_error("clock broke");
    return system_clock::now();
  };
  EXPECT_EXIT(
      {
        if (Open(faulty).ok()) std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      testing::ExitedWithCode(1), "logging\\.recover err: clock broke");
}

// Lines still queued when the process ends badly are written out first.
// Each child keeps its writer thread busy with one large line, then queues
// numbered lines right before it ends, so that those are still waiting.
TEST(LoggingDeathTest, QueuedLinesReachTheFileWhenTheProcessEndsBadly) {
  const auto killed_by = [](int sig) {
    return [sig](int status) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; };
  };
  const auto fault = [&](int sig) -> std::function<bool(int)> {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own handler, which ours passes the fault on to,
    // reports it and exits with a status of its own.
    if (sig == SIGSEGV) return [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
#endif
    return killed_by(sig);
  };
  struct Case {
    const char* name;
    void (*end)();
    std::function<bool(int)> ended;
  };
  std::vector<Case> cases = {
      {"abort", [] { std::abort(); }, killed_by(SIGABRT)},
      {"trap", [] { __builtin_trap(); }, fault(SIGILL)},
      {"ProcessFatal", [] { ProcessFatal("giving up"); }, testing::ExitedWithCode(1)},
  };
#if !defined(__SANITIZE_ADDRESS__)
  // A store to a read-only page: a real fault, which no sanitizer's checks
  // catch before it happens. Under AddressSanitizer the fault is its own
  // report, which the sanitizer stage of the test run counts as a finding.
  cases.push_back({"read-only store",
                   [] {
                     void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                     if (page == MAP_FAILED) std::_Exit(4);
                     *static_cast<volatile char*>(page) = 1;
                   },
                   fault(SIGSEGV)});
#endif
  constexpr int kLines = 300;
  const std::string large = std::string(std::size_t{2} << 20, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    t_writer = true;
    TestClock clock(LocalTime(2026, 12, 15, 13, 4, 5));
    Options options;
    options.base_dir = dir.path();
    options.save_name = "log";
    options.file_ext = "log";
    options.time_format = "20060102";
    options.now = clock.Fn();
    EXPECT_EXIT(
        {
          if (!Open(options).ok()) std::_Exit(3);
          Info("large", large);
          for (int i = 0; i < kLines; ++i) Info("n", i);
          c.end();
        },
        c.ended, "");

    // Checked in a function of its own: a failed case ends it, not the test.
    [&] {
      const std::string content = test::ReadFile(dir.path() + "log20261215.log");
      ASSERT_FALSE(content.empty());
      EXPECT_EQ(content.back(), '\n');
      const auto lines = test::ReadLines(dir.path() + "log20261215.log");
      ASSERT_EQ(lines.size(), static_cast<size_t>(kLines + 1));
      EXPECT_TRUE(EndsWith(lines[0], " [large " + large + "]"));
      for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(EndsWith(lines[i + 1], " [n " + std::to_string(i) + "]")) << lines[i + 1];
      }
    }();
  }
}

}  // namespace
}  // namespace rd::log
