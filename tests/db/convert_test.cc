/*
 * Checks how database values are rounded, turned from text into typed values by column type name,
 * and written out as text. The date cases depend on the process's time zone: each change of TZ is
 * followed by tzset before anything is formatted, and the zone is set to UTC again afterwards.
 */
#include "db/convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace rd::db {
namespace {

// 0.125 is exact in binary, so scaling by 100 gives a true tie at 12.5, which goes to 13; the
// negative twin goes to -13.
TEST(Convert, toFixedRoundsHalfAwayFromZero) {
  struct {
    double in;
    int places;
    double out;
  } cases[] = {
      {0.125, 2, 0.13}, {-0.125, 2, -0.13}, {1.005, 2, 1},  // 1.005*100 is just below 100.5
      {2.5, 0, 3},      {-2.5, 0, -3},      {12.3456, 3, 12.346},
      {0, 2, 0},        {1e300, 2, 1e300},  // beyond the integer range: unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(toFixed(c.in, c.places), c.out) << c.in << " @" << c.places;
}

// Text that is not wholly a number gives 0 for an integer type, so "12x" does not become 12. The
// largest unsigned value does not fit int64_t and stays text.
TEST(Convert, getValueByTypeName) {
  struct {
    const char* text;
    const char* type;
    Value out;
  } cases[] = {
      {"12.50", "DECIMAL", 12.5},
      {"3000000000", "BIGINT", int64_t{3000000000}},
      {"-7", "TINYINT", int64_t{-7}},
      {"abc", "INT", int64_t{0}},
      {"12x", "INT", int64_t{0}},
      {"0.125", "DOUBLE", 0.125},  // rounded to its own three decimals: unchanged
      {"2.675", "DECIMAL", 2.675},
      {"1.23456", "FLOAT", 1.23456},
      {"7", "DOUBLE", 7.0},
      {"true", "BOOL", true},
      {"T", "BOOL", true},
      {"yes", "BOOL", false},
      {"hello", "VARCHAR", TextValue("hello")},
      {"18446744073709551615", "UNSIGNED BIGINT", TextValue("18446744073709551615")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getValue(TextValue(c.text), c.type), c.out) << c.text << " as " << c.type;
  }
  // Values that did not arrive as text are kept.
  EXPECT_EQ(getValue(int64_t{5}, "VARCHAR"), Value(int64_t{5}));
  // NULL stays distinct from the 0 that unreadable text would give.
  EXPECT_EQ(getValue(Null{}, "INT"), Value(Null{}));
}

TEST(Convert, DateTimeForms) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  DateTime t{2021, 3, 4, 5, 6, 7, 0};
  EXPECT_EQ(Rfc3339(t), "2021-03-04T05:06:07+08:00");
  // Trailing zeros of the fraction are dropped: 250000000 ns prints as .25.
  t.nanos = 250000000;
  EXPECT_EQ(Rfc3339(t), "2021-03-04T05:06:07.25+08:00");
  EXPECT_EQ(CellText(t), "2021-03-04 05:06:07.25 +0800 CST");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(Rfc3339(DateTime{2021, 3, 4, 5, 6, 7, 1000}), "2021-03-04T05:06:07.000001Z");
  EXPECT_EQ(CellText(DateTime{2021, 3, 4, 5, 6, 7, 0}), "2021-03-04 05:06:07 +0000 UTC");
  // The zero date prints as the first day of year 1, not as year 0.
  EXPECT_EQ(Rfc3339(DateTime{.zero_date = true}), "0001-01-01T00:00:00Z");

  // Times on either side of a zone change, the day of the change included.
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // On 28 March the offset differs between 01:59:59 and 03:00:00, so the date alone cannot decide
  // it. The October rows stay clear of the hour from 02:00, which occurs twice that day.
  struct {
    DateTime t;
    const char* rfc3339;
    const char* cell;
  } changes[] = {
      {{2021, 3, 27, 12, 0, 0, 0}, "2021-03-27T12:00:00+01:00", "2021-03-27 12:00:00 +0100 CET"},
      {{2021, 3, 28, 1, 59, 59, 0}, "2021-03-28T01:59:59+01:00", "2021-03-28 01:59:59 +0100 CET"},
      {{2021, 3, 28, 3, 0, 0, 0}, "2021-03-28T03:00:00+02:00", "2021-03-28 03:00:00 +0200 CEST"},
      {{2021, 3, 28, 23, 59, 59, 0}, "2021-03-28T23:59:59+02:00", "2021-03-28 23:59:59 +0200 CEST"},
      {{2021, 3, 29, 0, 0, 0, 0}, "2021-03-29T00:00:00+02:00", "2021-03-29 00:00:00 +0200 CEST"},
      {{2021, 10, 31, 1, 0, 0, 0}, "2021-10-31T01:00:00+02:00", "2021-10-31 01:00:00 +0200 CEST"},
      {{2021, 10, 31, 4, 0, 0, 0}, "2021-10-31T04:00:00+01:00", "2021-10-31 04:00:00 +0100 CET"},
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reads remembered zones
    for (const auto& c : changes) {
      EXPECT_EQ(Rfc3339(c.t), c.rfc3339) << "pass " << pass;
      EXPECT_EQ(CellText(c.t), c.cell) << "pass " << pass;
    }
  }
  ::setenv("TZ", "America/St_Johns", 1);  // west of UTC, with half hours
  ::tzset();
  // The half hour must carry the minus sign of the whole offset: -03:30.
  EXPECT_EQ(Rfc3339(DateTime{2021, 1, 2, 3, 4, 5, 120000000}), "2021-01-02T03:04:05.12-03:30");
  EXPECT_EQ(CellText(DateTime{2021, 1, 2, 3, 4, 5, 0}), "2021-01-02 03:04:05 -0330 NST");
  ::setenv("TZ", "UTC", 1);
  ::tzset();

  EXPECT_EQ(CellText(Null{}), "");
  EXPECT_EQ(CellText(int64_t{-42}), "-42");
  // A double of this size is already written with an exponent, keeping all its digits.
  EXPECT_EQ(CellText(1234567.5), "1.2345675e+06");
  EXPECT_EQ(CellText(true), "true");
}

}  // namespace
}  // namespace rd::db
