// The chart builder, charts and dashboards over HTTP against the real
// database with the demo data (demo_feeding, chart 1, dashboard 1).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/fixture.h"
#include "charts/builder.h"
#include "charts/charts.h"

namespace rd::api {
namespace {

using nlohmann::json;

// Posts chart descriptions to /authdata/exesql, and charts and dashboards to the routes that store
// or list them, then checks both the answers and the rows left in the database. Description
// supplies a complete default description, a test overrides the members it cares about, and Chart
// adds a pasture and sends it. Expected values come from Rows, which reads the same database
// directly, or from numbers in the demo data. Steps within a test build on each other, so their
// order matters.
class ChartsApi : public test::ApiFixture {
 protected:
  // The pasture travels beside the description, not inside it, so a test can send the same
  // description for another pasture.
  json Chart(json content, const std::string& pastureid = "1000") {
    return Call("/authdata/exesql", {{"pastureid", pastureid}, {"content", std::move(content)}});
  }
  static json Description(json changes) {
    json d = {{"dataSrc", "demo_feeding"}, {"selectedDimension", json::array()}, {"selectedCalcul", json::array()},
              {"filters", json::array()}, {"orderByStrs", json::array()}, {"limit", 100}};
    // update replaces whole top-level members: a given selectedDimension takes the place of the
    // empty one and is not merged into it. It throws on anything but an object, hence the check.
    if (changes.is_object()) d.update(changes);
    return d;
  }
};

TEST_F(ChartsApi, ExecSqlAnswersTheRowsOfADescription) {
  // Sums per pen, as the database computes them, every value as text.
  json sums = Chart(Description({{"selectedDimension", {{{"Column", "penname"}}}},
                                 {"selectedCalcul", {{{"Column", "weight"}, {"calculFunc", "SUM"}}}},
                                 {"orderByStrs", {"penname desc"}}}));
  // Fatal, since a failed answer has no rows worth comparing.
  ASSERT_EQ(sums["code"], 200) << sums;
  EXPECT_EQ(sums["data"], Rows("SELECT penname, SUM(weight) AS weight FROM demo_feeding WHERE pastureid = '1000' "
                               "GROUP BY penname ORDER BY penname DESC"));
  // The coefficient of variation per feed, under the column's name.
  json cv = Chart(Description({{"selectedDimension", {{{"Column", "feedname"}}}},
                               {"selectedCalcul", {{{"Column", "weight"}, {"calculFunc", "custbianyi"}}}},
                               {"filters", {{{"filteCol", "feedname"}, {"filterOperator", "="}, {"value", {{"value1", "燕麦草"}}}}}}}));
  ASSERT_EQ(cv["data"].size(), 1u) << cv;
  // For two values the population deviation is half their difference: 11.6 / 2 = 5.8, over the
  // mean 604.2, gives about 0.0096. The sample deviation would give about 0.0136 and fail. The
  // answer carries text, so it is converted and compared with a tolerance.
  EXPECT_NEAR(std::stod(cv["data"][0]["weight"].get<std::string>()), (610.0 - 598.4) / 2 / ((610.0 + 598.4) / 2), 1e-9);
  // Dates as RFC 3339 text; IN and BETWEEN; a fractional limit.
  json days = Chart(Description({{"selectedDimension", {{{"Column", "feeddate"}}, {{"Column", "id"}}}},
                                 {"filters", {{{"filteCol", "penname"}, {"filterOperator", "IN"}, {"value", {{"arrValue", {"干奶圈", "泌乳一圈"}}}}},
                                              {{"filteCol", "weight"}, {"filterOperator", "BETWEEN"}, {"value", {{"value1", "500"}, {"value2", "2200"}}}}}},
                                 {"orderByStrs", {"id"}},
                                 {"limit", 2.9}}));
  // The limit 2.9 is accepted and must not yield a third row, while the text "10" is refused as a
  // limit in RefusedDescriptionsReadNothing.
  ASSERT_EQ(days["data"].size(), 2u) << days;
  EXPECT_EQ(days["data"][0]["id"], "1");
  // Only the start is compared, which leaves the zone suffix of the timestamp open.
  EXPECT_EQ(days["data"][0]["feeddate"].get<std::string>().rfind("2026-12-01T00:00:00", 0), 0u) << days;
  EXPECT_EQ(days["data"][1]["id"], "5");
  // No row: null; an aggregate over no row: its NULL is left out.
  json none = Description({{"selectedDimension", {{{"Column", "penname"}}}},
                           {"filters", {{{"filteCol", "feedname"}, {"filterOperator", "like"}, {"value", {{"value1", "%不存在%"}}}}}}});
  EXPECT_EQ(Chart(none)["data"], nullptr);
  // A limit of 0 means no rows; it does not stand for "unlimited".
  EXPECT_EQ(Chart(Description({{"selectedDimension", {{{"Column", "penname"}}}}, {"limit", 0}}))["data"], nullptr);
  EXPECT_EQ(Chart(Description({{"selectedDimension", {{{"Column", "penname"}}}}}), "2000")["data"], nullptr)
      << "another pasture's rows are not charted";
  json empty_sum = Description({{"selectedCalcul", {{{"Column", "weight"}, {"calculFunc", "max"}}}},
                                {"filters", {{{"filteCol", "penname"}, {"filterOperator", "="}, {"value", {{"value1", "x' OR '1'='1"}}}}}}});
  // An aggregate without grouping returns one row even when nothing matches, so the answer is one
  // empty object and not null. The quotes in the filter value must stay part of the value: spliced
  // into the statement, the condition would hold for every row and max would return a number.
  EXPECT_EQ(Chart(empty_sum)["data"], json::parse("[{}]"));
  // A database error (a source without pastureid): its own text, result code 500.
  db_->Exec("CREATE TABLE no_pasture (x INT)");
  json broken = Chart(Description({{"dataSrc", "no_pasture"}, {"selectedDimension", {{{"Column", "x"}}}}}));
  EXPECT_EQ(broken["msg"], "fail");
  // The prefix tells the database's own error from a refusal, which starts with kRefused.
  EXPECT_EQ(broken["data"].get<std::string>().rfind("Error ", 0), 0u) << broken;
}

TEST_F(ChartsApi, RefusedDescriptionsReadNothing) {
  // The table has a pastureid and a row for pasture 1000, so a statement on it could run and
  // return the digest. What has to stop these descriptions is the password column they name.
  db_->Exec("CREATE TABLE secrets (pastureid VARCHAR(10), Password VARCHAR(40), note VARCHAR(10))");
  db_->Exec("INSERT INTO secrets VALUES ('1000', 'digest', 'n')");
  // Each entry breaks one rule in an otherwise complete description. The second one on secrets
  // selects only note and names password in the ordering, so orderByStrs has to be checked as well
  // as the selected columns. An unknown table is refused by the builder and must not reach the
  // database, whose error text would fail the prefix check.
  for (const json& content : {Description({{"dataSrc", "user"}, {"selectedDimension", {{{"Column", "username"}}}}}),
                              Description({{"dataSrc", "APISQL"}, {"selectedDimension", {{{"Column", "sqlstr"}}}}}),
                              Description({{"dataSrc", "secrets"}, {"selectedDimension", {{{"Column", "Password"}}}}}),
                              Description({{"dataSrc", "secrets"}, {"selectedDimension", {{{"Column", "note"}}}},
                                           {"orderByStrs", {"password"}}}),
                              Description({{"dataSrc", "no_such_table"}, {"selectedDimension", {{{"Column", "a"}}}}}),
                              Description({{"selectedDimension", {{{"Column", "penname` FROM user -- "}}}}}),
                              Description({{"selectedDimension", {{{"Column", "penname"}}}}, {"limit", "10"}}),
                              json("not an object")}) {
    SCOPED_TRACE(content.dump());
    const json r = Chart(content);
    EXPECT_EQ(r["code"], 200);
    EXPECT_EQ(r["msg"], "fail");
    EXPECT_EQ(r["data"].get<std::string>().rfind(std::string(charts::kRefused), 0), 0u) << r;
    // "digest" is the stored Password value; it must not appear anywhere in the answer, error text
    // included.
    EXPECT_EQ(r.dump().find("digest"), std::string::npos);
  }
}

// A description's size and its lists are bounded: the database server
// prepares a statement in time growing with the square of its columns,
// and nothing stops a prepare once it runs.
TEST_F(ChartsApi, DescriptionsBeyondTheBoundsAreRefused) {
  // Builds a JSON array of n copies of one item; duplicates are no reason for refusal, only the
  // count matters here.
  auto repeated = [](const json& item, size_t n) { return json(std::vector<json>(n, item)); };
  const json dim = {{"Column", "penname"}};
  const json sum = {{"Column", "weight"}, {"calculFunc", "SUM"}};
  // The condition holds for every pen not named x, so 64 copies of it still leave rows. That
  // matters because an empty result is answered as null and would fail the is_array check below.
  const json filter = {{"filteCol", "penname"}, {"filterOperator", "!="}, {"value", {{"value1", "x"}}}};
  // A description of exactly `bytes` as compact JSON, padded by a member nobody reads.
  auto sized = [&](size_t bytes) {
    // The title is added empty before measuring, so its key and quotes are already counted. Each x
    // then adds exactly one byte: if the empty form took 200 bytes, 261944 of them would make
    // 262144. The size asked for must not be below that of the empty form, or the unsigned
    // subtraction wraps.
    json d = Description({{"selectedDimension", {dim}}, {"title", ""}});
    d["title"] = std::string(bytes - d.dump().size(), 'x');
    return d;
  };
  struct Case {
    json at_limit;
    json beyond;
    std::string refusal;
  };
  // The two descriptions of a case differ by one item or one byte, which pins the bound from both
  // sides. The two calculation lists share one bound: 40 + 24 = 64 passes and 40 + 25 = 65 is
  // refused, although neither list is over 64 alone. The last case shows that the size bound
  // applies to the description and not to the request body, which is larger.
  const Case cases[] = {
      {Description({{"selectedDimension", repeated(dim, 64)}}), Description({{"selectedDimension", repeated(dim, 65)}}),
       "selectedDimension 共 65 项，最多 64 项"},
      {Description({{"selectedCalcul", repeated(sum, 40)}, {"selectedCalcul2", repeated(sum, 24)}}),
       Description({{"selectedCalcul", repeated(sum, 40)}, {"selectedCalcul2", repeated(sum, 25)}}),
       "selectedCalcul 与 selectedCalcul2 共 65 项，最多 64 项"},
      {Description({{"selectedDimension", {dim}}, {"filters", repeated(filter, 64)}}),
       Description({{"selectedDimension", {dim}}, {"filters", repeated(filter, 65)}}), "filters 共 65 项，最多 64 项"},
      {Description({{"selectedDimension", {dim}}, {"orderByStrs", repeated("penname desc", 64)}}),
       Description({{"selectedDimension", {dim}}, {"orderByStrs", repeated("penname desc", 65)}}),
       "orderByStrs 共 65 项，最多 64 项"},
      {sized(262144), sized(262145), "描述共 262145 字节，最多 262144 字节"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    // The accepted side has to return rows, not just avoid the refusal; this shows that a
    // statement at the bound really runs.
    const json accepted = Chart(c.at_limit);
    // The cut keeps a failure message readable, as a description or answer here can be very long.
    EXPECT_EQ(accepted["code"], 200) << accepted.dump().substr(0, 300);
    EXPECT_TRUE(accepted["data"].is_array()) << accepted.dump().substr(0, 300);
    // Result code 500: "fail" with the refusal.
    EXPECT_EQ(Chart(c.beyond), json({{"code", 200}, {"data", std::string(charts::kRefused) + c.refusal}, {"msg", "fail"}}));
  }
}

// The tokenless chart route opened by [app] OpenChartSaving.
class ChartsApiOpenSaving : public ChartsApi {
 protected:
  // Set in the constructor, so it is in place before SetUp runs.
  ChartsApiOpenSaving() { settings_.app.OpenChartSaving = true; }
};

// By default the tokenless chart route is guarded like the rest: without a
// valid token it stores nothing and answers as any guarded route does.
TEST_F(ChartsApi, TokenlessChartSavingNeedsATokenByDefault) {
  const json chart = {{"chart_name", "no token"}, {"pastureid", "1000"}, {"content", {{"dataSrc", "demo_feeding"}}}};
  // Counted before both rejected posts and compared after them, so a row stored by either one
  // would show.
  const json before = Rows("SELECT COUNT(*) AS n FROM chart");
  // The refusal is in the body's code; the text is compared whole, so member order and the null
  // data count too.
  EXPECT_EQ(Post("/customreport/createchart", chart.dump()).body, R"({"code":400,"data":null,"msg":"登录超时"})");
  EXPECT_EQ(json::parse(Post("/customreport/createchart", chart.dump(), {{"token", "forged.token.x"}}).body)["data"],
            nullptr);
  EXPECT_EQ(Rows("SELECT COUNT(*) AS n FROM chart"), before) << "nothing stored";
  // With a token it stores as /authdata/Createchart does.
  EXPECT_EQ(Post("/customreport/createchart", chart.dump(), {{"token", AdminToken()}}).body,
            R"({"code":200,"data":{},"msg":"ok"})");
  // Exactly one row: the chart sent with a valid token, and none from the two attempts before it.
  EXPECT_EQ(Rows("SELECT cname FROM chart WHERE cname = 'no token'").size(), 1u);
}

TEST_F(ChartsApiOpenSaving, ChartsAreStoredFromEveryRoute) {
  // The members are out of order and hold <, > and &, so the stored text shows both the sorting of
  // keys and the escaping.
  const json content = {{"dataSrc", "demo_feeding"}, {"limit", 5}, {"a <b>", "&"}};
  const json chart = {{"chart_name", "投料"}, {"desc", "plain text"}, {"pastureid", 1000}, {"source_id", "src1"},
                      {"emp", "admin"}, {"content", content}};
  EXPECT_EQ(Call("/authdata/Createchart", chart).dump(), R"({"code":200,"data":{},"msg":"ok"})");
  json again = chart;
  // Each request gets its own name, so the three rows can be told apart and sorted.
  again["chart_name"] = "again";
  again["content"] = "not an object";
  // Updatechart adds a row here and changes none: three requests must leave three rows.
  EXPECT_EQ(Call("/authdata/Updatechart", again)["code"], 200);
  json open = chart;
  open["chart_name"] = "no token";
  EXPECT_EQ(json::parse(Post("/customreport/createchart", open.dump()).body)["msg"], "ok");
  // id > 100 leaves out the demo chart, whose id is 1, and the comparison with 1000000 shows that
  // the new ids are generated ones without depending on their exact value.
  const json rows = Rows("SELECT cname, pastureid, statue, emp, content, sourceid, opratetime IS NOT NULL AS timed, "
                         "id > 1000000 AS snowflake FROM chart WHERE id > 100 ORDER BY cname");
  ASSERT_EQ(rows.size(), 3u) << rows;
  // Its content was not an object, so the text of desc was stored instead. The pasture was sent as
  // a number and is read back as text.
  EXPECT_EQ(rows[0], json({{"cname", "again"}, {"pastureid", "1000"}, {"statue", "0"}, {"emp", "admin"},
                           {"content", "plain text"}, {"sourceid", "src1"}, {"timed", "1"}, {"snowflake", "1"}}));
  EXPECT_EQ(rows[1]["cname"], "no token");
  // The parsed comparison proves that nothing was lost; the next one fixes the exact bytes.
  EXPECT_EQ(json::parse(rows[2]["content"].get<std::string>()), content);
  EXPECT_EQ(rows[2]["content"], R"({"a \u003cb\u003e":"\u0026","dataSrc":"demo_feeding","limit":5})")
      << "compact, keys sorted, written like every answer";
}

TEST_F(ChartsApi, DashboardLayoutsAreStoredAndCompleted) {
  const json layout = json::parse(R"([{"i":"1","id":"1","x":2,"y":0,"w":6,"h":9}])");
  // The demo dashboard's content holds its layout only: the new layout replaces it.
  EXPECT_EQ(Call("/authdata/Updatedashboard", {{"dashboard_id", 1}, {"pastureid", "1000"}, {"content", {{"layout", layout}}}})
                .dump(),
            R"({"code":200,"data":{},"msg":"ok"})");
  // The stored content is parsed before comparing, so this checks the members and not their order.
  EXPECT_EQ(json::parse(Rows("SELECT content FROM dashboard WHERE id = 1")[0]["content"].get<std::string>()),
            json({{"layout", layout}}));
  // Other members are kept; Createdashboard does the same as Updatedashboard.
  db_->Exec("UPDATE dashboard SET content = '{\"layout\":[],\"title\":\"投料\"}' WHERE id = 1");
  // The id is sent as text here and as a number above; both must find dashboard 1.
  EXPECT_EQ(Call("/authdata/Createdashboard", {{"dashboard_id", "1"}, {"pastureid", "1000"}, {"content", {{"layout", layout}}}})
                ["code"],
            200);
  // The title survives while the layout is replaced, and Chinese text is stored unescaped.
  EXPECT_EQ(Rows("SELECT content FROM dashboard WHERE id = 1")[0]["content"],
            R"({"layout":[{"h":9,"i":"1","id":"1","w":6,"x":2,"y":0}],"title":"投料"})");
  // Dashboard 1 belongs to pasture 1000, so naming it with another pasture finds nothing.
  EXPECT_EQ(Call("/authdata/Updatedashboard", {{"dashboard_id", 1}, {"pastureid", "2000"}, {"content", {{"layout", layout}}}})
                .dump(),
            R"({"code":200,"data":"未找到对应的仪表盘","msg":"fail"})");

  // The listing: dashboard 1 shows charts 1 and 7, of which 7 has no tile;
  // dashboard 2 has no layout yet and charts 3 and 4.
  db_->Exec("INSERT INTO dashboard (id, pastureid, dname) VALUES (2, '1000', 'second')");
  // Removes the other charts of dashboard 1, so that 1 and 7 are the only ones left after the
  // insert.
  db_->Exec("DELETE FROM dashboard_chart WHERE dashboardid = 1 AND chartid <> 1");
  db_->Exec("INSERT INTO dashboard_chart VALUES (1, 7), (2, 4), (2, 3)");
  json listed = Call("/authdata/Dashboards", {{"name", "getDashboards"}, {"parammaps", json::object()}});
  ASSERT_EQ(listed["code"], 200) << listed;
  const json& data = listed["data"];
  EXPECT_EQ(data["order"], json::parse("[1, 2]"));
  EXPECT_EQ(data["dashboards"], data["list"]);
  json want1 = layout;
  // The missing tile goes after the stored ones, which keep their positions. Its second argument
  // is 100 where a layout exists and 0 for dashboard 2, which has none.
  want1.push_back(charts::DefaultTile("7", 100));
  EXPECT_EQ(data["list"][0]["content"], json({{"layout", want1}}));
  // Charts 4 and 3 were inserted in that order, yet the tiles are expected with 3 first.
  EXPECT_EQ(data["list"][1]["content"],
            json({{"layout", {charts::DefaultTile("3", 0), charts::DefaultTile("4", 0)}}}));
  // An unknown statement is answered with null data and "ok", not with a failure.
  EXPECT_EQ(Call("/authdata/Dashboards", {{"name", "no_such_statement"}}).dump(), R"({"code":200,"data":null,"msg":"ok"})");
  json plain = Call("/authdata/Dashboards", {{"name", "getDashboards"}, {"parammaps", json::object()}, {"returntype", "list"}});
  EXPECT_EQ(plain["code"], 200);
  EXPECT_FALSE(plain["data"].contains("order")) << "the list forms are answered as they are";
}

}  // namespace
}  // namespace rd::api
