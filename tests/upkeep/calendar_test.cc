// The upkeep calendar's day members, states and text rows.
#include <gtest/gtest.h>

#include "upkeep/calendar.h"

namespace rd::upkeep {
namespace {

// Flows "2" and "3" count as done even five days after the planned date. The other flows tested
// depend on the date, and a plan for today itself is still open.
TEST(UpkeepCalendar, StateAgainstToday) {
  struct Case {
    const char* flow;
    const char* plantime;
    const char* today;
    char state;
  } cases[] = {
      {"1", "2021-03-05", "2021-03-10", kOverdue}, {"1", "2021-03-05", "2021-03-01", kOpen},
      {"1", "2021-03-05", "2021-03-05", kOpen},    {"2", "2021-03-05", "2021-03-10", kDone},
      {"3", "2021-03-05", "2021-03-10", kDone},    {"", "2021-03-05", "2021-03-10", kOverdue},
      {"10", "2021-03-05", "2021-03-10", kOverdue},  // texts compare byte-wise: "10" < "2"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpkeepState(c.flow, c.plantime, c.today), c.state) << c.flow << " " << c.plantime << " " << c.today;
  }
}

// The day is read from index 8 and loses its leading zero: "2021-03-05" gives "05", then "m5". In
// "2021-3-15" index 8 is already the final "5", hence "m5" and not "m15".
TEST(UpkeepCalendar, DayMemberAndValue) {
  EXPECT_EQ(DayMember("2021-03-05"), "m5");
  EXPECT_EQ(DayMember("2021-03-15"), "m15");
  EXPECT_EQ(DayMember("2021-03-30"), "m30");
  EXPECT_EQ(DayMember("2021-3-5"), std::nullopt) << "shorter than 9 characters";
  EXPECT_EQ(DayMember("2021-3-15"), "m5") << "the 9th character on, as the rule reads";
  EXPECT_EQ(DayValue("Oil change", "12", kOpen, "345", "678"), "Oil change#12#0#345#678");
}

// One row with a value for each column, in column order, covers the conversions.
TEST(UpkeepCalendar, TextRowsHoldEveryColumnAsText) {
  db::ResultSet rs;
  rs.columns = {{"id", "BIGINT"}, {"w", "DOUBLE"}, {"big", "DOUBLE"}, {"note", "VARCHAR"}, {"at", "DATETIME"},
                {"d", "DECIMAL"}};
  rs.rows = {{int64_t{7}, 0.1, 1e21, db::Null{}, db::DateTime{2026, 12, 1, 6, 5, 0}, db::TextValue("2.50")}};
  const nlohmann::json row = TextRow(rs, 0);
  EXPECT_EQ(row["id"], "7");
  EXPECT_EQ(row["w"], "0.1");
  EXPECT_EQ(row["big"], "1000000000000000000000") << "no exponent";
  EXPECT_EQ(row["note"], "") << "NULL present as empty text";
  // Only the first 19 characters are compared, so whatever follows the seconds is left open.
  EXPECT_EQ(row["at"].get<std::string>().substr(0, 19), "2026-12-01T06:05:00");
  EXPECT_EQ(row["d"], "2.50");
  // The date changes from day to day, so only the length of a YYYY-MM-DD text is checked.
  EXPECT_EQ(LocalToday().size(), 10u);
}

}  // namespace
}  // namespace rd::upkeep
