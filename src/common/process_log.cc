#include "common/process_log.h"

#include <limits.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace rd {

namespace {

std::atomic<void (*)()> g_fatal_exit_hook{nullptr};

std::mutex& OutputMutex() {
  static std::mutex m;
  return m;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;  // nothing sensible to do when stderr/stdout is gone
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void ProcessLog(std::string_view text) {
  time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(OutputMutex());
  std::fflush(stderr);
  WriteAll(STDERR_FILENO, line);
}

void SetFatalExitHook(void (*hook)()) { g_fatal_exit_hook.store(hook); }

void ProcessFatal(std::string_view text) {
  ProcessLog(text);
  // Taken out first, so a second fatal failure inside the hook ends at once.
  if (void (*hook)() = g_fatal_exit_hook.exchange(nullptr)) hook();
  std::fflush(stdout);
  std::_Exit(1);
}

void PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // One write of at most PIPE_BUF bytes reaches a pipe (the journal) or a
  // file whole, so short lines need no lock to stay whole: the request
  // threads do not queue behind one another's system calls. Longer lines
  // take the lock so that they at least stay whole among themselves.
  // Nothing prints to stdout through stdio, so there is nothing to flush.
  if (line.size() <= PIPE_BUF) {
    WriteAll(STDOUT_FILENO, line);
    return;
  }
  std::lock_guard<std::mutex> lock(OutputMutex());
  WriteAll(STDOUT_FILENO, line);
}

}  // namespace rd
