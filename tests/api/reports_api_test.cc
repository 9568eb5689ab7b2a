// The feeding analysis reports over HTTP against the real database: one
// request per routine over the demo statements, and the dispatcher's rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/fixture.h"

namespace rd::api {
namespace {

using nlohmann::json;

// Report posts a routine's name with its parameters to the one report route and returns the whole
// answer, so the checks step through the outer "data" before they reach the report's own "list".
class Reports : public test::ApiFixture {
 protected:
  // Parameters default to an empty object, not null, so a routine that needs none is asked for by
  // name alone.
  json Report(const std::string& name, json parammaps = json::object()) {
    return Call("/authdata/GetReportform", {{"name", name}, {"parammaps", std::move(parammaps)}});
  }
};

TEST_F(Reports, EveryRoutineAnswersItsDemoReport) {
  json accuracy = Report("getAccuracyByPen");
  // Fatal, because the checks below index deep into the answer and would add only noise, or throw,
  // on a failure text.
  ASSERT_EQ(accuracy["code"], 200) << accuracy;
  EXPECT_EQ(accuracy["data"]["list"]["data1"], json({"泌乳一圈", "泌乳二圈"}));
  EXPECT_EQ(accuracy["data"]["list"]["data2"], json({"2026-12-01", "2026-12-02", "2026-12-03"}));
  EXPECT_EQ(accuracy["data"]["list"]["data3"][0]["data"].size(), 3u);
  EXPECT_EQ(accuracy["data"]["code"], 0);
  EXPECT_EQ(accuracy["data"]["message"], "ok");
  EXPECT_EQ(accuracy["data"]["data"].size(), 6u);

  json v2 = Report("getFeedEffHL");
  EXPECT_EQ(v2["data"]["list"]["data1"], json({"2026-12-01", "2026-12-02", "2026-12-03"})) << v2;
  // JSON compares by type: the number 2 does not equal the text "2". The weights further down,
  // such as "420.00", are expected as text.
  EXPECT_EQ(v2["data"]["list"]["data4"], json({2, 2, 2})) << "a count arrives as a number";
  EXPECT_EQ(Report("getJT1AccuByPasture")["data"]["list"]["data1"], json({"1000"}));

  json v4 = Report("getMaterialAccuracy");
  const json& headers = v4["data"]["list"]["data2"];
  // Asserted before any element is read: headers is const, and indexing a const json array past
  // its end is undefined.
  ASSERT_EQ(headers.size(), 4u) << v4;
  EXPECT_EQ(headers[0]["children"][0]["label"], "栏舍/饲料参数");
  EXPECT_EQ(headers[1]["label"], "精料补充料") << "the feed pen 1 lacks, in front";
  EXPECT_EQ(v4["data"]["list"]["data1"].size(), 2u);
  EXPECT_EQ(Report("getPriceAnalysis")["data"]["list"]["data2"][1]["children"].size(), 2u);

  json plan = Report("downloadPlan");
  EXPECT_EQ(plan["data"]["list"]["data1"].size(), 8u + 2u + 1u) << plan;
  // With 8 + 2 + 1 = 11 headers, index 10 is the last one, the total. Pairs that each begin with a
  // string build a JSON object here, not an array of arrays.
  EXPECT_EQ(plan["data"]["list"]["data1"][10], json({{"label", "合计"}, {"prop", "sumlweight"}}));
  EXPECT_EQ(plan["data"]["list"]["data2"].size(), 2u);
  EXPECT_EQ(plan["data"]["list"]["data2"][0]["苜蓿干草"], "420.00");

  json curve = Report("getHomeproCurve", {{"runid", "1"}});
  EXPECT_EQ(curve["data"]["list"]["data1"].size(), 5u) << curve;
  EXPECT_EQ(curve["data"]["list"]["data4"].size(), 2u);
  EXPECT_EQ(curve["data"]["list"]["data2"][0], "2205.00");
  // The run's id goes as a number here and as text for the curve above; both must select the same
  // run, which the comparison of the two data4 members confirms.
  json merged = Report("getprocessAnalysisTB", {{"runid", 1}});
  EXPECT_EQ(merged["data"]["list"]["data1"].size(), 8u) << "the recorded weighing times";
  EXPECT_EQ(merged["data"]["list"]["data3"][1], json({"06:01:00", "960"}));
  EXPECT_EQ(merged["data"]["list"]["data5"][0], json({"06:04:00", "2190.00", "泌乳配方", "玉米青贮"}));
  EXPECT_EQ(merged["data"]["list"]["data4"], curve["data"]["list"]["data4"]);
  // No recorded curve for the run: the four members are null.
  db_->Exec("DELETE FROM demo_weighing");
  // Asked again after the weighings are deleted, so this has to follow every check that needs
  // them. data4 keeps its two entries, so it does not depend on the deleted rows.
  json unrecorded = Report("getprocessAnalysisTB", {{"runid", "1"}});
  EXPECT_EQ(unrecorded["data"]["list"]["data1"], nullptr);
  EXPECT_EQ(unrecorded["data"]["list"]["data5"], nullptr);
  EXPECT_EQ(unrecorded["data"]["list"]["data4"].size(), 2u);

  json v7 = Report("judgenurFTReport");
  EXPECT_EQ(v7["data"]["list"]["data"].size(), 10u);
  // The whole row is compared, so an extra or missing member fails too. The figures are numbers
  // while ftid stays text.
  EXPECT_EQ(v7["data"]["list"]["data"][0],
            json({{"index", "干物质（kg）"}, {"ft", 22.6}, {"tmr", 23.052}, {"cyl", 22.148}, {"tname", "泌乳配方"}, {"ftid", "1"}}));
  EXPECT_EQ(v7["data"]["list"]["data"][4]["ft"], 1.92) << "cost per kg of milk from kprice";
  EXPECT_EQ(Report("judgenurFTReportDetail")["data"]["list"]["data"].size(), 42u);
}

TEST_F(Reports, TheDispatcherKeepsItsRules) {
  // The statement would return a row, so the null data expected below comes from the length of the
  // name: "short" has five characters.
  AddSql("short", "SELECT 1 AS a", "");
  AddSql("getAccuracyEmpty", "SELECT 1 AS a FROM DUAL WHERE 1 = 0", "");
  AddSql("getAccuracyBroken", "SELECT nope FROM demo_loading", "");
  // The spaces in the parameter list are deliberate: "day " and " v" must still find the members
  // day and v.
  AddSql("getAccuracyWho", "SELECT ? AS `名称`, ? AS `日期`, ? AS `准确率`", "jwt_username, day , v");
  // dump() writes the members in sorted order, so this compares content, not the order in which
  // the server sent them.
  EXPECT_EQ(Report("short").dump(), R"({"code":200,"data":null,"msg":"ok"})") << "fewer than ten characters";
  EXPECT_EQ(Report("getAccuracyEmpty").dump(), R"({"code":200,"data":null,"msg":"ok"})");
  json broken = Report("getAccuracyBroken");
  EXPECT_EQ(broken["msg"], "fail");
  EXPECT_NE(broken["data"].get<std::string>().find("nope"), std::string::npos) << broken;
  json missing = Report("getAccuracyNotInTheCatalogue");
  EXPECT_EQ(missing["msg"], "fail");
  EXPECT_NE(missing["data"].get<std::string>().find("1065"), std::string::npos) << "an empty statement: " << missing;
  // Entries trimmed, read from parammaps; the caller from the token, never a member.
  json who = Report("getAccuracyWho", {{"jwt_username", "evil"}, {"day", "2026-01-01"}, {"v", 7}});
  EXPECT_EQ(who["data"]["list"]["data1"], json({"admin"}));
  // The number 7 went in as a parameter and comes back as the text "7".
  EXPECT_EQ(who["data"]["list"]["data3"], json::parse(R"([{"data":["7"]}])"));
}

}  // namespace
}  // namespace rd::api
