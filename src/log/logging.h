// The application log: a text file below the program directory, written by
// Info and Error from any thread, replaced by a new file every 86400 seconds
// counted from Setup.
//
// Line format: "[LEVEL][file.cc:line]2006/01/02 15:04:05 [v1 v2 ...]\n".
// One call writes one whole line; a line never goes to a closed file.
#pragma once

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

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
// the rotation thread. Returns "logging.Setup err: ..." on failure; the caller
// (start-up) ends the process with it.
Status Open(const Options& options);

// Open, and on failure end the process with the message and status 1.
void Setup(const Options& options);

// Stops the rotation thread and closes the file (tests, orderly shutdown).
void Close();

// Where a log call was made. Built from __builtin_FILE/__builtin_LINE as
// default arguments rather than std::source_location, which clang 14 with
// libstdc++ 12 cannot compile (the fuzzing build uses clang).
struct Location {
  const char* file = "";
  unsigned line = 0;
};

// Writes one line; the position is the caller's. Failures are ignored.
void Write(Level level, const Location& where, const std::string& values);

namespace detail {
template <typename... Args>
std::string JoinValues(const Args&... args) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " ") << args, first = false), ...);
  return out.str();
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
