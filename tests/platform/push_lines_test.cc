// The pushed records: line conversions and the exact JSON text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/push.h"

namespace rd::platform {
namespace {

// Every column is declared VARCHAR, even one holding int64_t values, so the declared type tells
// nothing about a cell. Each row must list its values in the order of names.
db::ResultSet Rows(const std::vector<std::string>& names, std::vector<std::vector<db::Value>> rows) {
  db::ResultSet rs;
  for (const auto& n : names) rs.columns.push_back({n, "VARCHAR"});
  rs.rows = std::move(rows);
  return rs;
}

TEST(PushLines, FeedingLineConversions) {
  const db::ResultSet rs =
      Rows({"id", "expWeight", "actualWeight", "penId", "cowCount", "sort", "dName"},
           {{db::TextValue("1"), db::Null{}, db::TextValue("-3.50"), db::Null{}, db::TextValue("120"), int64_t{2},
             db::TextValue("")},
            {db::TextValue("1"), db::TextValue("2880.00"), db::TextValue("2890.25"), db::TextValue("P1"), db::Null{},
             int64_t{1}, db::TextValue("")},
            {db::TextValue("1"), db::TextValue("n/a"), db::Null{}, db::TextValue("P2"), db::Null{}, int64_t{3},
             db::TextValue("")}});
  const nlohmann::json first = LineObject(rs, 0, kFeedingLine);
  EXPECT_EQ(first["expWeight"], 0) << "NULL weight";
  EXPECT_EQ(first["actualWeight"], 0) << "negative weight";
  EXPECT_TRUE(first["penId"].is_null()) << "a pen the platform does not know";
  EXPECT_EQ(first["cowCount"], "120") << "sent as text";
  EXPECT_EQ(first["sort"], "2") << "integer columns are sent as their text";
  EXPECT_TRUE(first["ftName"].is_null()) << "a column the selection lacks";
  // One member per entry of kFeedingLine: a column missing from the result set, such as ftName,
  // yields null and does not shrink the object.
  EXPECT_EQ(first.size(), kFeedingLine.size());
  const nlohmann::json second = LineObject(rs, 1, kFeedingLine);
  // The JSON library compares integers and floating-point numbers by value, so this holds
  // whichever of the two "2880.00" became.
  EXPECT_EQ(second["expWeight"], 2880);
  EXPECT_EQ(second["actualWeight"], 2890.25);
  EXPECT_EQ(LineObject(rs, 2, kFeedingLine)["expWeight"], 0) << "a text that is no number";

  // The same kind of input gave 0 under kFeedingLine, where "-3.50" was cleared, so the treatment
  // of negatives depends on the line table passed in.
  const db::ResultSet mixing = Rows({"expWeight", "actualWeight"}, {{db::TextValue("-2.00"), db::TextValue("-1")}});
  EXPECT_EQ(LineObject(mixing, 0, kMixingLine)["actualWeight"], -1) << "mixing weights keep their sign";
}

TEST(PushLines, RecordTextIsCompactSortedAndEscaped) {
  nlohmann::json lines = nlohmann::json::array();
  lines.push_back({{"tName", "<TMR&1>"}, {"expWeight", 12.5}, {"actualWeight", 100.0}});
  const std::string text = PushedRecord("1765843211", db::TextValue("泌乳车次1"), lines);
  EXPECT_EQ(text,
            R"({"data":[{"actualWeight":100,"expWeight":12.5,"tName":"\u003cTMR\u00261\u003e"}],)"
            R"("farmId":4090,"id":"1765843211","projName":"泌乳车次1"})");
  // A NULL name is written as null and not as an empty string, and no lines still give an empty
  // array.
  EXPECT_EQ(PushedRecord("7", db::Null{}, nlohmann::json::array()), R"({"data":[],"farmId":4090,"id":"7","projName":null})");
}

}  // namespace
}  // namespace rd::platform
