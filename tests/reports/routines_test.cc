// The reshaping routines of the feeding analysis reports and the dispatch
// table, on report rows written by hand.
#include "reports/routines.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace rd::reports {
namespace {

Json Parse(const char* text) { return Json::parse(text); }

// Report rows as the engine gives them: the columns every row mentions,
// in order of first mention; a member a row lacks is NULL.
db::ResultSet FromJson(const Json& rows) {
  // Two passes are needed: a column may first appear in a late row, yet every row must hold one
  // value per column, in column order.
  db::ResultSet rs;
  std::vector<std::string> names;
  for (const Json& row : rows) {
    for (auto it = row.begin(); it != row.end(); ++it) {
      // The linear search keeps the names in order of first mention, which a sorted set would
      // lose.
      if (std::find(names.begin(), names.end(), it.key()) == names.end()) names.push_back(it.key());
    }
  }
  for (const std::string& name : names) rs.columns.push_back({name, ""});
  for (const Json& row : rows) {
    std::vector<db::Value> values;
    for (const std::string& name : names) {
      // The contains check comes first because indexing a const object with an absent key is
      // undefined in this JSON library. An absent member becomes a JSON null and ends up in the
      // last branch below as a Null cell.
      const Json v = row.contains(name) ? row[name] : Json();
      // The integer test has to precede the general number test, which is true for integers as
      // well; otherwise 1 would reach the routine as a double.
      if (v.is_string()) values.push_back(db::TextValue(v.get<std::string>()));
      else if (v.is_number_integer()) values.push_back(v.get<int64_t>());
      else if (v.is_number()) values.push_back(v.get<double>());
      else values.push_back(db::Null{});
    }
    rs.rows.push_back(std::move(values));
  }
  return rs;
}

// A routine's written report, read back.
Json Reshaped(void (*routine)(const Rows&, json::Writer&), const Json& rows) {
  // The writer appends to this string, so the string must outlive it. Parsing the result back also
  // proves that the routine wrote one complete JSON document, since parse throws on anything less.
  std::string out;
  json::Writer w(out);
  routine(FromJson(rows), w);
  return Json::parse(out);
}

// The pointer has three states: null for the plain report, a filled optional for a merged report,
// and an empty optional for a merged report whose merge gave nothing. The extra parameter is why
// Reshaped cannot run this routine.
Json RunV3(const Json& rows, const std::optional<Json>* merged = nullptr) {
  std::string out;
  json::Writer w(out);
  getAccuracyV3(FromJson(rows), w, merged);
  return Json::parse(out);
}

Json Series(std::initializer_list<Json> values) { return {{"data", Json(values)}}; }

TEST(Routines, AccuracySeriesAreAlignedOnTheDates) {
  // In the first case B has a value only on the third date, so its series is "", "", "b3". In the
  // out-of-order case the blanks count calendar days: three from 27 February to 2 March, then null
  // for the row without a value, then "x" in row order. A blank thus means no row for that day,
  // and null means a row with no figure.
  const struct {
    const char* name;
    const char* rows;
    Json names, dates, series;
  } cases[] = {
      {"gap in the middle, gap at the start, stop before the end",
       R"([{"名称":"A","日期":"2021-03-01","准确率":1},{"名称":"A","日期":"2021-03-03","准确率":3},
           {"名称":"B","日期":"2021-03-03","准确率":"b3"},
           {"名称":"C","日期":"2021-03-01","准确率":5},{"名称":"C","日期":"2021-03-02","准确率":6}])",
       {"A", "B", "C"}, {"2021-03-01", "2021-03-02", "2021-03-03"},
       {Series({1, "", 3}), Series({"", "", "b3"}), Series({5, 6, ""})}},
      {"one date", R"([{"名称":"A","日期":"2021-03-01","准确率":9},{"名称":"B","日期":"2021-03-01","准确率":8}])",
       {"A", "B"}, {"2021-03-01"}, {Series({9}), Series({8})}},
      {"non-adjacent names make two series; names keep their type",
       R"([{"名称":"A","日期":"2021-03-01","准确率":1},{"名称":2,"日期":"2021-03-01","准确率":2},
           {"名称":"A","日期":"2021-03-02","准确率":3}])",
       {"A", 2}, {"2021-03-01", "2021-03-02"}, {Series({1, ""}), Series({2, ""}), Series({"", 3})}},
      {"dates out of order across a month end, a missing value",
       R"([{"名称":"A","日期":"2021-03-02"},{"名称":"A","日期":"2021-02-27","准确率":"x"}])",
       {"A"}, {"2021-02-27", "2021-03-02"}, {Series({"", "", "", nullptr, "x"})}},
      {"dates that are not dates take no part in the axis",
       R"([{"名称":"A","日期":"2021-02-30","准确率":1},{"名称":"A","日期":20210301,"准确率":2},
           {"名称":"A","日期":"2021-03-01T00:00:00+08:00","准确率":3},{"名称":"A","日期":"2021-03-01","准确率":4}])",
       {"A"}, {"2021-03-01"}, {Series({1, 2, 3, 4})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json rows = Parse(c.rows);
    const Json r = Reshaped(getAccuracy, rows);
    EXPECT_EQ(r["list"]["data1"], c.names);
    EXPECT_EQ(r["list"]["data2"], c.dates);
    EXPECT_EQ(r["list"]["data3"], c.series);
    // One case has a row without 准确率, which went in as a Null cell. Equality with the original
    // rows therefore also requires that null cells are left out of the written rows.
    EXPECT_EQ(r["data"], rows);
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["message"], "ok");
  }
}

