// The service program: start-up order, command words and the run routine.
//
// Start-up, on the main thread: settings, database, application log, service
// control, then the command word ("install", "remove", anything else runs).
// Running: Start runs `run` on its own thread (router, platform schedule,
// discovery responder, listeners); SIGINT or SIGTERM calls Stop, which stops
// accepting connections, lets requests in flight finish for up to 10 s and
// returns, after which the process ends with status 0. A listener that cannot
// open ends the process with its error and status 1.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "common/status.h"
#include "discovery/mdns.h"
#include "host/settings.h"
#include "http/server.h"
#include "platform/schedule.h"

namespace rd::app {

class Program {
 public:
  explicit Program(const host::Settings& settings) : settings_(settings) {}
  ~Program();

  // Starts `run` on a new thread and returns at once.
  Status Start();
  // Prints "程序被关闭", then shuts the listeners down (see above).
  Status Stop();

  static constexpr std::chrono::seconds kStopGrace{10};

 private:
  void run();

  const host::Settings& settings_;
  http::Server server_;
  std::thread run_thread_;
  std::unique_ptr<platform::PushSchedule> push_schedule_;  // set by run() when the platform link is on
  std::unique_ptr<discovery::Responder> discovery_;        // set by run() when Mdns_servicename is not blank
};

// The process entry: returns the exit status.
int Main(int argc, char** argv);

}  // namespace rd::app
