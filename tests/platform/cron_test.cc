// Cron expressions: what Parse refuses, and the local times Next walks
// through, across daylight-saving changes too.
#include "platform/cron.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rd::platform {
namespace {

using std::chrono::system_clock;
using TimePoint = system_clock::time_point;

// Sets the process's time zone for one test and puts the old one back.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<std::string> saved_;
};

constexpr const char* kBerlinFile = "/usr/share/zoneinfo/Europe/Berlin";

// "YYYY-MM-DD HH:MM[:SS]" read as a UTC time, by calendar arithmetic alone.
TimePoint Utc(const char* text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int n = std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  EXPECT_GE(n, 5) << text;
  const std::chrono::sys_days day{std::chrono::year{y} / mo / d};
  return TimePoint(day) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s);
}

std::string Show(std::optional<TimePoint> t) {
  if (!t) return "none";
  const std::time_t tt = system_clock::to_time_t(*t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The times Next gives one after another from `start`, up to `count` of
// them, stopping at the first nullopt.
std::vector<std::string> Walk(const CronSchedule& s, TimePoint start, std::size_t count) {
  std::vector<std::string> out;
  std::optional<TimePoint> t = start;
  while (out.size() < count) {
    t = s.Next(*t);
    out.push_back(Show(t));
    if (!t) break;
  }
  return out;
}

CronSchedule MustParse(const char* expr) {
  auto s = CronSchedule::Parse(expr);
  EXPECT_TRUE(s.ok()) << expr << ": " << s.status().message();
  return s.ok() ? *s : *CronSchedule::Parse("* * * * *");
}

// ---- parsing ----------------------------------------------------------------

TEST(CronParse, RefusesWithTheFieldAndTheTextAtFault) {
  struct Case {
    const char* expr;
    const char* field;    // must appear in the message ("" for none)
    const char* culprit;  // must appear in the message
  };
  const Case cases[] = {
      // field count
      {"", "", "0 fields"},
      {"   ", "", "0 fields"},
      {"* * * *", "", "4 fields"},
      {"* * * * * *", "", "6 fields"},
      // ranges
      {"60 * * * *", "minute", "60"},
      {"* 24 * * *", "hour", "24"},
      {"* * 0 * *", "day-of-month", "0"},
      {"* * 32 * *", "day-of-month", "32"},
      {"* * * 0 *", "month", "0"},
      {"* * * 13 *", "month", "13"},
      {"* * * * 8", "day-of-week", "8"},
      {"0-60 * * * *", "minute", "60"},
      {"5-1 * * * *", "minute", "5-1"},
      {"* * * DEC-JAN *", "month", "DEC-JAN"},
      {"* * * * sat-sun", "day-of-week", "sat-sun"},
      // steps
      {"*/0 * * * *", "minute", "*/0"},
      {"0/0 * * * *", "minute", "0/0"},
      {"*/ * * * *", "minute", "*/"},
      {"*/x * * * *", "minute", "x"},
      {"*/-1 * * * *", "minute", "-1"},
      // items and lists
      {"1,,2 * * * *", "minute", "1,,2"},
      {"1, * * * *", "minute", "1,"},
      {",1 * * * *", "minute", ",1"},
      {"-1 * * * *", "minute", "-1"},
      {"1- * * * *", "minute", "1-"},
      {"1-2-3 * * * *", "minute", "-3"},
      {"*-5 * * * *", "minute", "*-5"},
      {"** * * * *", "minute", "**"},
      {"5x * * * *", "minute", "x"},
      {"* 1/2/3 * * *", "hour", "/3"},
      {"? * * * *", "minute", "?"},
      {"* * * ? *", "month", "?"},
      // names
      {"JAN * * * *", "minute", "JAN"},
      {"* * * FOO *", "month", "FOO"},
      {"* * * * MONDAY", "day-of-week", "MONDAY"},
      {"* * * JAN1 *", "month", "1"},
      {"* * * * MON/", "day-of-week", "MON/"},
      // numbers too long to read
      {"99999999999 * * * *", "minute", "99999999999"},
      {"*/100000000000000000000 * * * *", "minute", "100000000000000000000"},
  };
  for (const Case& c : cases) {
    auto s = CronSchedule::Parse(c.expr);
    ASSERT_FALSE(s.ok()) << "accepted \"" << c.expr << "\"";
    const std::string& msg = s.status().message();
    EXPECT_NE(msg.find(c.field), std::string::npos) << c.expr << " -> " << msg;
    EXPECT_NE(msg.find(c.culprit), std::string::npos) << c.expr << " -> " << msg;
  }
}

TEST(CronParse, BoundsTheLength) {
  std::string at_limit = "* * * * *";
  at_limit.resize(kMaxCronBytes, ' ');
  EXPECT_TRUE(CronSchedule::Parse(at_limit).ok());
  at_limit.push_back(' ');
  auto over = CronSchedule::Parse(at_limit);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.status().message().find(std::to_string(kMaxCronBytes)), std::string::npos);
}

// ---- Next, in a zone without daylight saving ----------------------------------

struct NextCase {
  const char* expr;
  const char* start;
  std::vector<std::string> want;  // "none" for nullopt
};

void PrintTo(const NextCase& c, std::ostream* os) { *os << "\"" << c.expr << "\" from " << c.start; }

class CronNext : public ::testing::TestWithParam<NextCase> {};

TEST_P(CronNext, GivesTheMatchingMinutesInOrder) {
  Zone zone("UTC0");
  const NextCase& c = GetParam();
  CronSchedule s = MustParse(c.expr);
  EXPECT_EQ(Walk(s, Utc(c.start), c.want.size()), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, CronNext,
    ::testing::Values(
        // "n/step" runs to the field's end; strictly after the start
        NextCase{"0/55 * * * *",
                 "2026-01-05 10:54",
                 {"2026-01-05 10:55:00", "2026-01-05 11:00:00", "2026-01-05 11:55:00"}},
        NextCase{"*/15 * * * *", "2026-01-05 10:15", {"2026-01-05 10:30:00", "2026-01-05 10:45:00"}},
        NextCase{"*/15 * * * *", "2026-01-05 10:14:59", {"2026-01-05 10:15:00"}},
        NextCase{"* * * * *", "2025-12-31 23:59:30", {"2026-01-01 00:00:00", "2026-01-01 00:01:00"}},
        // ranges, lists, stepped ranges
        NextCase{
            "10-12 8 * * *",
            "2026-01-05 09:00",
            {"2026-01-06 08:10:00", "2026-01-06 08:11:00", "2026-01-06 08:12:00", "2026-01-07 08:10:00"}},
        NextCase{"5,35 1,13 * * *",
                 "2026-01-05 02:00",
                 {"2026-01-05 13:05:00", "2026-01-05 13:35:00", "2026-01-06 01:05:00"}},
        NextCase{"0 9-17/4 * * *",
                 "2026-01-05 09:00",
                 {"2026-01-05 13:00:00", "2026-01-05 17:00:00", "2026-01-06 09:00:00"}},
        NextCase{"0 0 1 */5 *",
                 "2026-01-05 00:00",
                 {"2026-06-01 00:00:00", "2026-11-01 00:00:00", "2027-01-01 00:00:00"}},
        // names, any case; Sunday as 0, 7 and SUN; a range up to 7
        NextCase{"0 12 * jan-feb,DEC mon",
                 "2026-02-20 00:00",
                 {"2026-02-23 12:00:00", "2026-12-07 12:00:00", "2026-12-14 12:00:00"}},
        NextCase{"0 0 * * 7", "2026-01-01 00:00", {"2026-01-04 00:00:00", "2026-01-11 00:00:00"}},
        NextCase{"0 0 * * Sun", "2026-01-01 00:00", {"2026-01-04 00:00:00"}},
        NextCase{"0 0 * * 0", "2026-01-01 00:00", {"2026-01-04 00:00:00"}},
        NextCase{
            "0 0 * * 5-7",
            "2026-01-01 00:00",
            {"2026-01-02 00:00:00", "2026-01-03 00:00:00", "2026-01-04 00:00:00", "2026-01-09 00:00:00"}},
        NextCase{"0 0 * * 1/6", "2026-01-01 00:00", {"2026-01-04 00:00:00", "2026-01-05 00:00:00"}},
        // both day fields restricted: either matches (13th, or a Friday)
        NextCase{"0 0 13 * 5",
                 "2026-04-08 00:00",
                 {"2026-04-10 00:00:00", "2026-04-13 00:00:00", "2026-04-17 00:00:00"}},
        // one day field starts with "*" or "?": both must match
        NextCase{"0 0 13 * */2",
                 "2026-01-14 00:00",
                 {"2026-06-13 00:00:00", "2026-08-13 00:00:00", "2026-09-13 00:00:00"}},
        NextCase{"0 0 ? * 1", "2026-01-01 00:00", {"2026-01-05 00:00:00", "2026-01-12 00:00:00"}},
        NextCase{"0 0 13 * ?", "2026-01-01 00:00", {"2026-01-13 00:00:00", "2026-02-13 00:00:00"}},
        // month lengths and leap years (2100 is not one)
        NextCase{"0 0 31 * *",
                 "2026-04-01 00:00",
                 {"2026-05-31 00:00:00", "2026-07-31 00:00:00", "2026-08-31 00:00:00"}},
        NextCase{"0 0 29 2 *", "2025-03-01 00:00", {"2028-02-29 00:00:00", "2032-02-29 00:00:00"}},
        NextCase{"0 0 29 2 *", "2096-03-01 00:00", {"none"}},
        // never within five years
        NextCase{"0 0 30 2 *", "2026-01-01 00:00", {"none"}},
        NextCase{"* * 31 4,6,9,11 *", "2026-01-01 00:00", {"none"}},
        // blanks around and between fields
        NextCase{"\t 30  4 * *\t* ", "2026-01-05 00:00", {"2026-01-05 04:30:00"}}));

TEST(CronNextZone, UsesLocalWallClockTime) {
  // Half an hour off the hour, east of UTC: local 00:00 Monday is 18:30 UTC Sunday.
  Zone zone("<+0530>-5:30");
  EXPECT_EQ(Walk(MustParse("30 9 * * *"), Utc("2026-01-05 00:00"), 2),
            (std::vector<std::string>{"2026-01-05 04:00:00", "2026-01-06 04:00:00"}));
  EXPECT_EQ(Walk(MustParse("0 0 * * mon"), Utc("2026-01-01 00:00"), 2),
            (std::vector<std::string>{"2026-01-04 18:30:00", "2026-01-11 18:30:00"}));
}

// ---- daylight saving --------------------------------------------------------

// Berlin is UTC+1 in winter and UTC+2 in summer; in 2026 the clocks go
// forward on 29 March and back on 25 October, both at 01:00 UTC.
TEST(CronNextZone, BerlinSpringForwardSkipsTheMissingHour) {
  if (access(kBerlinFile, R_OK) != 0) GTEST_SKIP() << kBerlinFile << " is missing";
  Zone zone("Europe/Berlin");
  // Local 02:30 does not happen on the 29th: the next is 02:30 CEST on the 30th.
  EXPECT_EQ(Walk(MustParse("30 2 * * *"), Utc("2026-03-28 22:00"), 2),
            (std::vector<std::string>{"2026-03-30 00:30:00", "2026-03-31 00:30:00"}));
  // Local 01:55 CET, then 03:00 CEST five real minutes later.
  EXPECT_EQ(Walk(MustParse("0/55 * * * *"), Utc("2026-03-29 00:50"), 4),
            (std::vector<std::string>{"2026-03-29 00:55:00", "2026-03-29 01:00:00", "2026-03-29 01:55:00",
                                      "2026-03-29 02:00:00"}));
}

TEST(CronNextZone, BerlinFallBackRepeatsTheHour) {
  if (access(kBerlinFile, R_OK) != 0) GTEST_SKIP() << kBerlinFile << " is missing";
  Zone zone("Europe/Berlin");
  // Local 01:55 CEST, 02:00 and 02:55 CEST, 02:00 and 02:55 CET, 03:00 CET.
  EXPECT_EQ(Walk(MustParse("0/55 * * * *"), Utc("2026-10-24 23:50"), 6),
            (std::vector<std::string>{"2026-10-24 23:55:00", "2026-10-25 00:00:00", "2026-10-25 00:55:00",
                                      "2026-10-25 01:00:00", "2026-10-25 01:55:00", "2026-10-25 02:00:00"}));
  // A daily 02:30 happens twice that night, an hour apart.
  EXPECT_EQ(Walk(MustParse("30 2 * * *"), Utc("2026-10-24 12:00"), 3),
            (std::vector<std::string>{"2026-10-25 00:30:00", "2026-10-25 01:30:00", "2026-10-26 01:30:00"}));
}

// A made-up zone whose clocks move by half an hour: UTC+1, and UTC+1:30
// from the last Sunday of March at 02:00 local (01:00 UTC; 02:00-03:29 is
// skipped) to the last Sunday of October at 03:00 local (01:30 UTC; 02:30-
// 02:59 repeats).
constexpr const char* kHalfHourZone = "XST-1XDT-1:30,M3.5.0/2,M10.5.0/3";

TEST(CronNextZone, HalfHourShiftsInMidHour) {
  Zone zone(kHalfHourZone);
  // 02:15 comes once (in summer time), 02:45 twice.
  EXPECT_EQ(Walk(MustParse("15,45 2 * * *"), Utc("2026-10-24 12:00"), 4),
            (std::vector<std::string>{"2026-10-25 00:45:00", "2026-10-25 01:15:00", "2026-10-25 01:45:00",
                                      "2026-10-26 01:15:00"}));
  // Local 01:59 standard, then 03:30 summer one real minute later.
  EXPECT_EQ(Walk(MustParse("*/30 * * * *"), Utc("2026-03-29 00:20"), 3),
            (std::vector<std::string>{"2026-03-29 00:30:00", "2026-03-29 01:00:00", "2026-03-29 01:30:00"}));
}

// Next against a plain minute-by-minute walk of real time through a whole
// day around each change, for expressions that stress minute, hour and day
// skipping.
TEST(CronNextZone, AgreesWithAMinuteByMinuteWalkAcrossChanges) {
  struct Case {
    const char* expr;
    std::function<bool(const std::tm&)> matches;
  };
  const Case cases[] = {
      {"0/55 * * * *", [](const std::tm& t) { return t.tm_min == 0 || t.tm_min == 55; }},
      {"*/7 1-3 * * *",
       [](const std::tm& t) { return t.tm_min % 7 == 0 && t.tm_hour >= 1 && t.tm_hour <= 3; }},
      {"15,45 2 * * *",
       [](const std::tm& t) { return (t.tm_min == 15 || t.tm_min == 45) && t.tm_hour == 2; }},
      {"59 23 * * *", [](const std::tm& t) { return t.tm_min == 59 && t.tm_hour == 23; }},
      {"30 3 * * sun", [](const std::tm& t) { return t.tm_min == 30 && t.tm_hour == 3 && t.tm_wday == 0; }},
  };
  struct Window {
    const char* zone;
    const char* from;  // UTC; the walk covers two days
  };
  std::vector<Window> windows = {{kHalfHourZone, "2026-03-28 12:00"}, {kHalfHourZone, "2026-10-24 12:00"}};
  if (access(kBerlinFile, R_OK) == 0) {
    windows.push_back({"Europe/Berlin", "2026-03-28 12:00"});
    windows.push_back({"Europe/Berlin", "2026-10-24 12:00"});
  }
  for (const Window& w : windows) {
    Zone zone(w.zone);
    const TimePoint from = Utc(w.from);
    const TimePoint to = from + std::chrono::hours(48);
    for (const Case& c : cases) {
      std::vector<std::string> want;
      for (TimePoint t = from + std::chrono::minutes(1); t <= to; t += std::chrono::minutes(1)) {
        const std::time_t tt = system_clock::to_time_t(t);
        std::tm local{};
        localtime_r(&tt, &local);
        if (c.matches(local)) want.push_back(Show(t));
      }
      std::vector<std::string> got;
      CronSchedule s = MustParse(c.expr);
      for (std::optional<TimePoint> t = s.Next(from); t && *t <= to; t = s.Next(*t)) got.push_back(Show(t));
      EXPECT_EQ(got, want) << w.zone << " from " << w.from << ": " << c.expr;
    }
  }
}

}  // namespace
}  // namespace rd::platform
