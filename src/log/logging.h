// The application log: a text file below the program directory, written by
// Info and Error from any thread, replaced by a new file every 86400 seconds
// counted from Setup.
//
// Line format: "[LEVEL][file.cc:line]2006/01/02 15:04:05 [v1 v2 ...]\n".
//
// A call formats its line and queues it; a writer thread of the open file
// writes whatever is queued with one system call per batch, so the calling
// thread makes none. A line is on the file at most about 10 ms after it was
// queued: the writer, woken by a line, waits that long for more to join its
// batch, so that under load it wakes a few times a second rather than for
// every few lines.
// Guarantees:
//   - Every line a call accepted reaches the file whole: lines are never
//     split nor mixed, and the lines of one thread keep their order. When
//     Options::max_pending bytes are queued, a call waits for the writer
//     (back-pressure) rather than drop its line. A line longer than that
//     is written by the calling thread itself, after those queued before it.
//   - At a rotation, the lines queued for the old file are written to it
//     before it is closed; a line never goes to a closed file.
//   - Flush waits until every line accepted before it is on its file;
//     Close writes out everything and stops the writer; ProcessFatal
//     (common/process_log.h) flushes before it ends the process.
//   - On SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT the queued lines are
//     written out from the signal handler (best effort: lines still being
//     queued by other threads at that moment may be missing), and the signal
//     goes on to the handler that was there before (the default action, or
//     a sanitizer's).
// A write that fails (a full disk) loses its lines; that is said on
// standard error.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/status.h"

namespace rd::log {

enum class Level { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, FATAL = 4 };
std::string_view LevelName(Level level);

struct Options {
  std::string base_dir;         // program directory, ends in "/" or is empty
  std::string runtime_root;     // RuntimeRootPath
  std::string save_path;        // LogSavePath
  std::string save_name;        // LogSaveName
  std::string file_ext;         // LogFileExt
  std::string time_format;      // TimeFormat, reference-date layout
  std::chrono::milliseconds rotate_every = std::chrono::hours(24);
  // Bytes of lines queued for the writer thread before a call waits.
  std::size_t max_pending = std::size_t{4} << 20;
  // Clock used for file names and line stamps; tests inject their own.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

// Log directory: base_dir + runtime_root + save_path.
std::string LogDir(const Options& options);
// File name: save_name + now formatted with time_format + "." + file_ext.
std::string LogFileName(const Options& options, std::chrono::system_clock::time_point now);

// Opens the log file, prints the log directory on standard error and starts
// the rotation thread (and the file's writer thread). The first Open also
// installs the fatal-signal handlers. Returns "logging.Setup err: ..." on
// failure; the caller (start-up) ends the process with it.
Status Open(const Options& options);

// Open, and on failure end the process with the message and status 1.
void Setup(const Options& options);

// Returns once every line accepted before the call is on its file.
void Flush();

// Stops the rotation thread, writes out every queued line, stops the writer
// thread and lets go of the file (orderly shutdown, tests). A call that
// still holds the file afterwards writes its line there itself; the file
// is closed once the last such call has returned.
void Close();

// Where a log call was made. Built from __builtin_FILE/__builtin_LINE as
// default arguments rather than std::source_location, which clang 14 with
// libstdc++ 12 cannot compile (the fuzzing build uses clang).
struct Location {
  const char* file = "";
  unsigned line = 0;
};

// Queues one line; the position is the caller's. Does nothing when no file
// is open. Failures are not reported to the caller.
void Write(Level level, const Location& where, const std::string& values);

namespace detail {
// Appends a value as an output stream would print it (texts as they are,
// numbers in the stream's default format, bool as 1 or 0); the common
// types without a stream, which costs more than the rest of a log call.
template <typename T>
void AppendValue(std::string& out, const T& value) {
  if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, const char*>) {
    if (value) out.append(value);  // a stream prints nothing for a null text
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out.append(std::string_view(value));
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                       std::is_same_v<T, unsigned char>) {
    out.push_back(static_cast<char>(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    out.push_back(value ? '1' : '0');
  } else if constexpr (std::is_integral_v<T>) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  } else if constexpr (std::is_floating_point_v<T>) {
    char digits[32];
    const int n = std::snprintf(digits, sizeof digits, "%g", static_cast<double>(value));
    if (n > 0) out.append(digits, static_cast<std::size_t>(std::min<int>(n, sizeof digits - 1)));
  } else {
    std::ostringstream stream;
    stream << value;
    out += stream.str();
  }
}

template <typename... Args>
std::string JoinValues(const Args&... args) {
  std::string out;
  bool first = true;
  ((first ? void() : out.push_back(' '), AppendValue(out, args), first = false), ...);
  return out;
}
}  // namespace detail

// Info(a, b, ...) and Error(a, b, ...): any number of values that can be
// streamed; the caller's file and line are captured by the deduction guide.
template <typename... Args>
struct Info {
  Info(const Args&... args, Location where = {__builtin_FILE(), __builtin_LINE()}) {
    Write(Level::INFO, where, detail::JoinValues(args...));
  }
};
template <typename... Args>
Info(const Args&...) -> Info<Args...>;

template <typename... Args>
struct Error {
  Error(const Args&... args, Location where = {__builtin_FILE(), __builtin_LINE()}) {
    Write(Level::ERROR, where, detail::JoinValues(args...));
  }
};
template <typename... Args>
Error(const Args&...) -> Error<Args...>;

}  // namespace rd::log
