// The nutrition judgement and the per-bar report over HTTP against the
// real database: the demo data, the daily means of the supply, the range
// rules and the errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/fixture.h"
#include "nutrition/judgement.h"

namespace rd::api {
namespace {

using nlohmann::json;

// The demo's lactating group (bar 1's milk record of 2026-12-02).
json DemoGroup() {
  // One object carries both halves of a judgement: the cow group's figures, from which the need is
  // computed, and the dates, statement names, pasture and ftid that select the supply. Tests copy
  // it and change single members.
  return {{"Bigcowclass", "泌乳牛"}, {"Source", ""},    {"Avgmonthage", 46}, {"Bw", 625},     {"Dayw", 0.2},
          {"Fetal", 2.4},          {"Avgdim", 122},  {"Dayspre", 62},     {"Product", 33}, {"Fat", 3.7},
          {"Pro", 3.2},            {"Lactose", 4.9}, {"Tem", 6},          {"startTime", "2026-12-01"},
          {"stopTime", "2026-12-03"}, {"name", "getFtNutrientByDay"}, {"name1", "getFtRateByDay"},
          {"pastureid", "1000"},   {"ftid", "1"}};
}

// The tests register statements with AddSql and pass their names in parammaps: name selects the
// ration's content and name1 the weights. Judge answers a list addressed by position, Report one
// object per bar with named columns.
class Nutrition : public test::ApiFixture {
 protected:
  json Judge(const json& parammaps) { return Call("/authdata/GETNurJudge", {{"parammaps", parammaps}}); }
  json Report(const json& parammaps) { return Call("/authdata/GETNurJudgeRport", {{"parammaps", parammaps}}); }
  // A judgement over the statements `content` and `weights` (no cow group).
  json Supply(const std::string& content, const std::string& weights, const char* start, const char* stop) {
    // Without the group's members no need can be computed, so cowneed is null in these answers and
    // only the supply figures matter.
    return Judge({{"name", content}, {"name1", weights}, {"startTime", start}, {"stopTime", stop}});
  }
};

TEST_F(Nutrition, DemoJudgementSetsNeedBesideSupply) {
  const json answer = Judge(DemoGroup());
  ASSERT_EQ(answer["code"], 200) << answer;
  ASSERT_EQ(answer["msg"], "ok") << answer;
  const json& list = answer["data"];
  // The checks below index the list directly, so a wrong length has to end the test here.
  ASSERT_EQ(list.size(), 21u);
  EXPECT_EQ(list[0]["standard"], "干物质（kg）");
  EXPECT_EQ(list[0]["ftpro"], 22.6) << "the ration was fed on all three days";
  // The three shares average 3.030 / 3 = 1.01, and 22.6 × 1.01 = 22.826.
  EXPECT_EQ(list[0]["hprov"], 22.826) << "22.6 × the mean delivered share (1.015, 1.015, 1.000)";
  // 625^0.75 is 125, so the sum is 7.75 + 11.946 = 19.696.
  EXPECT_EQ(list[0]["cowneed"], 19.696) << "0.062 × 625^0.75 + 0.40 × 29.865";
  EXPECT_EQ(list[4]["standard"], " 钙（g）");
  EXPECT_EQ(list[9]["cowneed"], nullptr) << "no formula row for starch";
  // A need can be absent in two ways: null, as for starch above, or an empty string, as here. The
  // two must not be merged.
  EXPECT_EQ(list[18]["cowneed"], "");
  EXPECT_EQ(list[20]["standard"], "公斤奶成本(元)\t");
  EXPECT_EQ(list[20]["ftpro"], 1.92);
  for (const json& entry : list) EXPECT_TRUE(entry.is_object()) << entry;

  // Source limits which formula rows are used. With dry matter alone its need stays the same,
  // entry 1 has no row left and becomes null, while entry 2 is computed from the empty sum and
  // becomes 0.
  json only_dry = DemoGroup();
  only_dry["Source"] = "干物质";
  const json restricted = Judge(only_dry)["data"];
  EXPECT_EQ(restricted[0]["cowneed"], list[0]["cowneed"]);
  EXPECT_EQ(restricted[1]["cowneed"], nullptr) << "energy rows left out by Source";
  EXPECT_EQ(restricted[2]["cowneed"], 0.0) << "derived from an energy sum of 0";
}

// Sums of the daily values are divided by the calendar days of the range, both ends included,
// whether or not a day has a row. The statements with a date condition yield a row on one day
// only, which makes the divisor visible.
TEST_F(Nutrition, SupplyIsAMeanPerCalendarDay) {
  AddSql("midContent", "SELECT '21' AS dry, 'n/a' AS cp, '1.23456' AS fat FROM DUAL WHERE ? = '2024-01-02'", "date");
  AddSql("twoWeights", "SELECT '30' AS actualweightminus UNION ALL SELECT '27'", "");
  AddSql("oneWeight", "SELECT '30' AS actualweightminus", "");
  AddSql("dayContent", "SELECT '32' AS dry FROM DUAL WHERE ? = '2024-01-15'", "date");
  AddSql("noContent", "SELECT '1' AS dry FROM DUAL WHERE 1 = 0", "");

  const json three = Supply("midContent", "twoWeights", "2024-01-01", "2024-01-03");
  ASSERT_EQ(three["code"], 200) << three;
  // Only the middle day yields 21, so the mean is 21 / 3 = 7. The first weight row gives hprov, 7
  // × 30 = 210, and the second gives sprov, 7 × 27 = 189.
  EXPECT_EQ(three["data"][0], json({{"standard", "干物质（kg）"}, {"cowneed", nullptr}, {"ftpro", 7.0},
                                    {"hprov", 210.0}, {"sprov", 189.0}}));
  EXPECT_EQ(three["data"][3]["ftpro"], 0.0) << "a text that is no number counts as 0 and keeps its key";
  // A range of one day divides by 1, so this shows the rounding alone: 1.23456 becomes 1.235.
  EXPECT_EQ(Supply("midContent", "twoWeights", "2024-01-02", "2024-01-02")["data"][8]["ftpro"], 1.235);
  // Both weight rows are needed: with only one, hprov as well as sprov is 0, not just the missing
  // one.
  const json one_weight = Supply("midContent", "oneWeight", "2024-01-02", "2024-01-02")["data"][0];
  EXPECT_EQ(one_weight["hprov"], 0.0) << one_weight;
  EXPECT_EQ(one_weight["sprov"], 0.0);

  // The single row of 32 spread over 32 days gives 1.0, at the longest range accepted.
  EXPECT_EQ(Supply("dayContent", "twoWeights", "2024-01-01", "2024-02-01")["data"][0]["ftpro"], 1.0)
      << "31 days apart: 32 days";
  // One day more makes 33 and is refused. The refusal keeps code 200 and shows only in msg and
  // data.
  const json too_long = Supply("dayContent", "twoWeights", "2024-01-01", "2024-02-02");
  EXPECT_EQ(too_long.dump(), R"({"code":200,"data":"日期范围过大","msg":"fail"})");
  // With no content row on any day, the list keeps its 21 places but each is null instead of an
  // object.
  EXPECT_EQ(Supply("noContent", "twoWeights", "2024-01-01", "2024-01-03")["data"], json(std::vector<json>(21, nullptr)));
  EXPECT_EQ(Supply("midContent", "twoWeights", "2024-01-03", "2024-01-01")["data"], json(std::vector<json>(21, nullptr)))
      << "stop before start: no days";
}

// Each case names a piece of text the error must contain, so that the caller learns which member,
// date, statement or column was at fault. A numeric startTime is refused like a missing one, and
// 30 February is refused as a date.
TEST_F(Nutrition, BadRangesAndStatementsAnswerClearErrors) {
  AddSql("brokenContent", "SELECT nope FROM DUAL", "");
  struct {
    json parammaps;
    std::string contains;
  } cases[] = {
      {{{"name", "getFtNutrientByDay"}, {"name1", "getFtRateByDay"}, {"stopTime", "2024-01-03"}}, "startTime"},
      {{{"name", "getFtNutrientByDay"}, {"name1", "getFtRateByDay"}, {"startTime", 20240101}, {"stopTime", "2024-01-03"}},
       "startTime"},
      {{{"name", "getFtNutrientByDay"}, {"name1", "getFtRateByDay"}, {"startTime", "2024-01-01"}, {"stopTime", "2024-02-30"}},
       "2024-02-30"},
      {{{"name", "nope"}, {"name1", "getFtRateByDay"}, {"startTime", "2026-12-01"}, {"stopTime", "2026-12-01"}}, "nope"},
      {{{"name1", "getFtRateByDay"}, {"startTime", "2026-12-01"}, {"stopTime", "2026-12-01"}}, "name"},
      {{{"name", "brokenContent"}, {"name1", "getFtRateByDay"}, {"startTime", "2026-12-01"}, {"stopTime", "2026-12-01"}},
       "nope"},
  };
  // The statement cases name a day the demo fed bars on, so that the
  // report reaches its statements too.
  for (const auto& c : cases) {
    // Both routes get the same input and must fail alike. The pasture and ftid are added for the
    // report, which needs them to find its bars.
    for (const char* path : {"/authdata/GETNurJudge", "/authdata/GETNurJudgeRport"}) {
      json parammaps = c.parammaps;
      parammaps["pastureid"] = "1000";
      parammaps["ftid"] = "1";
      const json answer = Call(path, {{"parammaps", parammaps}});
      EXPECT_EQ(answer["msg"], "fail") << path << " " << parammaps << ": " << answer;
      ASSERT_TRUE(answer["data"].is_string()) << answer;
      EXPECT_NE(answer["data"].get<std::string>().find(c.contains), std::string::npos) << path << ": " << answer;
    }
  }
  // Here parammaps is a string instead of an object, which must give an ordinary failure answer.
  EXPECT_EQ(Call("/authdata/GETNurJudge", {{"parammaps", "text"}})["msg"], "fail") << "no dates at all";
}

TEST_F(Nutrition, ReportPutsEachBarsNeedBesideItsSupply) {
  json parammaps = {{"startTime", "2026-12-01"}, {"stopTime", "2026-12-03"}, {"name", "getFtNutrientByDay"},
                    {"name1", "getFtRateByDay"}, {"pastureid", "1000"}, {"ftid", "1"}};
  const json answer = Report(parammaps);
  ASSERT_EQ(answer["code"], 200) << answer;
  const json& bars = answer["data"];
  ASSERT_EQ(bars.size(), 2u) << bars;
  EXPECT_EQ(bars[0]["barid"], "1");
  EXPECT_EQ(bars[0]["barname"], "泌乳一圈");
  EXPECT_EQ(bars[0]["ccount"], 118) << "the earliest milk record on or before stopTime";
  // The three are barid, barname and ccount. Each of the 21 nutrients adds four columns, ending in
  // -nur, -FT, -H and -S, which makes 87.
  EXPECT_EQ(bars[0].size(), 3u + 21u * 4u);
  EXPECT_EQ(bars[1]["barid"], "2");
  EXPECT_EQ(bars[1]["ccount"], 100);
  // The missing day still counts in the divisor: 22.6 × 2 / 3 = 15.067.
  EXPECT_EQ(bars[1]["dry-FT"], 15.067) << "fed on two of the three days";

  // Bar 1's columns are the judgement of its own group and supply.
  json group = DemoGroup();
  group["barid"] = "1";
  const json judged = Judge(group)["data"];
  for (std::string_view key : {"dry", "nm", "nuint", "cp", "ca", "kprice", "starch", "upriced"}) {
    // switchname gives the position of a key in the judgement's list, which links the report's
    // named columns to the list's entries.
    const json& entry = judged[nutrition::switchname(key).second];
    const std::string k(key);
    EXPECT_EQ(bars[0][k + "-nur"], entry["cowneed"]) << k;
    EXPECT_EQ(bars[0][k + "-FT"], entry["ftpro"]) << k;
    EXPECT_EQ(bars[0][k + "-H"], entry["hprov"]) << k;
    EXPECT_EQ(bars[0][k + "-S"], entry["sprov"]) << k;
  }

  parammaps["ftid"] = "9";
  // No fed bar gives null. Bars that were fed but whose content statement has no rows, as below,
  // stay in the list as empty objects.
  EXPECT_EQ(Report(parammaps).dump(), R"({"code":200,"data":null,"msg":"ok"})") << "no bar fed";
  AddSql("noContent", "SELECT '1' AS dry FROM DUAL WHERE 1 = 0", "");
  parammaps["ftid"] = "1";
  parammaps["name"] = "noContent";
  EXPECT_EQ(Report(parammaps)["data"], json::parse("[{}, {}]")) << "bars without supply";
}

TEST_F(Nutrition, ABarRecordOfTheWrongKindFailsTheReport) {
  // The replacement returns bw as the text '620' where a number is expected. It has no
  // placeholders, so params is emptied too. The whole report then fails with a message naming bw,
  // instead of leaving out the bar.
  db_->Exec("UPDATE apisql SET sqlstr = 'SELECT ''620'' AS bw, ''泌乳牛'' AS bigcowclass', params = '' "
            "WHERE sqlname = 'getbmdetaillist'");
  const json answer = Report({{"startTime", "2026-12-01"}, {"stopTime", "2026-12-03"}, {"name", "getFtNutrientByDay"},
                              {"name1", "getFtRateByDay"}, {"pastureid", "1000"}, {"ftid", "1"}});
  EXPECT_EQ(answer["msg"], "fail") << answer;
  EXPECT_NE(answer["data"].get<std::string>().find("bw"), std::string::npos) << answer;
}

}  // namespace
}  // namespace rd::api