TEST(Routines, ColumnListsAndProcessCurves) {
  // The second and third rows lack different members, so each list must keep a null in the gap to
  // stay aligned with the rows. The text "9" must also stay text beside the numbers.
  const Json rows = Parse(R"([{"日期":"d1","牧场":"p1","field1":1,"field2":2,"field3":3,"field4":4},
                            {"日期":"d2","field1":5,"field2":6,"field4":8},
                            {"牧场":"p3","field1":"9"}])");
  const Json v2 = Reshaped(getAccuracyV2, rows)["list"];
  EXPECT_EQ(v2, Json({{"data1", {"d1", "d2", nullptr}},
                      {"data2", {1, 5, "9"}},
                      {"data3", {2, 6, nullptr}},
                      {"data4", {3, nullptr, nullptr}},
                      {"data5", {4, 8, nullptr}}}));
  EXPECT_EQ(Reshaped(getAccuracyV6, rows)["list"]["data1"], Json({"p1", nullptr, "p3"}));

  // The first three lists have one entry per row, while data4 and data5 have one per step, a step
  // being told by its id. Rows one and two share the id 1 and give a single pair; the third row
  // opens a second step and has no lastactualweight, hence the null.
  const Json curve = Parse(R"([
    {"mtime":"t1","lweight":10,"weight":9,"id":1,"startstime":"s1","lastactualweight":0,"intime":"i1","actualweight":9},
    {"mtime":"t2","lweight":20,"weight":19,"id":1,"startstime":"s1","lastactualweight":0,"intime":"i1","actualweight":9},
    {"mtime":"t3","lweight":30,"weight":31,"id":"1","startstime":"s2","intime":"i2","actualweight":12}])");
  const Json v3 = RunV3(curve)["list"];
  EXPECT_EQ(v3["data1"], Json({"t1", "t2", "t3"}));
  EXPECT_EQ(v3["data2"], Json({10, 20, 30}));
  EXPECT_EQ(v3["data3"], Json({9, 19, 31}));
  EXPECT_EQ(v3["data4"], Json::parse(R"([["s1",0],["s2",null]])")) << "the id 1 and the id \"1\" are two steps";
  EXPECT_EQ(v3["data5"], Json::parse(R"([["i1",9],["i2",12]])"));

  // The first argument is JSON text of measured points, the second the report rows. A point
  // without w still gets a pair, with "" as its weight, so WTime and realWandT keep equal lengths.
  const Json merged = GetprocessAnalysisTB(R"([{"mt":"08:00","w":"100"},{"mt":"08:01"}])", FromJson(curve));
  EXPECT_EQ(merged["WTime"], Json({"08:00", "08:01"}));
  EXPECT_EQ(merged["realWandT"], Json::parse(R"([["08:00","100"],["08:01",""]])"));
  EXPECT_EQ(merged["data2"].size(), 3u);
  // The entry for "i2" sits at index 2 here, but at index 1 in the plain report's data5, where the
  // first two rows share one entry.
  EXPECT_EQ(merged["data5"][2], Json({"i2", 12, nullptr, nullptr}));
  // Text that does not parse yields an empty time list instead of an exception.
  EXPECT_EQ(GetprocessAnalysisTB("not json", FromJson(curve))["WTime"], Json::array());
  // The merged report takes four members from the merge, or null for them.
  const std::optional<Json> with(merged), without;
  const Json both = RunV3(curve, &with)["list"];
  EXPECT_EQ(both["data1"], merged["WTime"]);
  EXPECT_EQ(both["data2"], merged["data2"]);
  EXPECT_EQ(both["data3"], merged["realWandT"]);
  // The step starts in data4 come from the report rows in both forms; the other four lists are
  // replaced by the merge.
  EXPECT_EQ(both["data4"], v3["data4"]);
  EXPECT_EQ(both["data5"], merged["data5"]);
  // The pointer is set but the optional is empty, so this is still the merged form: the merge's
  // lists turn null while data4 stays.
  const Json none = RunV3(curve, &without)["list"];
  EXPECT_EQ(none["data1"], nullptr);
  EXPECT_EQ(none["data5"], nullptr);
  EXPECT_EQ(none["data4"], v3["data4"]);
}

