// The scheduled record push ("0/55 * * * *" in local time: minutes 0 and 55
// of every hour) and the lease that keeps several instances on one
// database from pushing at once.
//
// A run first takes the lease: one row of table cron_lease claimed by a
// single conditional UPDATE that succeeds only when the lease is free,
// expired or already this holder's. A run that cannot take it is skipped
// and logged; the lease is renewed before each plan is sent (a run that
// loses it stops there), given back when the run ends, and expires by
// itself when its holder dies. Every step uses the database's clock.
// Within one instance a run never overlaps the previous one: a run due
// while the previous one still goes is skipped and logged.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "common/status.h"
#include "db/engine.h"
#include "platform/link.h"

namespace rd::platform {

inline constexpr const char* kPushCron = "0/55 * * * *";
inline constexpr const char* kPushLease = "platform_push";

class RunLease {
 public:
  RunLease(db::Engine& engine, std::string name, std::string holder, std::chrono::seconds ttl)
      : engine_(engine), name_(std::move(name)), holder_(std::move(holder)), ttl_(ttl) {}
  // True when this holder has the lease now.
  Result<bool> Take();
  // True when this holder still has it (its expiry pushed out by ttl).
  Result<bool> Renew();
  Status GiveBack();
  const std::string& holder() const { return holder_; }

 private:
  Result<bool> Held();
  db::Engine& engine_;
  std::string name_;
  std::string holder_;
  std::chrono::seconds ttl_;
};

// A holder name unique to this process: host, process id and a random part.
std::string ProcessHolder();

class Scheduler;

class PushSchedule {
 public:
  PushSchedule(Link link, db::Engine& engine, std::string holder = ProcessHolder());
  ~PushSchedule();

  // Starts the schedule of `cron` and returns at once. A refused
  // expression is reported ("cron4 err ...") and nothing is scheduled.
  Status Start(const std::string& cron = kPushCron);
  // Stops scheduling, cuts off a request in flight and waits for the run
  // to end (its accepted plans stay marked).
  void Stop();
  // One scheduled run: lease, PostTmrData, lease given back. False when
  // the run was skipped because another instance holds the lease.
  bool RunOnce();

 private:
  Link link_;
  db::Engine& engine_;
  RunLease lease_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Scheduler> scheduler_;
};

// Starts the schedule when the link is enabled ([server] GRFD "1"); logs
// "Starting CronWXwork..." first. Null when disabled.
std::unique_ptr<PushSchedule> CronGRFD(const Link& link, db::Engine& engine);

}  // namespace rd::platform
