// Equipment upkeep over HTTP against the real database: the month calendar,
// master-detail reads and the daily-record writes with their transaction.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/fixture.h"
#include "xlsx/reader.h"

namespace rd::api {
namespace {

using nlohmann::json;

// Tests seed or change rows directly through db_, call a route, and then check either the answer
// or the stored rows. March2021 supplies the plans for the calendar and master-detail tests, and
// One reads back single values after the daily-record writes. The write test builds on its own
// earlier steps: it breaks catalogue statements as it goes, so its blocks cannot be reordered
// freely.
class Upkeep : public test::ApiFixture {
 protected:
  // Plan 101 belongs to equipment 1 in March and plan 102 to equipment 2 in April, so a filter by
  // month has something to leave out.
  void March2021() {
    db_->Exec("INSERT INTO seviceplan (id, eqId, month, upkeepName) VALUES (101, 1, '2021-03', 'Oil change'), "
              "(102, 2, '2021-04', 'Grease')");
    // Rows 1001 and 1004 share a day to show which one wins, 1005 writes its date without leading
    // zeros, and 1006 hangs on the April plan.
    db_->Exec("INSERT INTO bigupkeep (id, seviceplanId, plantime, flowCompeleted, pushbackId) VALUES "
              "(1001, 101, '2021-03-05', '1', 678), (1002, 101, '2021-03-15', '2', 0), "
              "(1004, 101, '2021-03-05', '0', 9), (1005, 101, '2021-3-5', '0', 0), (1006, 102, '2021-04-02', '0', 0)");
  }
  // Queries given to this should select one column, since a JSON object's first member is the
  // first by name, not by position in the SELECT. A missing row gives "<no row>", which shows up
  // as a plain mismatch instead of an access to an empty array. The value must be a JSON string,
  // as get<std::string>() throws on other types.
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? "<no row>" : rows[0].begin().value().get<std::string>();
  }
};

TEST_F(Upkeep, CalendarDecoratesEquipmentRows) {
  March2021();
  json answer = Call("/authdata/GetUpkeepPlan", {{"name", "getUpkeepEquipment"}, {"month", "2021-03"}, {"parammaps", json::object()}});
  ASSERT_EQ(answer["msg"], "ok") << answer;
  const json& list = answer["data"]["list"];
  // All three pieces of equipment are listed, with or without a plan. For the first, day 5 holds
  // row 1004 and not 1001, and 1005 with '2021-3-5' does not replace it. The parts between the #
  // signs are plan name, plan id, a state, row id and pushbackId; the state is not the stored
  // flowCompeleted, as 0 gives 2 and 2 gives 1 here.
  ASSERT_EQ(list.size(), 3u) << answer;
  // The later row of a day replaces the earlier; a short plantime is skipped.
  EXPECT_EQ(list[0], json({{"id", 1}, {"eqName", "TMR 搅拌车 1"}, {"eqCode", "EQ-01"},
                           {"m5", "Oil change#101#2#1004#9"}, {"m15", "Oil change#101#1#1002#0"}}));
  // Three members are id, eqName and eqCode, so no day column was added.
  EXPECT_EQ(list[1].size(), 3u) << "no plan of that month: " << list[1];

  answer = Call("/authdata/GetUpkeepPlan", {{"name", "getUpkeepEquipment"}, {"parammaps", json::object()}});
  for (const json& row : answer["data"]["list"]) EXPECT_EQ(row.size(), 3u) << "without month no plan matches: " << row;

  // This statement selects no id, so there is nothing to match a plan's eqId with.
  AddSql("equipmentNames", "SELECT eqName FROM equipment ORDER BY id", "");
  answer = Call("/authdata/GetUpkeepPlan", {{"name", "equipmentNames"}, {"month", "2021-03"}});
  EXPECT_EQ(answer["data"]["list"][0], json({{"eqName", "TMR 搅拌车 1"}})) << "a row without id stays as it is";
  // An unknown statement is not reported as a failure here: msg stays "ok" and data is null.
  EXPECT_EQ(Call("/authdata/GetUpkeepPlan", {{"name", "nope"}}), json::parse(R"({"code":200,"data":null,"msg":"ok"})"));
  // With returntype "list" the answer is arranged by column, each name holding an array of its
  // values.
  EXPECT_EQ(Call("/authdata/GetUpkeepPlan", {{"name", "equipmentNames"}, {"returntype", "list"}})["data"]["lists"]["eqName"].size(), 3u);

  auto book = Post("/authdata/GetUpkeepPlan",
                   json{{"name", "getUpkeepEquipment"}, {"month", "2021-03"}, {"returntype", "xlsx"}, {"parammaps", json::object()}}.dump(),
                   {{"token", AdminToken()}});
  ASSERT_EQ(book.Header("Content-Disposition"), "attachment; filename=Workbook.xlsx");
  auto sheet = xlsx::ReadSheet(book.body, "Sheet1", 100);
  ASSERT_TRUE(sheet.ok()) << sheet.status().message();
  // One header row and the three pieces of equipment.
  ASSERT_EQ(sheet->size(), 4u);
  EXPECT_EQ((*sheet)[0].size(), 3u) << "the plain workbook has no day columns";
  EXPECT_EQ((*sheet)[1][1], "TMR 搅拌车 1");
}

// The statement in "name" gives the master rows, and the one in "name1" runs for each of them with
// its result placed in arrList.
TEST_F(Upkeep, MasterRowsCarryTheirDetailRows) {
  March2021();
  json answer = Call("/authdata/GetArrList", {{"name", "getUpkeepPlans"}, {"name1", "getUpkeepDates"},
                                              {"parammaps", {{"month", "2021-03"}}}});
  ASSERT_EQ(answer["msg"], "ok") << answer;
  ASSERT_EQ(answer["data"]["list"].size(), 1u) << answer;
  const json& dates = answer["data"]["list"][0]["arrList"];
  // Rows 1001, 1002, 1004 and 1005 belong to plan 101. The short date of 1005 matters only to the
  // calendar, so the row is present here.
  ASSERT_EQ(dates.size(), 4u) << answer;
  EXPECT_EQ(dates[0], json({{"id", "1001"}, {"plantime", "2021-03-05"}, {"flowCompeleted", "1"}, {"pushbackId", "678"}}))
      << "detail rows hold every column as text";

  // The entry "eqId" reads the master's column eqid.
  AddSql("plansOfEquipment", "SELECT id, month FROM seviceplan WHERE eqId = ? AND month < '2026' ORDER BY id", " eqId ");
  // The blanks around the entry and its different letter case must not stop the match; the master
  // row supplies equipment 1, whose plan is 101.
  answer = Call("/authdata/GetArrList", {{"name", "getUpkeepPlans"}, {"name1", "plansOfEquipment"},
                                         {"parammaps", {{"month", "2021-03"}}}});
  EXPECT_EQ(answer["data"]["list"][0]["arrList"], json::parse(R"([{"id":"101","month":"2021-03"}])"));
  answer = Call("/authdata/GetArrList", {{"name", "getUpkeepPlans"}, {"name1", "unknown"},
                                         {"parammaps", {{"month", "2021-03"}}}});
  // An unknown detail statement leaves the master row in place with a null arrList.
  EXPECT_TRUE(answer["data"]["list"][0]["arrList"].is_null());
  answer = Call("/authdata/GetArrList", {{"name", "getUpkeepPlans"}, {"name1", "getUpkeepDates"},
                                         {"parammaps", {{"month", "2021-04"}}}});
  // Only row 1006 belongs to the April plan.
  EXPECT_EQ(answer["data"]["list"][0]["arrList"].size(), 1u);

  // The daily records' read takes its page size from plancount.
  const json day = {{"name", "getRJSBPlans"}, {"name1", "getRJSBLines"}, {"pagecount", 1}, {"parammaps", {{"mydate", One("SELECT CAST(CURDATE() AS CHAR)")}}}};
  answer = Call("/authdata/GetRJSBData", day);
  ASSERT_EQ(answer["data"]["list"].size(), 2u) << "pagecount does not page: " << answer;
  // Without plancount the answer carries no paging members such as pageNum.
  EXPECT_FALSE(answer["data"].contains("pageNum"));
  EXPECT_EQ(answer["data"]["list"][0]["arrList"].size(), 3u);
  json paged = day;
  // The same request with plancount 1 is cut to one master row, where pagecount 1 above left both.
  paged["plancount"] = 1;
  EXPECT_EQ(Call("/authdata/GetRJSBData", paged)["data"]["list"].size(), 1u);
}

TEST_F(Upkeep, DailyRecordStepsCommitTogetherOrNotAtAll) {
  // The record also names a user of its own, which must not replace the token's user when the
  // steps pick the farm.
  const json record = {{"id", 1}, {"fname", "玉米青贮"}, {"actualweight", 3005}, {"barname", "泌乳一圈"},
                       {"deliveredweight", "2877.5"}, {"jwt_username", "somebody else"}};
  json answer = Call("/authdata/PostRJSBData", {{"parammaps", record}});
  EXPECT_EQ(answer, json::parse(R"({"code":200,"data":"ok","msg":"ok"})"));
  EXPECT_EQ(One("SELECT CONCAT(iscompleted, ' ', lweight) FROM downloadedplan WHERE id = 1"), "1 4799.00")
      << "steps 1 and 3 ran, for the caller's own farm";
  EXPECT_EQ(One("SELECT ActualWeightMinus FROM downloadplandtl1 WHERE PID = 1 AND Fname = '玉米青贮'"), "3005.00");
  EXPECT_EQ(One("SELECT ActualWeightMinus FROM downloadplandtl2 WHERE PID = 1 AND fname = '泌乳一圈'"), "2877.50");

  // The record is sent without its "parammaps" wrapper, which this route answers with its parse
  // error text.
  EXPECT_EQ(Call("/authdata/PostRJSBData", record)["data"], "参数解析失败");

  // A failing third step leaves nothing of the first two.
  db_->Exec("UPDATE apisql SET sqlstr = 'UPDATE no_such_table SET x = 1' WHERE sqlname = 'updated1execYJ'");
  // A different plan is used because plan 1 was already completed above and could not show that
  // nothing was written.
  json second = record;
  second["id"] = 2;
  second["actualweight"] = 650;
  answer = Call("/authdata/PostRJSBData", {{"parammaps", second}});
  EXPECT_EQ(answer["msg"], "fail") << answer;
  EXPECT_EQ(One("SELECT iscompleted FROM downloadedplan WHERE id = 2"), "0");
  // Still the earlier 604.00 and not the 650 just sent, so the second step's write was undone
  // along with the first's.
  EXPECT_EQ(One("SELECT ActualWeightMinus FROM downloadplandtl1 WHERE PID = 2"), "604.00");

  // A batch: the element before one without "parammaps" stays written.
  second["intime"] = "2026-12-01 07:30:00";
  // The batch route succeeds for this element although updated1execYJ is still broken, so it does
  // not depend on that statement. The second element lacks "parammaps" and stops the batch without
  // undoing the first.
  answer = Call("/authdata/PostRJSBDatas", json::array({{{"parammaps", second}}, {{"nothing", 1}}}));
  EXPECT_EQ(answer["data"], "参数解析失败") << answer;
  EXPECT_EQ(One("SELECT CONCAT(iscompleted, ' ', lweight) FROM downloadedplan WHERE id = 2"), "1 650.00");
  EXPECT_EQ(One("SELECT CAST(intime AS CHAR) FROM downloadplandtl1 WHERE PID = 2"), "2026-12-01 07:30:00");

  // A copy of the whole table, so that any write by the next two calls would show.
  const std::string before = Rows("SELECT * FROM downloadedplan ORDER BY id").dump();
  // An empty batch counts as success and writes nothing.
  EXPECT_EQ(Call("/authdata/PostRJSBDatas", json::array())["data"], "ok");
  EXPECT_EQ(Call("/authdata/PostRJSBDatas", {{"parammaps", record}})["data"], "参数解析失败") << "not an array";
  EXPECT_EQ(Rows("SELECT * FROM downloadedplan ORDER BY id").dump(), before);

  // A fixed statement missing from the catalogue fails its step.
  db_->Exec("DELETE FROM apisql WHERE sqlname = 'updated2YJV2'");
  answer = Call("/authdata/PostRJSBDatas", json::array({{{"parammaps", second}}}));
  // The element is well formed and was accepted before, so the failure comes from the deleted
  // statement.
  EXPECT_EQ(answer["msg"], "fail") << answer;
}

}  // namespace
}  // namespace rd::api