TEST(Routines, FeedTablesPutEveryFeedUnderAHeader) {
  const Json rows = Parse(R"([
    {"fname":"P1","feedname":"F1","饲料名称":"F1","typestr":"栏舍","lweight":1,"actualweightminus":2,"diff":3,"diffrate":4},
    {"fname":"P1","feedname":"F2","饲料名称":"F2","lweight":5,"actualweightminus":6,"diff":7,"diffrate":8},
    {"fname":"P2","feedname":"F1","lweight":9},
    {"fname":"P2","feedname":"F2","lweight":10},
    {"fname":"P2","feedname":"F3","lweight":11,"actualweightminus":12,"diff":13,"diffrate":14}])");
  // Builds the child headers of one feed, numbering their props upwards from `first`, so four
  // labels from 8 give a8 to a11.
  auto children = [](std::initializer_list<const char*> labels, int first) {
    Json out = Json::array();
    int n = first;
    for (const char* label : labels) out.push_back({{"label", label}, {"prop", "a" + std::to_string(n++)}});
    return out;
  };
  const Json v4 = Reshaped(getAccuracyV4, rows);
  const Json head = {{"label", "饲料名称"}, {"children", {{{"label", "栏舍/饲料参数"}, {"prop", "A"}}}}};
  const auto four = {"理论", "实际", "误差值", "误差率"};
  // P1 has no F3 row, so a placeholder for it is put in front and F3 heads the feed columns. Props
  // still follow the feed's index, not its header position: F3 is index 2, and 2 x 4 columns gives
  // a8, while F1 keeps a0 and F2 a4.
  EXPECT_EQ(v4["list"]["data2"], Json({head,
                                       {{"label", "F3"}, {"children", children(four, 8)}},
                                       {{"label", "F1"}, {"children", children(four, 0)}},
                                       {{"label", "F2"}, {"children", children(four, 4)}}}));
  const Json& table = v4["list"]["data1"];
  ASSERT_EQ(table.size(), 2u);
  // One table row stands for one fname. P1's cells for F3 exist but are null, since only the
  // placeholder stands behind them.
  EXPECT_EQ(table[0], Json({{"A", "P1"}, {"a0", 1}, {"a1", 2}, {"a2", 3}, {"a3", 4}, {"a4", 5}, {"a5", 6},
                            {"a6", 7}, {"a7", 8}, {"a8", nullptr}, {"a9", nullptr}, {"a10", nullptr},
                            {"a11", nullptr}}));
  EXPECT_EQ(table[1]["a8"], 11);
  // P2's F1 row has a lweight but no actualweightminus, so a0 is filled and a1 is null.
  EXPECT_EQ(table[1]["a1"], nullptr);
  EXPECT_EQ(v4["data"].size(), 6u) << "the placeholder row in front";
  // The placeholder takes P1 and 栏舍 from the first row and names the feed in both name columns.
  // Its figures are absent from the written row, not written as null.
  EXPECT_EQ(v4["data"][0], Json({{"fname", "P1"}, {"feedname", "F3"}, {"饲料名称", "F3"}, {"typestr", "栏舍"}}));

  const Json v5 = Reshaped(getAccuracyV5, rows)["list"];
  // With two columns per feed the same F3 starts at 2 x 2 = a4.
  EXPECT_EQ(v5["data2"][1], Json({{"label", "F3"}, {"children", children({"理论", "实际"}, 4)}}));
  EXPECT_EQ(v5["data2"][2], Json({{"label", "F1"}, {"children", children({"理论", "实际"}, 0)}}));
  EXPECT_EQ(v5["data1"][1], Json({{"A", "P2"}, {"a0", 9}, {"a1", nullptr}, {"a2", 10}, {"a3", nullptr},
                                  {"a4", 11}, {"a5", 12}}));

  // Two placeholders go in front in decreasing index order; no typestr.
  const Json late = Parse(R"([{"fname":"P1","feedname":"F1"},{"fname":"P2","feedname":"F2"},{"fname":"P2","feedname":"F3"}])");
  const Json v5late = Reshaped(getAccuracyV5, late);
  EXPECT_EQ(v5late["data"][0]["feedname"], "F3");
  EXPECT_EQ(v5late["data"][1]["feedname"], "F2");
  // The label is typestr followed by the fixed text, so a missing typestr leaves only the part
  // from the slash on.
  EXPECT_EQ(v5late["list"]["data2"][0]["children"][0]["label"], "/饲料参数");
}

