/*
 * Runs the record push on a cron schedule, guarded by a database lease so that instances take
 * turns. The Scheduler calls RunOnce, which takes the lease, runs PostTmrData with a callback that
 * renews the lease before each record, and gives it back. The flag stopping_ is shared by that
 * callback, the link's request limits and Stop, so a stop takes effect both between records and
 * during a request.
 */
#include "platform/schedule.h"

#include <unistd.h>

#include <cstdio>
#include <random>

#include "common/ops_counters.h"
#include "common/process_log.h"
#include "db/connection.h"
#include "log/logging.h"
#include "platform/cron.h"
#include "platform/push.h"
#include "platform/scheduler.h"
#include "platform/values.h"

namespace rd::platform {

namespace {

// Creates the row as a free lease when it is absent. Leaving an existing row alone depends on name
// being a unique key.
constexpr const char* kAddLease = "INSERT IGNORE INTO cron_lease (name, holder, expiry) VALUES (?, '', NOW(3))";
constexpr const char* kTakeLease =
    "UPDATE cron_lease SET holder = ?, expiry = NOW(3) + INTERVAL ? SECOND "
    "WHERE name = ? AND (holder = '' OR holder = ? OR expiry < NOW(3))";
// A lease past its expiry is not revived, even if nobody else has claimed it.
constexpr const char* kRenewLease =
    "UPDATE cron_lease SET expiry = NOW(3) + INTERVAL ? SECOND WHERE name = ? AND holder = ? AND expiry >= NOW(3)";
constexpr const char* kLeaseHolder = "SELECT holder FROM cron_lease WHERE name = ? AND expiry >= NOW(3)";
// The holder condition keeps a run that lost its lease from freeing the new holder's.
constexpr const char* kGiveBackLease = "UPDATE cron_lease SET holder = '', expiry = NOW(3) WHERE name = ? AND holder = ?";

// A lease outlives the longest exchange between two renewals with room to spare.
std::chrono::seconds LeaseTtl(const Link& link) {
  // Limits of 10 s to connect and 30 s in total give 2 * 40 + 60 = 140 s. Fractions of a second
  // are cut off by the cast.
  const auto exchange = std::chrono::duration_cast<std::chrono::seconds>(link.limits.connect + link.limits.total);
  return 2 * exchange + std::chrono::seconds(60);
}

}  // namespace

// An absent or expired lease yields no row and so false; a failed query stays an error, distinct
// from not holding it.
Result<bool> RunLease::Held() {
  auto rs = engine_.executor().Query(kLeaseHolder, {db::TextValue(name_)});
  if (!rs.ok()) return rs.status();
  return !rs->rows.empty() && ValueText(rs->rows[0][0]).value_or("") == holder_;
}

Result<bool> RunLease::Take() {
  auto added = engine_.executor().Exec(kAddLease, {db::TextValue(name_)});
  if (!added.ok()) return added.status();
  auto taken = engine_.executor().Exec(kTakeLease, {db::TextValue(holder_), static_cast<int64_t>(ttl_.count()),
                                                    db::TextValue(name_), db::TextValue(holder_)});
  if (!taken.ok()) return taken.status();
  // Whether the update changed the row depends on the connection's flags:
  // read back who holds it.
  return Held();
}

Result<bool> RunLease::Renew() {
  auto renewed = engine_.executor().Exec(
      kRenewLease, {static_cast<int64_t>(ttl_.count()), db::TextValue(name_), db::TextValue(holder_)});
  if (!renewed.ok()) return renewed.status();
  return Held();
}

// Succeeds also when no row matched, so giving back a lease already lost is not an error.
Status RunLease::GiveBack() {
  auto r = engine_.executor().Exec(kGiveBackLease, {db::TextValue(name_), db::TextValue(holder_)});
  return r.ok() ? Status::OK() : r.status();
}

std::string ProcessHolder() {
  char host[256] = {0};
  // One byte less than the buffer is offered, so the name stays terminated even when cut short. On
  // failure the host part is empty and the process id and random part remain.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device random;
  char tail[16];
  std::snprintf(tail, sizeof tail, "%08x", random());
  return std::string(host) + ":" + std::to_string(getpid()) + ":" + tail;
}

PushSchedule::PushSchedule(Link link, db::Engine& engine, std::string holder)
    : link_(std::move(link)), engine_(engine), lease_(engine, kPushLease, std::move(holder), LeaseTtl(link_)) {
  // The address of this object's own flag goes into its own copy of the link, so the caller's link
  // is unaffected.
  link_.limits.cancel = &stopping_;
}

// The scheduler's job uses this object, so it has to be stopped before the members go.
PushSchedule::~PushSchedule() { Stop(); }

// The result says whether a push ran, not whether it succeeded: a run with failures returns true
// and is counted in platform_runs_failed. An error on taking the lease also returns false.
bool PushSchedule::RunOnce() {
  auto taken = lease_.Take();
  // On a cluster two instances taking the lease at the same moment conflict
  // (the loser's update is rolled back as a deadlock): the other one has it.
  if (!taken.ok() && db::ErrorNumber(taken.status().message()) == 1213) taken = false;
  if (!taken.ok()) {
    log::Error("PostTmrData skipped: the lease could not be taken:", taken.status().message());
    Ops().platform_runs_failed.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!*taken) {
    log::Info("PostTmrData skipped: another instance is pushing");
    Ops().platform_runs_skipped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Ops().platform_runs_started.fetch_add(1, std::memory_order_relaxed);
  Push push{link_, engine_, [this] {
              // Checked first so that a stop needs no database call. A renewal that fails with an
              // error ends the push just like a lost lease, as ownership can no longer be
              // confirmed.
              if (stopping_.load()) return false;
              auto still = lease_.Renew();
              if (still.ok() && *still) return true;
              log::Error("PostTmrData stopped: the lease was lost",
                         still.ok() ? std::string() : still.status().message());
              return false;
            }};
  bool ok = PostTmrData(push);
  // Also reached after a failed or interrupted push. If it fails, the lease blocks other instances
  // until it expires.
  if (Status s = lease_.GiveBack(); !s.ok()) {
    log::Error("PostTmrData: the lease could not be given back:", s.message());
    ok = false;
  }
  if (!ok) Ops().platform_runs_failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// On a refused expression scheduler_ stays null, which Stop allows for.
Status PushSchedule::Start(const std::string& cron) {
  auto schedule = CronSchedule::Parse(cron);
  if (!schedule.ok()) {
    const std::string line = "cron4 err " + schedule.status().message() + "\n";
    std::fputs(line.c_str(), stderr);
    return schedule.status();
  }
  scheduler_ = std::make_unique<Scheduler>(
      [s = *schedule](Scheduler::Clock::time_point after) { return s.Next(after); }, [this] { RunOnce(); },
      [] {
        log::Info("PostTmrData skipped: the previous run is still going");
        Ops().platform_runs_skipped.fetch_add(1, std::memory_order_relaxed);
      });
  return scheduler_->Start();
}

void PushSchedule::Stop() {
  // The flag must be set before the scheduler is stopped, because that call waits for the running
  // job; in the other order it would wait for the whole push. It is not reset, so a later RunOnce
  // sends nothing.
  stopping_.store(true);
  if (scheduler_) scheduler_->Stop();
}

std::unique_ptr<PushSchedule> CronGRFD(const Link& link, db::Engine& engine) {
  if (!link.enabled) return nullptr;
  ProcessLog("Starting CronWXwork...");
  auto schedule = std::make_unique<PushSchedule>(link, engine);
  // A failed start is reported, but the object is still returned, so a non-null result does not
  // prove that anything is scheduled.
  if (Status s = schedule->Start(); !s.ok()) {
    PrintLine("CronTest pnic err" + s.message() + " ");
    log::Error("panic recover err ", s.message());
  }
  return schedule;
}

}  // namespace rd::platform