TEST(Routines, PlanTableHasAColumnPerFeed) {
  const Json rows = Parse(R"([
    {"projname":"T1","tmrtname":"TMR1","fname":"F2","lweight":20,"sumlweight":30},
    {"projname":"T1","fname":"F1","lweight":10},
    {"projname":"T2","tmrtname":"TMR2","fname":"F2","lweight":21},
    {"projname":"T2","fname":"F1","lweight":11},
    {"projname":"T2","fname":5,"lweight":1}])");
  const Json r = Reshaped(getAccuracyV9, rows);
  const Json& headers = r["list"]["data1"];
  // Eight fixed columns, three feeds and the total make twelve. The feeds at 8 to 10 are in text
  // order, "5", "F1", "F2", although F2 comes first in the rows.
  ASSERT_EQ(headers.size(), 12u);
  EXPECT_EQ(headers[0], Json({{"label", "车次"}, {"prop", "projname"}}));
  EXPECT_EQ(headers[7], Json({{"label", "配方模板"}, {"prop", "templetname"}}));
  EXPECT_EQ(headers[8], Json({{"label", "5"}, {"prop", "5"}})) << "a name that is not text, as its JSON text";
  EXPECT_EQ(headers[9], Json({{"label", "F1"}, {"prop", "F1"}}));
  EXPECT_EQ(headers[10], Json({{"label", "F2"}, {"prop", "F2"}}));
  EXPECT_EQ(headers[11], Json({{"label", "合计"}, {"prop", "sumlweight"}}));
  const Json& table = r["list"]["data2"];
  ASSERT_EQ(table.size(), 2u);
  // The trip's first row keeps its own members and gains one per feed, keyed by the feed's name
  // and holding that feed's lweight: F2 is 20 from this row, F1 is 10 from the next.
  EXPECT_EQ(table[0], Json({{"projname", "T1"}, {"tmrtname", "TMR1"}, {"fname", "F2"}, {"lweight", 20},
                            {"sumlweight", 30}, {"F2", 20}, {"F1", 10}}));
  EXPECT_EQ(table[1]["F1"], 11);
  EXPECT_EQ(table[1]["5"], 1);
  EXPECT_EQ(r["data"][2], table[1]) << "the table row is the trip's first report row";

  // Only the first row had sumlweight, so erasing it removes the column from the result set
  // altogether. The last header is then an empty object, not a missing entry.
  Json without = rows;
  without[0].erase("sumlweight");
  EXPECT_EQ(Reshaped(getAccuracyV9, without)["list"]["data1"].back(), Json::object());
}

TEST(Routines, NutrientTablesScaleEveryFigure) {
  const Json rows = Parse(R"([
    {"tname":"配方A","ftid":"7","dry":"10","Hrate":"0.5","Srate":"0.25","trans35f":"1.23456","jcrate":"",
     "uprice":"abc","kprice":"4","nm":"+2"},
    {"dry":"1","Hrate":"1","Srate":"2"}])");
  const Json v7 = Reshaped(getAccuracyV7, rows);
  const Json& t7 = v7["list"]["data"];
  // Five figures for each of the two report rows: entries 0 to 4 belong to the first, 5 to 9 to
  // the second.
  ASSERT_EQ(t7.size(), 10u);
  // ft is the figure itself, tmr is ft x Hrate (10 x 0.5 = 5) and cyl is ft x Srate (10 x 0.25 =
  // 2.5). The inputs are text, but the results must be numbers, as a JSON string never equals a
  // number.
  EXPECT_EQ(t7[0], Json({{"index", "干物质（kg）"}, {"ft", 10.0}, {"tmr", 5.0}, {"cyl", 2.5}, {"tname", "配方A"}, {"ftid", "7"}}));
  EXPECT_EQ(t7[1]["index"], "(3.5)FCR(kg/DM)");
  EXPECT_EQ(t7[1]["ft"], 1.23456);
  // Only the scaled figures are rounded: 1.23456 x 0.5 = 0.61728 becomes 0.617, while ft above
  // keeps all its digits.
  EXPECT_EQ(t7[1]["tmr"], 0.617);
  EXPECT_EQ(t7[2]["ft"], 0.0) << "empty text counts as 0";
  EXPECT_EQ(t7[3]["ft"], 0.0) << "text that is no number counts as 0";
  EXPECT_EQ(t7[4], Json({{"index", "公斤奶成本"}, {"ft", 4.0}, {"tmr", 2.0}, {"cyl", 1.0}, {"tname", "配方A"}, {"ftid", "7"}}))
      << "cost per kg of milk from kprice, not the dry matter again";
  // The sixth entry starts the second report row, which has no tname; the member is written as
  // null, not carried over from the first row.
  EXPECT_EQ(t7[5]["tname"], nullptr);
  EXPECT_EQ(t7[5]["cyl"], 2.0);

  const Json t8 = Reshaped(getAccuracyV8, rows)["list"]["data"];
  // Twenty-one figures for each of two rows, so index 20 below is the last figure of the first
  // row. The leading spaces in the labels are part of the expected text.
  ASSERT_EQ(t8.size(), 42u);
  EXPECT_EQ(t8[5]["index"], " 产奶净能（MJ）");
  // The source text is "+2": a leading plus sign is read as part of the number.
  EXPECT_EQ(t8[5]["ft"], 2.0);
  EXPECT_EQ(t8[16]["index"], " ADF（%DM）");
  EXPECT_EQ(t8[18]["index"], " 磷（%DM）");
  EXPECT_EQ(t8[20]["index"], "(4.0)FCR(kg/DM)");
  EXPECT_FALSE(t8[0].contains("tname"));
  EXPECT_EQ(TransFloat(1.23456), 1.235);
  // Rounding to three decimals leaves zero here; -0.0 and 0.0 compare equal, so either sign
  // passes.
  EXPECT_EQ(TransFloat(-0.0004), -0.0);
}

TEST(Routines, DispatchByExactNameThenPrefix) {
  // The pairs sit close together on purpose of contrast: getAccuracyAllHL is matched whole and
  // goes to kV2, while getAccuracyAllXX falls back to its prefix and goes to kAccuracy. Matching
  // is case-sensitive and starts at the first letter, so GETACCURACYX and xgetAccuracy find
  // nothing.
  const std::pair<const char*, Routine> cases[] = {
      {"getAccuracyAllHL", Routine::kV2},       {"getFeedEffHL", Routine::kV2},
      {"getFeedEffMR", Routine::kV2},           {"getHomepageCB", Routine::kV2},
      {"getAccuraa", Routine::kV2},             {"getAccuracyAllXX", Routine::kAccuracy},
      {"getFeedEffOther", Routine::kAccuracy},  {"getAccurac", Routine::kAccuracy},
      {"getHomeproX", Routine::kV3},            {"getprocessAnalysisTB", Routine::kV3},
      {"getprocess1", Routine::kV3},            {"getJT1AccuAll", Routine::kV6},
      {"getMaterialX", Routine::kV4},           {"getPriceAnalysis", Routine::kV5},
      {"downloadPlan", Routine::kV9},           {"judgenurFTReport", Routine::kV7},
      {"judgenurFTReportDetail", Routine::kV8}, {"getAccur", Routine::kNone},
      {"GETACCURACYX", Routine::kNone},         {"getHomepage", Routine::kNone},
      {"", Routine::kNone},                     {"xgetAccuracy", Routine::kNone},
  };
  for (const auto& [name, routine] : cases) EXPECT_EQ(RoutineFor(name), routine) << name;
  std::string out;
  json::Writer w(out);
  // An unknown routine returns false and leaves the output untouched, so a caller can still write
  // something else into the same buffer.
  EXPECT_FALSE(WriteReport(Routine::kNone, FromJson(Parse(R"([{"a":1}])")), w));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace rd::reports
